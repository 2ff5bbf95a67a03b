#pragma once
// Values a setting takes when nothing is stored for it.

#include <QString>

namespace pellora::defaults {

// The public Pellora server: signaling at wss://<host>/ws, TURN at turn:<host>:3478.
inline const QString kSignalingUrl = QStringLiteral("wss://signal.pellora.app/ws");
inline const QString kTurnUrl = QStringLiteral("turn:signal.pellora.app:3478");
// A public STUN server.
inline const QString kStunUrl = QStringLiteral("stun:stun.l.google.com:19302");

// Name of a device whose user never chose one, so that a peer can tell desks apart: "Ann Lee
// on office-pc" (the account's full name, else its login name, and the host name without its
// domain). Without a host name, "Ann Lee's computer"; with neither, "Pellora (LINUX)".
QString deviceName(const QString& userName, const QString& hostName);
// The same for this process's user and this machine.
QString deviceName();

}  // namespace pellora::defaults

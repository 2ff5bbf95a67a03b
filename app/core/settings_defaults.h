#pragma once
// Values a setting takes when nothing is stored for it.

#include <QString>

namespace pellora::defaults {

// The public Pellora server: signaling at wss://<host>/ws, TURN at turn:<host>:3478.
inline const QString kSignalingUrl = QStringLiteral("wss://signal.pellora.app/ws");
inline const QString kTurnUrl = QStringLiteral("turn:signal.pellora.app:3478");
// A public STUN server.
inline const QString kStunUrl = QStringLiteral("stun:stun.l.google.com:19302");

// Name of a device whose user never chose one: "Pellora (" + platform name in upper case
// + ")", i.e. "Pellora (LINUX)".
QString deviceName();

}  // namespace pellora::defaults

#pragma once
// What a session attempt borrows from the session manager that owns it: the desk's services
// (SessionServices) and the state that outlives one attempt (SessionOwner: the status line,
// the last error, the preset, automatic reconnection, ending the session).
//
// Thread: the Qt main thread. Everything here outlives every attempt.

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/quality_preset.h"
#include "protocol/remote_monitor_info.h"

namespace pellora {

namespace webrtc {
class VideoRenderer;
}

class AppSettings;
class AuthLockout;
class FileTransferService;
class HostCaptureController;
class HostInputController;
class SignalingService;
struct EndSessionOptions;
struct SessionClipboard;
struct SessionTiming;

struct SessionServices {
    AppSettings& settings;
    SignalingService& signaling;
    FileTransferService& fileTransfer;
    const SessionTiming& timing;
    // The host's failed-attempt lockout.
    AuthLockout& lockout;
    // Shows the remote screen (client).
    webrtc::VideoRenderer& renderer;
    HostCaptureController& hostCapture;
    HostInputController& hostInput;
    const SessionClipboard& clipboard;
};

class SessionOwner {
  public:
    virtual ~SessionOwner() = default;

    // The session generation (grows with every attempt and tear-down).
    virtual std::uint64_t generation() const = 0;
    // Tells listeners that the session's state changed.
    virtual void notify() = 0;
    // The status line and the last error (both outlive the attempt; nothing is notified).
    virtual void setStatus(QString text) = 0;
    virtual void setError(std::optional<QString> text) = 0;
    // The session's preset and the client's drawn-pointer wish.
    virtual QualityPreset quality() const = 0;
    virtual void setQuality(QualityPreset preset) = 0;
    virtual bool showRemoteCursor() const = 0;
    // Ends the session (the attempt is retired before the returned task first waits).
    virtual QCoro::Task<> endSession(EndSessionOptions options) = 0;

    // ---- Client ----------------------------------------------------------------------------
    // The host accepted: automatic reconnection is armed for this peer.
    virtual void armAutoReconnect(const QString& peerId,
                                  const std::optional<QString>& peerName) = 0;
    virtual void clearAutoReconnect() = 0;
    // Whether a seamless reconnect could be tried now (armed, with a password or resume
    // ticket, tries left), and trying one: a new session to the same desk that keeps the
    // credentials and does not notify the old peer. False when none was started.
    virtual bool canReconnectSeamlessly() const = 0;
    virtual QCoro::Task<bool> reconnectSeamlessly() = 0;
    // Host: whether the session gives its client a resume ticket.
    virtual bool resumeTicketsOffered() const = 0;
    // The host's one-time resume ticket ("rt"); one that is not 64 hex digits is dropped.
    virtual void keepResumeTicket(const QString& ticket) = 0;
    // A password the user typed, used again by an automatic reconnect.
    virtual void keepReconnectPassword(QString password) = 0;
    // The host refused the password: ends this attempt, then asks the same desk again without
    // one (its challenge opens the prompt) and shows how many tries are left.
    virtual QCoro::Task<> retryAfterWrongPassword(QString peerId, std::optional<QString> peerName,
                                                  bool forgetSavedPassword, int attemptsLeft) = 0;
    // The host's displays ("ml") and the one it captures.
    virtual void setRemoteMonitors(std::vector<RemoteMonitorInfo> monitors, int active) = 0;
    // The peer link came up for the first time.
    virtual void onSessionConnected() = 0;
    // A "pong" arrived on the control channel.
    virtual void countPong() = 0;
    virtual int pongCount() const = 0;
    virtual bool rendererReady() const = 0;
};

}  // namespace pellora

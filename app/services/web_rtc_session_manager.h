#pragma once
// WebRtcSessionManager runs this desk's one session, whichever role it plays: as client it
// asks another desk for a session (connectToDesk), answers the host's password challenge and
// follows the host's acceptance or rejection; as host it answers a request with "busy", with
// the approval dialog's decision (pendingRequest, acceptIncomingRequest,
// rejectIncomingRequest) or with the unattended challenge and proof check, guarded by the
// failed-attempt lockout. Every way out of a session goes through endSession, whose
// tear-down runs once at a time.
//
// It is a change notifier: changed() follows every change of role, phase, status, error,
// pending request, password prompt and link state, each statistics sample (every 2 s while
// connected) and the arrival of remote media.
//
// Each attempt at a session is one SessionAttempt (created by connectToDesk or an incoming
// request, retired by the tear-down), which owns the peer connection, the channels, the
// candidates, its timers and its authentication state through its handshake, peer link and
// channels. What outlives an attempt stays here: the status line and last error, the preset,
// the renderer, the host parts (HostCaptureController, HostInputController, which see the
// session through HostSessionView), the automatic-reconnect credentials and the tear-down.
//
// The client adds receive-only video and audio and creates the four data channels
// "pel-input", "pel-events", "pel-control" and "pel-audio", then offers; the host captures
// display 0 before it accepts, receives the channels from the peer and answers. Every
// description goes through the SDP tuning of the session's preset.
//
// Link loss (PeerLink): a client restarts ICE on the same peer connection, 6 attempts 6 s
// apart; from the third on it may ask the same desk for a new session ("seamless reconnect",
// at most twice: with the remembered unattended password, or with the host's one-time resume
// ticket of an attended session); then it ends. A host waits for its client, then ends. A host
// whose session's link is down lets that same client replace it (_mayReplaceLostSession).
// A change of this machine's addresses makes a connected client restart at once, or, when an
// address went away, ask for a fresh session at once (a restart gathers no new addresses).
// Revival: onAppResumed revives the signaling link and lets a connected client probe its peer
// link ("ping"); a probe that hears nothing restarts ICE. The host bridge's system-resume event
// calls onAppResumed too (the last manager constructed gets it). The session screen's
// "Reconnect" (forceReconnectCurrentSession) asks the same desk again.
//
// The generation grows when a client attempt begins, when a host request is taken on and when
// a session is torn down; the host parts stop work started for an older one.
//
// Thread and lifetime: the Qt main thread only. Created once at start-up; the settings, the
// signaling service and the file transfer service must outlive it. Signaling messages
// arrive through SignalingService::messages(); relays go out through
// SignalingService::sendRelay.

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/auth_lockout.h"
#include "protocol/quality_preset.h"
#include "protocol/remote_monitor_info.h"
#include "protocol/signaling_envelope.h"
#include "protocol/touch_input_mode.h"
#include "services/file_transfer_types.h"
#include "services/host_session_view.h"
#include "services/session_model.h"
#include "services/session_owner.h"
#include "services/session_timing.h"
#include "services/sign_in_lockout.h"
#include "webrtc/rtc_types.h"

namespace pellora {

namespace webrtc {
class DataChannel;
class PeerConnection;
class VideoRenderer;
class VideoSender;
}  // namespace webrtc

class AppSettings;
class BoolCompleter;
class FileTransferService;
class HostCaptureController;
class HostInputController;
class NetworkChangeWatcher;
class SessionAttempt;
class SessionAudio;
class SignalingService;

// The arguments of endSession.
struct EndSessionOptions {
    // Send "session_end" to the peer (when a peer and session ID are known).
    bool notifyPeer = true;
    // Leave lastError as it is (else it is cleared).
    bool keepError = false;
    // Keep the auto-reconnect credentials (only an automatic reconnect asks for this).
    bool preserveAutoReconnect = false;
    // Host: leave this machine's pointer, held input and display mode as the session set
    // them, for the session that replaces this one; the next session's end restores them.
    bool keepHostMachineState = false;
    // The "reason" of the "session_end" sent (none when empty).
    std::string_view reason = {};
};

// This desk's clipboard as the session sees it (the application has no GUI module here: the
// shell or the host bridge fills these in). An empty member reads as an empty clipboard and
// drops writes.
struct SessionClipboard {
    std::function<QString()> readText;
    std::function<void(const QString& text)> writeText;
};

class WebRtcSessionManager : public QObject, private SessionOwner, private HostSessionView {
    Q_OBJECT
    Q_PROPERTY(pellora::SessionRole role READ role NOTIFY changed)
    Q_PROPERTY(pellora::SessionPhase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString sessionId READ sessionIdText NOTIFY changed)
    Q_PROPERTY(QString peerId READ peerIdText NOTIFY changed)
    Q_PROPERTY(QString peerName READ peerNameText NOTIFY changed)
    Q_PROPERTY(QString peerPlatform READ peerPlatformText NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusTextOrEmpty NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastErrorOrEmpty NOTIFY changed)
    Q_PROPERTY(bool hasPendingRequest READ hasPendingRequest NOTIFY changed)
    Q_PROPERTY(QVariantMap pendingRequest READ pendingRequestForView NOTIFY changed)
    Q_PROPERTY(bool awaitingPassword READ awaitingPassword NOTIFY changed)
    Q_PROPERTY(bool showRemoteCursor READ showRemoteCursor NOTIFY changed)
    Q_PROPERTY(bool linkUp READ linkUp NOTIFY changed)
    Q_PROPERTY(int statsFps READ statsFps NOTIFY changed)
    Q_PROPERTY(int statsRttMs READ statsRttMs NOTIFY changed)
    Q_PROPERTY(int statsKbps READ statsKbps NOTIFY changed)
    Q_PROPERTY(int statsFrameWidth READ statsFrameWidth NOTIFY changed)
    Q_PROPERTY(int statsFrameHeight READ statsFrameHeight NOTIFY changed)
    Q_PROPERTY(int videoAdaptingKbps READ videoAdaptingKbps NOTIFY changed)
    Q_PROPERTY(int videoTargetKbps READ videoTargetKbps NOTIFY changed)
    Q_PROPERTY(int videoSentKbps READ videoSentKbps NOTIFY changed)
    Q_PROPERTY(int videoKeyFrameRequests READ videoKeyFrameRequests NOTIFY changed)
    Q_PROPERTY(int videoKeyFrames READ videoKeyFrames NOTIFY changed)
    Q_PROPERTY(int videoPacketsResent READ videoPacketsResent NOTIFY changed)
    Q_PROPERTY(bool showTopBar READ showTopBar NOTIFY changed)
    Q_PROPERTY(bool peerAllowsControl READ peerAllowsControl NOTIFY changed)
    Q_PROPERTY(QString linkCode READ linkCode NOTIFY changed)
    Q_PROPERTY(bool linkVerified READ linkVerified NOTIFY changed)
    Q_PROPERTY(int passwordAttemptsLeft READ passwordAttemptsLeft NOTIFY changed)
    Q_PROPERTY(bool audioMuted READ audioMuted NOTIFY changed)
    Q_PROPERTY(bool hostAudioMuted READ hostAudioMuted NOTIFY changed)
    // Sound packets on the wire in this run (read on demand; not notified).
    Q_PROPERTY(qint64 audioPacketsReceived READ audioPacketsReceived)
    Q_PROPERTY(qint64 audioPacketsSent READ audioPacketsSent)

  public:
    // Subscribes to the signaling service's messages and hands the file transfer service
    // its permission switch. `timing` holds the handshake time-outs.
    WebRtcSessionManager(FileTransferService& fileTransfer, AppSettings& settings,
                         SignalingService& signaling, SessionTiming timing = {},
                         QObject* parent = nullptr);
    // Closes an open password prompt (its waiting step then stops). Sends nothing.
    ~WebRtcSessionManager() override;

    // ---- Operations ----------------------------------------------------------------------
    // Client: asks desk `deskId` (any spacing) for a session. `name` is the display name
    // (nullopt: the formatted ID); `password` the unattended password to try first (empty
    // or nullopt: none); `isAutoReconnect` marks a reconnect made by the system. Refusals
    // (own ID, signaling `replaced` or not ready) set lastError and send nothing; an
    // empty ID does nothing. Ends any earlier session first.
    QCoro::Task<> connectToDesk(std::optional<QString> name, QString deskId,
                                std::optional<QString> password = std::nullopt,
                                bool isAutoReconnect = false);
    // Host: the approval dialog's buttons. Both do nothing unless `request` is still the
    // current pending request of the current session.
    QCoro::Task<> acceptIncomingRequest(IncomingConnectionRequest request);
    QCoro::Task<> rejectIncomingRequest(IncomingConnectionRequest request);
    // Client: the password prompt's answer; nullopt or empty cancels the attempt. With
    // `remember`, a non-empty password is stored for the desk once the host accepts.
    void submitPassword(std::optional<QString> password, bool remember = false);
    // Ends the session (see EndSessionOptions). A call while a tear-down runs waits for
    // that one (and makes it keep the error when it asks to). Completes when the tear-down
    // is done; listeners are notified in every case.
    QCoro::Task<> endSession(EndSessionOptions options = {}) override;
    // Clears lastError and notifies, when one is set.
    Q_INVOKABLE void clearError();
    // The application came back (foreground, window shown, system wake). Calls closer than
    // SessionTiming::resumeDebounce to the last one that ran do nothing. Revives the signaling
    // link; a client in a connected session then probes its link ("ping", then a "pong" or new
    // video bytes within SessionTiming::resumeProbeWindow) or, when the link is known to be
    // down, restarts ICE at once.
    Q_INVOKABLE void onAppResumed();
    // Client only (nothing in other roles): the session screen's "Reconnect" while the link
    // is down. Restarts the signaling link (reconnectNow) and waits until it is registered
    // (stops when it is not, or when the session ended meanwhile); then asks the same desk
    // again as an automatic reconnect (no "session_end" to the old peer, the credentials kept),
    // with the display name and password the accepted session armed, else the current peer's
    // name and the desk's saved password. Resets the seamless-reconnect count first.
    QCoro::Task<> forceReconnectCurrentSession();
    // Makes the video renderer ready once (connectToDesk does it too); a renderer that
    // failed is never tried again.
    QCoro::Task<> initRenderer();

    // ---- Sound (see SessionAudio) -----------------------------------------------------------
    // Client: the session screen's mute switch; tells a connected host with "am". Kept across
    // sessions; connectToDesk clears it.
    Q_INVOKABLE void toggleMuteAudio();
    bool audioMuted() const;
    // The first user gesture allows playback (nothing to unlock on this platform).
    Q_INVOKABLE void unlockAudio();
    qint64 audioPacketsReceived() const;
    qint64 audioPacketsSent() const;

    // ---- Data channels ---------------------------------------------------------------------
    // The results tell whether the text was handed to an open channel; nothing is queued
    // when a channel is not open, and none of them throws.
    // On "pel-input".
    bool sendInputMessage(const std::string& text);
    // On "pel-events", or on "pel-input" while "pel-events" is not open.
    bool sendReliableInputMessage(const std::string& text);
    // On "pel-control".
    QCoro::Task<bool> sendControlMessage(std::string text);
    // Sends a file to the peer through the file transfer service (its item as it ended).
    QCoro::Task<FileTransferItem> sendFileBytes(QString name, QByteArray bytes);
    QCoro::Task<FileTransferItem> sendFileStream(QString name, qint64 size,
                                                 std::unique_ptr<QIODevice> stream);

    // ---- Control requests (client) and the host's switches ------------------------------------
    // Sends `text` (nullopt: the clipboard's text, see setClipboard) as "cb"; false when it
    // is empty or the control channel is not open.
    QCoro::Task<bool> syncLocalClipboardToRemote(std::optional<QString> text = std::nullopt);
    // Stores the preset (and in the settings) and notifies; then, as client with an open
    // control channel, sends "qm"; as host with a peer connection, applies it to the video.
    QCoro::Task<> setQualityMode(QualityPreset preset);
    // Stores the option (and in the settings) and notifies; as client, sends "cur".
    QCoro::Task<> setShowRemoteCursor(bool show);
    // Client: the viewed display becomes `index` (the "d" of pointer messages); notifies and
    // sends "sm" (dropped when the control channel is not open).
    QCoro::Task<> switchRemoteMonitor(int index);
    // Client: sends "ra" (sizes written only when enabled and above 0), at once or, before
    // the host takes this client's messages, with its first choices (the latest request only).
    QCoro::Task<> sendResolutionAdaptRequest(bool enabled, std::optional<int> height = {},
                                             std::optional<int> width = {});
    // Stores the option in the settings, notifies, then sendResolutionAdaptRequest.
    QCoro::Task<> setAdaptMobileResolution(bool enabled, std::optional<int> height = {},
                                           std::optional<int> width = {});
    // Stores the session screen's top-bar visibility in the settings, then notifies.
    QCoro::Task<> setShowTopBar(bool show);
    // The session screen's other stored choices, each stored in the settings, then notified:
    // the touch mode, the touch layout's bottom bar, the scroll wheel and its place
    // (clamped to 0..1; reset = right edge, vertically centred).
    QCoro::Task<> setTouchInputMode(TouchInputMode mode);
    QCoro::Task<> setShowBottomBar(bool show);
    QCoro::Task<> setShowScrollBar(bool show);
    QCoro::Task<> setScrollBarPosition(double x, double y);
    QCoro::Task<> resetScrollBarPosition();
    // The settings those choices are read from.
    const AppSettings& settings() const { return _settings; }
    // Host: the session bar's switches (announced to the client with "hp", see
    // HostInputController).
    Q_INVOKABLE void setHostAllowControl(bool allow);
    Q_INVOKABLE void setHostAllowFileTransfer(bool allow);
    // Where clipboard text comes from ("cb" sent) and goes to ("cb" received as host).
    void setClipboard(SessionClipboard clipboard);
    // Host: whether a session gives its client a one-time resume ticket ("rt") once
    // connected (on by default). Off, the host acts as one from before tickets.
    void setResumeTicketsOffered(bool offered) { _resumeTicketsOffered = offered; }
    bool resumeTicketsOffered() const override { return _resumeTicketsOffered; }

    // QML conveniences: the same operations started without waiting for them.
    Q_INVOKABLE void acceptPendingRequest();
    Q_INVOKABLE void rejectPendingRequest();
    Q_INVOKABLE void submitPasswordText(const QString& password, bool remember);
    Q_INVOKABLE void cancelPasswordPrompt();
    Q_INVOKABLE void endSessionByUser();

    // ---- State -----------------------------------------------------------------------------
    // The current attempt's, or "no session" (none, idle, empty) between attempts.
    SessionRole role() const override;
    SessionPhase phase() const override;
    std::optional<QString> sessionId() const;
    std::optional<QString> peerId() const;
    std::optional<QString> peerName() const;
    std::optional<QString> peerPlatform() const;
    const std::optional<QString>& statusText() const { return _statusText; }
    const std::optional<QString>& lastError() const { return _lastError; }
    std::optional<IncomingConnectionRequest> pendingRequest() const;
    bool awaitingPassword() const;
    bool showRemoteCursor() const override { return _showRemoteCursor; }
    bool linkUp() const;
    // Client: the host lets this desk's mouse and keyboard act (its "hp" "ctl"); true until
    // the host says otherwise.
    bool peerAllowsControl() const;
    // A session without a shared secret (a person approved it): six digits derived from both
    // ends of the encrypted link, the same on both desks unless someone sits between them, once
    // both descriptions are set. "" otherwise (see SessionBinding).
    QString linkCode() const;
    // The peer's binding of the session to this link verified.
    bool linkVerified() const;
    // Client: after a wrong password, how many more the host takes before it locks this desk
    // out (its "attemptsLeft"); -1 when it did not say.
    int passwordAttemptsLeft() const;
    // The session screen's top bar is shown (a setting; see setShowTopBar).
    bool showTopBar() const;
    // When `connected` was reached (nullopt before and after a session).
    std::optional<QDateTime> connectedAt() const;
    // Link statistics, sampled every 2 s while connected; 0 when unknown.
    int statsFps() const;
    int statsRttMs() const;
    int statsKbps() const;
    int statsFrameWidth() const;
    int statsFrameHeight() const;
    // The bit rate (kbit/s) the host's video is held to because the link carries less than
    // the preset's; 0 when it is not held back. The client knows it from the host's "va".
    int videoAdaptingKbps() const;
    // Host: the bit rate the video may use now, and what it sent over the last sample (kbit/s).
    int videoTargetKbps() const;
    int videoSentKbps() const;
    // Host: the key frames the client asked for (PLI) and those the encoder made this session.
    int videoKeyFrameRequests() const;
    int videoKeyFrames() const;
    int videoPacketsResent() const;
    // Shows the remote screen (client). Lives as long as the manager; the session screen
    // gives it its video sink.
    webrtc::VideoRenderer& renderer() { return *_renderer; }
    bool rendererReady() const override { return _rendererReady; }
    // The current peer connection, or null. Borrowed: it goes away at the session's end.
    webrtc::PeerConnection* peerConnection() const override;
    // Control-channel "pong" messages received so far (never reset).
    int pongCount() const override { return _pongCount; }
    QualityPreset quality() const override { return _quality; }
    // The display list: the host's own (captured sources) or, as client, the host's "ml".
    const std::vector<RemoteMonitorInfo>& monitors() const;
    // Host: the captured display; client: the display viewed (as the host reported it or as
    // chosen by switchRemoteMonitor).
    int hostMonitorIndex() const override;
    // Host: the pointer is drawn into the video; the switches; the sound is muted ("am").
    bool hostShowCursor() const override;
    bool hostAllowControl() const override;
    bool hostAllowFileTransfer() const;
    bool hostAudioMuted() const;
    // The host parts (live as long as the manager).
    HostCaptureController& hostCapture() { return *_hostCapture; }
    HostInputController& hostInput() { return *_hostInput; }
    // Host: the preset and cursor option named in the request (nullopt / false when none).
    std::optional<QualityPreset> requestedQuality() const;
    bool requestedShowCursor() const;
    // True while a tear-down runs.
    bool isEnding() const { return _ending; }
    // The session generation (see the file comment).
    std::uint64_t generation() const override { return _generation; }
    // The host's failed-attempt lockout (lives as long as the manager).
    AuthLockout& lockout() { return _signInLockout.rules(); }
    const AuthLockout& lockout() const { return _signInLockout.rules(); }
    // Client: whether the last accepted session armed automatic reconnection, and for whom.
    bool autoReconnectArmed() const { return _autoReconnectArmed; }
    const std::optional<QString>& reconnectPeerId() const { return _reconnectPeerId; }

    QString sessionIdText() const { return sessionId().value_or(QString()); }
    QString peerIdText() const { return peerId().value_or(QString()); }
    QString peerNameText() const { return peerName().value_or(QString()); }
    QString peerPlatformText() const { return peerPlatform().value_or(QString()); }
    QString statusTextOrEmpty() const { return _statusText.value_or(QString()); }
    QString lastErrorOrEmpty() const { return _lastError.value_or(QString()); }
    bool hasPendingRequest() const { return pendingRequest().has_value(); }
    QVariantMap pendingRequestForView() const;

  Q_SIGNALS:
    void changed();

  private:
    // Awaits a settings write, then notifies (while this manager still lives).
    QCoro::Task<> _storeScreenSetting(QCoro::Task<> storing);
    // ---- Signaling (web_rtc_session_manager.cpp) ----
    QCoro::Task<> _dispatch(SignalingEnvelope envelope);
    // Host: a "connect_request" is answered "busy" while a session runs, else it starts an
    // attempt.
    QCoro::Task<> _handleConnectRequest(SignalingEnvelope envelope);
    // A request from the peer of the running host session while that session's link is down
    // and which will prove itself, or one with that session's own resume ticket: it replaces
    // the lost session.
    bool _mayReplaceLostSession(const SignalingEnvelope& request, const QString& fromId) const;
    // A request from a desk that signed in with the right password before, while this host
    // waits for a stranger to answer its password challenge: the stranger gives way, so that
    // requests nobody answers cannot keep the owner out.
    bool _mayReplaceUnansweredChallenge(const QString& fromId) const;
    bool _isCurrentRequest(const IncomingConnectionRequest& request) const;
    // Starts a new attempt as the current one; the peer's fields follow it.
    SessionAttempt& _beginAttempt(SessionRole role, QString sessionId, QString peerId,
                                  QString peerName);

    // ---- Session end (web_rtc_session_manager_end.cpp) ----
    QCoro::Task<> _tearDown(EndSessionOptions options);

    // ---- SessionOwner ----
    void notify() override { Q_EMIT changed(); }
    void setStatus(QString text) override { _statusText = std::move(text); }
    void setError(std::optional<QString> text) override { _lastError = std::move(text); }
    void setQuality(QualityPreset preset) override { _quality = preset; }
    void armAutoReconnect(const QString& peerId, const std::optional<QString>& peerName) override;
    void clearAutoReconnect() override;
    bool canReconnectSeamlessly() const override;
    QCoro::Task<bool> reconnectSeamlessly() override;
    void keepResumeTicket(const QString& ticket) override;
    void keepReconnectPassword(QString password) override { _reconnectPassword = password; }
    QCoro::Task<> retryAfterWrongPassword(QString peerId, std::optional<QString> peerName,
                                          bool forgetSavedPassword, int attemptsLeft) override;
    void setRemoteMonitors(std::vector<RemoteMonitorInfo> monitors, int active) override {
        _monitors = std::move(monitors);
        _monitorIndex = active;
    }
    void onSessionConnected() override { _seamlessAttempts = 0; }
    void countPong() override { ++_pongCount; }

    // ---- HostSessionView (for the host parts) ----
    bool hasPeerConnection() const override { return peerConnection() != nullptr; }
    bool clientVerified() const override;
    void recaptureCurrentDisplay() override;
    void sendControlText(std::string text) override;
    void setFileTransferAllowed(bool allowed) override;
    void inputArrived() override;

    SessionServices _services();

    FileTransferService& _fileTransfer;
    AppSettings& _settings;
    SignalingService& _signaling;
    SessionTiming _timing;
    SignInLockout _signInLockout;

    std::optional<QString> _statusText;
    std::optional<QString> _lastError;

    // Client: the host's displays ("ml") and the one viewed (the host's own are the capture
    // part's). Cleared by the tear-down.
    std::vector<RemoteMonitorInfo> _monitors;
    int _monitorIndex = 0;

    QualityPreset _quality = QualityPreset::balanced;
    bool _showRemoteCursor = false;
    SessionClipboard _clipboard;

    std::unique_ptr<webrtc::VideoRenderer> _renderer;
    bool _rendererReady = false;
    bool _rendererFailed = false;
    int _pongCount = 0;
    // When onAppResumed last ran.
    std::optional<std::chrono::steady_clock::time_point> _lastResumeAt;

    std::uint64_t _generation = 0;
    // The running tear-down and the callers waiting for it.
    bool _ending = false;
    bool _keepError = false;
    // The error the running tear-down cleared: a caller that joins it asking to keep the
    // error gets it back (the tear-down clears it before its first wait).
    std::optional<QString> _clearedError;
    std::vector<BoolCompleter*> _endWaiters;

    // Auto-reconnect credentials (armed when a host accepts this client).
    std::optional<QString> _reconnectPassword;
    std::optional<QString> _reconnectPeerId;
    std::optional<QString> _reconnectSavedPassword;
    std::optional<QString> _reconnectPeerName;
    std::optional<QString> _reconnectTicket;
    bool _autoReconnectArmed = false;
    int _seamlessAttempts = 0;
    static constexpr int kMaxSeamlessReconnects = 2;
    // How long a host lets the lost session's connection close before the session that
    // replaces it starts.
    static constexpr std::chrono::milliseconds kLostSessionSettle{100};
    // Host: a session left the machine's state for its successor (keepHostMachineState); the
    // next tear-down restores it whatever that session reached.
    bool _hostMachineStateKept = false;
    bool _resumeTicketsOffered = true;

    // Before the attempt: it borrows them. The host parts see this manager as their session.
    std::unique_ptr<SessionAudio> _audio;
    std::unique_ptr<HostCaptureController> _hostCapture;
    std::unique_ptr<HostInputController> _hostInput;
    std::unique_ptr<NetworkChangeWatcher> _networkWatcher;
    std::unique_ptr<SessionAttempt> _attempt;
};

}  // namespace pellora

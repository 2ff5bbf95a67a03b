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
// The peer connection (web_rtc_session_manager_peer.cpp): the client adds receive-only video
// and audio and creates the four data channels "pel-input", "pel-events", "pel-control" and
// "pel-audio", then offers; the host captures display 0 (HostCaptureController) before it
// accepts, receives the channels from the peer and answers. The host applies the client's
// input through HostInputController; the control channel of both roles goes through
// dispatchControlMessage with this manager as its handlers
// (web_rtc_session_manager_control.cpp). Every description goes through the SDP tuning of the
// session's preset. Candidates that arrive before the remote description are kept and added
// in arrival order once it is set. Peer connection callbacks compare their connection with
// the current one instead of the generation.
//
// Revival (web_rtc_session_manager_link.cpp): onAppResumed revives the signaling link and lets
// a connected client probe its peer link with a "ping"; a probe that hears nothing restarts
// ICE on the same peer connection, 6 attempts 6 s apart, then ends the session. The host
// bridge's system-resume event calls onAppResumed too (the last manager constructed gets it).
// The session screen's "Reconnect" (forceReconnectCurrentSession) asks the same desk again.
//
// The generation rule: _generation grows when a client attempt begins, when a host request
// is taken on and when a session is torn down. Every coroutine here notes it before its
// first wait and, after each wait, stops silently when it changed (or when the manager is
// gone); handshake timers do nothing when their generation is stale. An old attempt's late
// answers, timers and failures therefore never touch a newer session.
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
#include <vector>

#include "protocol/auth_lockout.h"
#include "protocol/quality_preset.h"
#include "protocol/remote_monitor_info.h"
#include "protocol/signaling_envelope.h"
#include "services/file_transfer_types.h"
#include "services/session_model.h"
#include "services/session_timing.h"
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
class SessionControlHandlers;
class SessionPasswordPrompt;
class SignalingService;

// The arguments of endSession.
struct EndSessionOptions {
    // Send "session_end" to the peer (when a peer and session ID are known).
    bool notifyPeer = true;
    // Leave lastError as it is (else it is cleared).
    bool keepError = false;
    // Keep the auto-reconnect credentials (only an automatic reconnect asks for this).
    bool preserveAutoReconnect = false;
};

// This desk's clipboard as the session sees it (the application has no GUI module here: the
// shell or the host bridge fills these in). An empty member reads as an empty clipboard and
// drops writes.
struct SessionClipboard {
    std::function<QString()> readText;
    std::function<void(const QString& text)> writeText;
};

class WebRtcSessionManager : public QObject {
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
    Q_PROPERTY(bool showTopBar READ showTopBar NOTIFY changed)
    Q_PROPERTY(bool peerAllowsControl READ peerAllowsControl NOTIFY changed)
    Q_PROPERTY(int passwordAttemptsLeft READ passwordAttemptsLeft NOTIFY changed)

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
    QCoro::Task<> endSession(EndSessionOptions options = {});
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
    // Client with an open control channel: sends "ra" (sizes written only when enabled and
    // above 0).
    QCoro::Task<> sendResolutionAdaptRequest(bool enabled, std::optional<int> height = {},
                                             std::optional<int> width = {});
    // Stores the option in the settings, notifies, then sendResolutionAdaptRequest.
    QCoro::Task<> setAdaptMobileResolution(bool enabled, std::optional<int> height = {},
                                           std::optional<int> width = {});
    // Stores the session screen's top-bar visibility in the settings, then notifies.
    QCoro::Task<> setShowTopBar(bool show);
    // Host: the session bar's switches (announced to the client with "hp", see
    // HostInputController).
    Q_INVOKABLE void setHostAllowControl(bool allow);
    Q_INVOKABLE void setHostAllowFileTransfer(bool allow);
    // Where clipboard text comes from ("cb" sent) and goes to ("cb" received as host).
    void setClipboard(SessionClipboard clipboard);

    // QML conveniences: the same operations started without waiting for them.
    Q_INVOKABLE void acceptPendingRequest();
    Q_INVOKABLE void rejectPendingRequest();
    Q_INVOKABLE void submitPasswordText(const QString& password, bool remember);
    Q_INVOKABLE void cancelPasswordPrompt();
    Q_INVOKABLE void endSessionByUser();

    // ---- State -----------------------------------------------------------------------------
    SessionRole role() const { return _role; }
    SessionPhase phase() const { return _phase; }
    const std::optional<QString>& sessionId() const { return _sessionId; }
    const std::optional<QString>& peerId() const { return _peerId; }
    const std::optional<QString>& peerName() const { return _peerName; }
    const std::optional<QString>& peerPlatform() const { return _peerPlatform; }
    const std::optional<QString>& statusText() const { return _statusText; }
    const std::optional<QString>& lastError() const { return _lastError; }
    const std::optional<IncomingConnectionRequest>& pendingRequest() const {
        return _pendingRequest;
    }
    bool awaitingPassword() const { return _awaitingPassword; }
    bool showRemoteCursor() const { return _showRemoteCursor; }
    bool linkUp() const { return _linkUp; }
    // Client: the host lets this desk's mouse and keyboard act (its "hp" "ctl"); true until
    // the host says otherwise.
    bool peerAllowsControl() const { return _peerAllowsControl; }
    // Client: after a wrong password, how many more the host takes before it locks this desk
    // out (its "attemptsLeft"); -1 when it did not say.
    int passwordAttemptsLeft() const { return _passwordAttemptsLeft; }
    // The session screen's top bar is shown (a setting; see setShowTopBar).
    bool showTopBar() const;
    // When `connected` was reached (nullopt before and after a session).
    const std::optional<QDateTime>& connectedAt() const { return _connectedAt; }
    // Link statistics, sampled every 2 s while connected; 0 when unknown.
    int statsFps() const { return _statsFps; }
    int statsRttMs() const { return _statsRttMs; }
    int statsKbps() const { return _statsKbps; }
    int statsFrameWidth() const { return _statsFrameWidth; }
    int statsFrameHeight() const { return _statsFrameHeight; }
    // Shows the remote screen (client). Lives as long as the manager; the session screen
    // gives it its video sink.
    webrtc::VideoRenderer& renderer() { return *_renderer; }
    bool rendererReady() const { return _rendererReady; }
    // The current peer connection, or null. Borrowed: it goes away at the session's end.
    webrtc::PeerConnection* peerConnection() const { return _peerConnection.get(); }
    // Control-channel "pong" messages received so far (never reset).
    int pongCount() const { return _pongCount; }
    QualityPreset quality() const { return _quality; }
    // The display list: the host's own (captured sources) or, as client, the host's "ml".
    const std::vector<RemoteMonitorInfo>& monitors() const;
    // Host: the captured display; client: the display viewed (as the host reported it or as
    // chosen by switchRemoteMonitor).
    int hostMonitorIndex() const;
    // Host: the pointer is drawn into the video; the switches; the sound is muted ("am").
    bool hostShowCursor() const;
    bool hostAllowControl() const;
    bool hostAllowFileTransfer() const;
    bool hostAudioMuted() const { return _hostAudioMuted; }
    // The host parts (live as long as the manager).
    HostCaptureController& hostCapture() { return *_hostCapture; }
    HostInputController& hostInput() { return *_hostInput; }
    // Host: the preset and cursor option named in the request (nullopt / false when none).
    std::optional<QualityPreset> requestedQuality() const { return _requestedQuality; }
    bool requestedShowCursor() const { return _requestedShowCursor; }
    // True while a tear-down runs.
    bool isEnding() const { return _ending; }
    // The session generation (see the file comment).
    std::uint64_t generation() const { return _generation; }
    // The host's failed-attempt lockout (lives as long as the manager).
    AuthLockout& lockout() { return _lockout; }
    // Client: whether the last accepted session armed automatic reconnection, and for whom.
    bool autoReconnectArmed() const { return _autoReconnectArmed; }
    const std::optional<QString>& reconnectPeerId() const { return _reconnectPeerId; }

    QString sessionIdText() const { return _sessionId.value_or(QString()); }
    QString peerIdText() const { return _peerId.value_or(QString()); }
    QString peerNameText() const { return _peerName.value_or(QString()); }
    QString peerPlatformText() const { return _peerPlatform.value_or(QString()); }
    QString statusTextOrEmpty() const { return _statusText.value_or(QString()); }
    QString lastErrorOrEmpty() const { return _lastError.value_or(QString()); }
    bool hasPendingRequest() const { return _pendingRequest.has_value(); }
    QVariantMap pendingRequestForView() const;

  Q_SIGNALS:
    void changed();

  private:
    // ---- Signaling dispatch (web_rtc_session_manager_dispatch.cpp) ----
    void _onSignalingMessage(const SignalingEnvelope& envelope);
    QCoro::Task<> _dispatch(SignalingEnvelope envelope);
    bool _isFromPeer(const SignalingEnvelope& envelope) const;
    QCoro::Task<> _handleConnectRequest(SignalingEnvelope envelope);
    QCoro::Task<> _handleSessionAccepted(SignalingEnvelope envelope);
    QCoro::Task<> _handleSessionRejected(SignalingEnvelope envelope);
    QCoro::Task<> _handlePeerOffline();
    QCoro::Task<> _handleSessionEnd(SignalingEnvelope envelope);
    // Client: the server refused this session's request ("error" with its session ID).
    QCoro::Task<> _handleSessionError(SignalingEnvelope envelope);
    // Client: while the request waits for the host's user, the status says so with the time
    // left; stops itself once the phase moves on.
    void _updateApprovalWait(std::uint64_t generation);

    // ---- Host start (web_rtc_session_manager.cpp) ----
    QCoro::Task<> _startHostSession(QString fromId, QString name, QString sessionId);
    bool _isCurrentRequest(const IncomingConnectionRequest& request) const;

    // ---- Authentication (web_rtc_session_manager_auth.cpp) ----
    QCoro::Task<> _sendAuthChallenge();
    QCoro::Task<> _handleAuthChallenge(SignalingEnvelope envelope);
    QCoro::Task<> _handleAuthResponse(SignalingEnvelope envelope);

    // ---- Peer connection (web_rtc_session_manager_peer.cpp) ----
    // Creates the session's peer connection with its callbacks; throws when it cannot, or
    // (as "Session ended") when the generation changed meanwhile.
    void _createPeerConnection();
    QCoro::Task<> _createOffer();
    QCoro::Task<> _handleOffer(SignalingEnvelope envelope);
    QCoro::Task<> _handleAnswer(SignalingEnvelope envelope);
    void _handleRemoteCandidate(const SignalingEnvelope& envelope);
    void _addPendingCandidates();
    void _onLocalCandidate(webrtc::PeerConnection* pc, const webrtc::IceCandidate& candidate);
    void _onConnectionState(webrtc::PeerConnection* pc, webrtc::PeerConnectionState state);
    void _onIceState(webrtc::PeerConnection* pc, webrtc::IceConnectionState state);
    void _onTrack(webrtc::PeerConnection* pc, webrtc::MediaKind kind);
    // The SDP of `sdp` tuned for the session's preset.
    std::string _tunedSdp(const std::string& sdp) const;
    // Waits for the offer or answer being created, tunes it and sets it as the local
    // description. Throws with the stack's error; nullopt when the session or its peer
    // connection changed meanwhile.
    QCoro::Task<std::optional<webrtc::SessionDescription>> _setTunedLocalDescription(
        QFuture<webrtc::RtcResult<webrtc::SessionDescription>> creating);
    // Sets the peer's relayed description, tuned, as the remote description, then the
    // candidates that came before it. Throws with the stack's error; false when the session
    // changed meanwhile.
    QCoro::Task<bool> _setTunedRemoteDescription(std::string type, std::string sdp);

    // ---- Data channels (web_rtc_session_manager_channels.cpp) ----
    void _onDataChannel(webrtc::PeerConnection* pc, webrtc::DataChannel* channel);
    // Takes a session channel (opened by the client or announced to the host) as the one its
    // label names and binds it; a label that is not ours is left alone.
    void _adoptChannel(webrtc::DataChannel* channel);
    void _bindInputChannel(webrtc::DataChannel* channel);
    void _bindControlChannel(webrtc::DataChannel* channel);
    void _bindAudioChannel(webrtc::DataChannel* channel);
    QCoro::Task<> _onControlOpen(webrtc::DataChannel* channel);
    QCoro::Task<> _onControlMessage(std::string text);
    // Routes one decoded control message through dispatchControlMessage
    // (web_rtc_session_manager_control.cpp).
    QCoro::Task<> _dispatchControlMessage(nlohmann::ordered_json message);
    // Builds the host parts with their hooks into this manager.
    void _createHostParts();
    // Sends on "pel-control" without waiting (dropped when it is not open).
    void _sendControlDetached(std::string text);
    // Waits until the control channel holds at most 1 MiB; nullopt, or the error text
    // "Data channel is not draining" after 60 s.
    QCoro::Task<std::optional<QString>> _waitForControlBufferLow();

    // ---- Link state and statistics (web_rtc_session_manager_link.cpp) ----
    void _linkUpNow();
    void _markConnected();
    void _linkDown(bool failed);
    QCoro::Task<> _sampleStats();
    void _resetStats();
    // The resume probe's deadline (generation `generation`).
    void _onResumeProbeTimeout(std::uint64_t generation);
    // Client: one ICE restart of the schedule (see the file comment); with the signaling link
    // down it waits for it instead (_waitingForSignaling).
    QCoro::Task<> _attemptIceRestart(std::uint64_t generation);
    // Cancels the ICE restart timer and attempts now.
    void _iceRestartNow();
    void _onSignalingChanged();
    void _stopLinkTimers();

    // ---- Time-outs ----
    // Replaces the running handshake timer by one that, when it fires with the generation
    // unchanged, the phase neither idle nor connected and no password prompt open, sets
    // lastError = `text` and ends the session notifying the peer and keeping the error.
    void _startHandshakeTimeout(const QString& text, std::chrono::milliseconds length);
    void _startHandshakeTimeout(const QString& text) {
        _startHandshakeTimeout(text, _timing.handshakeTimeout);
    }
    void _cancelHandshakeTimeout();
    QCoro::Task<> _onHandshakeTimeout(QString text, std::uint64_t generation);

    // ---- Session end (web_rtc_session_manager_end.cpp) ----
    QCoro::Task<> _tearDown(bool notifyPeer);
    void _clearAutoReconnect();

    // ---- Helpers ----
    void _sendRelay(const QString& type,
                    const std::optional<nlohmann::ordered_json>& payload = std::nullopt);
    void _sendRelayTo(const QString& sessionId, const QString& targetId, const QString& type,
                      const std::optional<nlohmann::ordered_json>& payload = std::nullopt);
    // True when the manager is gone or the generation is no longer `generation`.
    static bool _stale(const QPointer<WebRtcSessionManager>& self, std::uint64_t generation);
    // Starts `task` without waiting for it; an exception it throws is logged.
    static void _detach(QCoro::Task<> task, const char* what);

    FileTransferService& _fileTransfer;
    AppSettings& _settings;
    SignalingService& _signaling;
    SessionTiming _timing;
    AuthLockout _lockout;

    SessionRole _role = SessionRole::none;
    SessionPhase _phase = SessionPhase::idle;
    std::optional<QString> _sessionId;
    std::optional<QString> _peerId;
    std::optional<QString> _peerName;
    std::optional<QString> _peerPlatform;
    std::optional<QString> _statusText;
    std::optional<QString> _lastError;

    QualityPreset _quality = QualityPreset::balanced;
    bool _showRemoteCursor = false;
    std::optional<QualityPreset> _requestedQuality;
    bool _requestedShowCursor = false;
    bool _hostAudioMuted = false;
    SessionClipboard _clipboard;
    std::optional<IncomingConnectionRequest> _pendingRequest;

    // Client: the open prompt (lives in the challenge handler's frame) and its state.
    SessionPasswordPrompt* _passwordPrompt = nullptr;
    bool _awaitingPassword = false;
    // Host: nonce of the outstanding challenge.
    std::optional<QString> _authNonce;
    // Client: the password of this attempt, whether it came with the request, and the
    // password to store for the desk once the host accepts.
    std::optional<QString> _password;
    bool _hasPassword = false;
    std::optional<QString> _passwordToRemember;

    bool _linkUp = false;
    bool _peerAllowsControl = true;
    int _passwordAttemptsLeft = -1;
    std::optional<QDateTime> _connectedAt;
    // Client: when the request went out, and the ticker of the waiting-for-approval status.
    std::chrono::steady_clock::time_point _requestSentAt;
    QTimer _approvalWaitTimer;
    // Link revival: a restart waits for signaling; restarts tried in this outage; when
    // onAppResumed last ran; what the running resume probe compares with.
    bool _waitingForSignaling = false;
    int _iceRestartAttempts = 0;
    std::optional<std::chrono::steady_clock::time_point> _lastResumeAt;
    int _probePongCount = 0;
    std::int64_t _probeBytesReceived = 0;
    QTimer _resumeProbeTimer;
    std::uint64_t _resumeProbeGeneration = 0;
    QTimer _iceRestartTimer;
    std::uint64_t _iceRestartGeneration = 0;

    // The peer connection and its channels (the channels are owned by the connection).
    std::unique_ptr<webrtc::PeerConnection> _peerConnection;
    QPointer<webrtc::DataChannel> _inputChannel;
    QPointer<webrtc::DataChannel> _eventsChannel;
    QPointer<webrtc::DataChannel> _controlChannel;
    QPointer<webrtc::DataChannel> _audioChannel;
    // Client: the host's displays ("ml") and the one viewed. (The host's own live in
    // _hostCapture.)
    std::vector<RemoteMonitorInfo> _monitors;
    int _hostMonitorIndex = 0;
    bool _remoteDescriptionSet = false;
    std::vector<webrtc::IceCandidate> _pendingCandidates;
    std::unique_ptr<webrtc::VideoRenderer> _renderer;
    bool _rendererReady = false;
    bool _rendererFailed = false;
    int _pongCount = 0;

    int _statsFps = 0;
    int _statsRttMs = 0;
    int _statsKbps = 0;
    int _statsFrameWidth = 0;
    int _statsFrameHeight = 0;
    std::int64_t _lastBytesReceived = 0;
    std::optional<QDateTime> _lastStatsAt;
    QTimer _statsTimer;

    std::uint64_t _generation = 0;
    // The running tear-down and the callers waiting for it.
    bool _ending = false;
    bool _keepError = false;
    // The error the running tear-down cleared: a caller that joins it asking to keep the
    // error gets it back (the tear-down clears it before its first wait).
    std::optional<QString> _clearedError;
    // Host: the session reached the host start, so the machine's pointer, input and display
    // need restoring at its end.
    bool _hostStarted = false;
    std::vector<BoolCompleter*> _endWaiters;

    // Auto-reconnect credentials (armed when a host accepts this client).
    std::optional<QString> _reconnectPassword;
    std::optional<QString> _reconnectPeerId;
    std::optional<QString> _reconnectSavedPassword;
    std::optional<QString> _reconnectPeerName;
    bool _autoReconnectArmed = false;
    int _seamlessAttempts = 0;

    QTimer _handshakeTimer;
    QString _handshakeText;
    std::uint64_t _handshakeGeneration = 0;

    // Last, so they go first: their hooks point into this manager.
    std::unique_ptr<HostCaptureController> _hostCapture;
    std::unique_ptr<HostInputController> _hostInput;

    friend class SessionControlHandlers;
};

}  // namespace pellora

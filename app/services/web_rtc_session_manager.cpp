/*
 * Runs one remote desktop session at a time, as host or as client, around a replaceable
 * SessionAttempt. Signaling envelopes enter through _dispatch(): a connect request may open a host
 * attempt, and other messages go to the current attempt's handshake. connectToDesk() opens client
 * attempts. The renderer, audio, capture, input and reconnect data belong to the manager, so they
 * carry over from one attempt to the next. Coroutines here can be overtaken while they wait, so
 * after a wait they check that the manager still exists and, where it matters, that the attempt or
 * generation is still theirs.
 */
#include "services/web_rtc_session_manager.h"

#include <QCoroTimer>

#include "core/app_settings.h"
#include "core/detached_task.h"
#include "core/utf8.h"
#include "host_bridge/host_bridge.h"
#include "protocol/device_id.h"
#include "protocol/random_hex.h"
#include "protocol/signaling_messages.h"
#include "protocol/unattended_crypto.h"
#include "services/file_transfer_service.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/network_change_watcher.h"
#include "services/peer_link.h"
#include "services/session_attempt.h"
#include "services/session_audio.h"
#include "services/session_binding.h"
#include "services/session_channels.h"
#include "services/session_handshake.h"
#include "services/session_log.h"
#include "services/session_texts.h"
#include "services/signaling_service.h"
#include "webrtc/peer_connection.h"
#include "webrtc/video_renderer.h"

namespace pellora {

namespace {

QString normalizedId(const QString& id) {
    return fromUtf8(normalizeDeviceId(toUtf8(id)));
}

QString formattedId(const QString& id) {
    return fromUtf8(formatDeviceId(toUtf8(id)));
}

// The longest session ID a request may carry.
constexpr qsizetype kMaxSessionIdLength = 128;

// What the file transfer service gets once the manager is gone.
QCoro::Task<bool> noControlChannel(std::string) {
    co_return false;
}
QCoro::Task<bool> noBinaryChannel(QByteArray) {
    co_return false;
}
QCoro::Task<std::optional<QString>> nothingToDrain() {
    co_return std::nullopt;
}

// The session's capture source and how its video follows the link; on Wayland the portal's
// grant is kept in the settings' secret store, so a restarted host casts without the portal
// asking again where it can.
HostCaptureOptions hostCaptureOptions(const SessionTiming& timing, AppSettings& settings) {
    HostCaptureOptions options = HostCaptureOptions::forThisSession();
    options.adaptation.tuning = timing.videoRate;
    options.adaptation.sampleInterval = timing.videoRateSample;
    options.adaptation.followLink = timing.videoFollowsLink;
    // Both closures hold the settings by reference, so the settings must outlive the capture
    // controller that receives these options.
    options.loadGrant = [&settings] { return settings.screenCastGrant(); };
    options.saveGrant = [&settings](QString token) {
        return settings.setScreenCastGrant(std::move(token));
    };
    return options;
}

}  // namespace

// The capture and input controllers receive this object as their host view while it is still being
// built, so a view method they call that early can meet a member that is not set yet. The signal
// connections and callbacks below are made in the body, when the members exist. The file transfer
// service, settings and signaling service are held by reference and must outlive the manager.
WebRtcSessionManager::WebRtcSessionManager(FileTransferService& fileTransfer, AppSettings& settings,
                                           SignalingService& signaling, SessionTiming timing,
                                           QObject* parent)
    : QObject(parent),
      _fileTransfer(fileTransfer),
      _settings(settings),
      _signaling(signaling),
      _timing(timing),
      _signInLockout(settings),
      _quality(settings.qualityPreset()),
      _showRemoteCursor(settings.showRemoteCursor()),
      _renderer(std::make_unique<webrtc::VideoRenderer>()),
      _audio(std::make_unique<SessionAudio>()),
      _hostCapture(std::make_unique<HostCaptureController>(static_cast<HostSessionView&>(*this),
                                                           hostCaptureOptions(timing, settings))),
      _hostInput(std::make_unique<HostInputController>(static_cast<HostSessionView&>(*this))),
      _networkWatcher(std::make_unique<NetworkChangeWatcher>()) {
    // The parts' changes are passed on as the manager's own signal, so a view that reads their
    // values through the getters here has one signal to watch.
    QObject::connect(_audio.get(), &SessionAudio::changed, this, &WebRtcSessionManager::changed);
    QObject::connect(&_hostCapture->videoAdaptation(), &HostVideoAdaptation::changed, this,
                     &WebRtcSessionManager::changed);
    QObject::connect(&_signInLockout, &SignInLockout::changed, this,
                     &WebRtcSessionManager::changed);
    QObject::connect(
        &_signaling, &SignalingService::messages, this, [this](const SignalingEnvelope& envelope) {
            // Handlers that wait let the next message start: each attempt's
            // handlers stop once it is retired.
            startDetached(_dispatch(envelope),
                          QStringLiteral("signaling message ") + fromUtf8(envelope.type));
        });
    _fileTransfer.setSendControl(
        [this](std::string text) { return sendControlMessage(std::move(text)); });
    // With no attempt there is no buffer to drain, so the caller gets a task that is already
    // finished instead of waiting for a channel. The lambda hands on another coroutine's task and
    // is not a coroutine itself; as one, it would read its captures from the lambda object after
    // each wait, and the destructor replaces that object.
    _fileTransfer.setWaitForBufferLow([this]() -> QCoro::Task<std::optional<QString>> {
        if (!_attempt) return nothingToDrain();
        return _attempt->channels().waitForControlBufferLow();
    });
    _fileTransfer.setSendBinary([this](QByteArray bytes) -> QCoro::Task<bool> {
        if (!_attempt) return noBinaryChannel(std::move(bytes));
        return _attempt->channels().sendControlBinary(std::move(bytes));
    });
    // A wake from sleep counts as the application coming back. The listener outlives a
    // manager that goes first, hence the guard.
    QPointer<WebRtcSessionManager> self(this);
    HostBridge::setSystemResumeListener([self] {
        if (self) self->onAppResumed();
    });
    QObject::connect(_networkWatcher.get(), &NetworkChangeWatcher::addressesChanged, this,
                     [this](bool addressLost) {
                         // The signaling socket may be bound to the address that went: a new
                         // one is made at once rather than after its keep-alive fails.
                         if (addressLost) _signaling.reconnectNow();
                         if (_attempt && !_attempt->retired()) {
                             _attempt->link().onNetworkChanged(addressLost);
                         }
                     });
}

WebRtcSessionManager::~WebRtcSessionManager() {
    // The service outlives the manager and its callbacks capture this, so they are replaced before
    // anything is torn down. The attempt goes next, by hand, while the renderer, capture and input
    // it was given through _services() still exist.
    _fileTransfer.setSendControl(noControlChannel);
    _fileTransfer.setWaitForBufferLow(nothingToDrain);
    _fileTransfer.setSendBinary(noBinaryChannel);
    // The attempt closes its peer connection and an open password prompt (whose waiting step
    // then stops).
    _attempt.reset();
}

// Hands an attempt the parts it works with. The renderer, capture, input and lockout are the
// manager's own, so a new attempt meets the same ones, and the lockout's state is not reset by
// starting another session.
SessionServices WebRtcSessionManager::_services() {
    return SessionServices{
        .settings = _settings,
        .signaling = _signaling,
        .fileTransfer = _fileTransfer,
        .timing = _timing,
        .lockout = _signInLockout.rules(),
        .renderer = *_renderer,
        .hostCapture = *_hostCapture,
        .hostInput = *_hostInput,
        .clipboard = _clipboard,
    };
}

// Replaces whatever _attempt holds, and the new object is built before the old one is destroyed.
// Both callers therefore check first that there is no attempt. The returned reference is good
// until _attempt is next replaced or reset, so it must not be used after a wait.
SessionAttempt& WebRtcSessionManager::_beginAttempt(SessionRole role, QString sessionId,
                                                    QString peerId, QString peerName) {
    _attempt = std::make_unique<SessionAttempt>(role, std::move(sessionId), std::move(peerId),
                                                std::move(peerName), _services(),
                                                static_cast<SessionOwner&>(*this));
    _audio->bindAttempt(*_attempt);
    return *_attempt;
}

// ---- State ----------------------------------------------------------------------------------

SessionRole WebRtcSessionManager::role() const {
    return _attempt ? _attempt->role() : SessionRole::none;
}

SessionPhase WebRtcSessionManager::phase() const {
    return _attempt ? _attempt->phase() : SessionPhase::idle;
}

std::optional<QString> WebRtcSessionManager::sessionId() const {
    return _attempt ? std::optional(_attempt->sessionId()) : std::nullopt;
}

std::optional<QString> WebRtcSessionManager::peerId() const {
    return _attempt ? std::optional(_attempt->peerId()) : std::nullopt;
}

std::optional<QString> WebRtcSessionManager::peerName() const {
    return _attempt ? std::optional(_attempt->peerName()) : std::nullopt;
}

std::optional<QString> WebRtcSessionManager::peerPlatform() const {
    return _attempt ? _attempt->peerPlatform() : std::nullopt;
}

std::optional<IncomingConnectionRequest> WebRtcSessionManager::pendingRequest() const {
    return _attempt ? _attempt->pendingRequest() : std::nullopt;
}

QVariantMap WebRtcSessionManager::pendingRequestForView() const {
    const auto request = pendingRequest();
    return request ? request->toVariantMap() : QVariantMap();
}

bool WebRtcSessionManager::awaitingPassword() const {
    return _attempt && _attempt->handshake().awaitingPassword();
}

bool WebRtcSessionManager::linkUp() const {
    return _attempt && _attempt->link().up();
}

bool WebRtcSessionManager::peerAllowsControl() const {
    // With no attempt the answer is yes, unlike the other flags here: control counts as allowed
    // until a peer says otherwise.
    return !_attempt || _attempt->peerAllowsControl();
}

QString WebRtcSessionManager::linkCode() const {
    // There is a code to show in the unkeyed state alone; in the other states, and without an
    // attempt, the text is empty.
    if (!_attempt || _attempt->binding().state() != SessionBinding::State::unkeyed) return {};
    return _attempt->binding().shortCode();
}

bool WebRtcSessionManager::linkVerified() const {
    return _attempt && _attempt->binding().state() == SessionBinding::State::verified;
}

bool WebRtcSessionManager::clientVerified() const {
    return _attempt && _attempt->binding().settled();
}

int WebRtcSessionManager::passwordAttemptsLeft() const {
    // -1 means that there is no attempt, which keeps it apart from a count of 0.
    return _attempt ? _attempt->handshake().passwordAttemptsLeft() : -1;
}

std::optional<QDateTime> WebRtcSessionManager::connectedAt() const {
    return _attempt ? _attempt->connectedAt() : std::nullopt;
}

int WebRtcSessionManager::statsFps() const {
    return _attempt ? _attempt->link().fps() : 0;
}

int WebRtcSessionManager::statsRttMs() const {
    return _attempt ? _attempt->link().rttMs() : 0;
}

int WebRtcSessionManager::statsKbps() const {
    return _attempt ? _attempt->link().kbps() : 0;
}

int WebRtcSessionManager::videoAdaptingKbps() const {
    // A host reads its own adaptation, a client what the host reported. 0 means not adapting, so a
    // host that is adapting reports at least 1: a limit of 800 bit/s divides down to 0 and is
    // raised to 1, while 2,500,000 bit/s gives 2500.
    if (role() == SessionRole::host) {
        const HostVideoAdaptation& adaptation = _hostCapture->videoAdaptation();
        return adaptation.adapting() ? std::max(1, adaptation.limits().bitrate / 1000) : 0;
    }
    return _attempt ? _attempt->hostVideoAdaptingKbps() : 0;
}

int WebRtcSessionManager::videoTargetKbps() const {
    return role() == SessionRole::host ? _hostCapture->videoAdaptation().limits().bitrate / 1000
                                       : 0;
}

int WebRtcSessionManager::videoSentKbps() const {
    return role() == SessionRole::host ? _hostCapture->videoAdaptation().sentKbps() : 0;
}

int WebRtcSessionManager::videoKeyFrameRequests() const {
    return role() == SessionRole::host
               ? static_cast<int>(_hostCapture->videoAdaptation().keyFrameRequests())
               : 0;
}

int WebRtcSessionManager::videoKeyFrames() const {
    return role() == SessionRole::host
               ? static_cast<int>(_hostCapture->videoAdaptation().keyFramesMade())
               : 0;
}

int WebRtcSessionManager::videoPacketsResent() const {
    return role() == SessionRole::host
               ? static_cast<int>(_hostCapture->videoAdaptation().packetsResent())
               : 0;
}

int WebRtcSessionManager::statsFrameWidth() const {
    return _attempt ? _attempt->link().frameWidth() : 0;
}

int WebRtcSessionManager::statsFrameHeight() const {
    return _attempt ? _attempt->link().frameHeight() : 0;
}

webrtc::PeerConnection* WebRtcSessionManager::peerConnection() const {
    return _attempt ? _attempt->link().connection() : nullptr;
}

const std::vector<RemoteMonitorInfo>& WebRtcSessionManager::monitors() const {
    // The reference points into the list that belongs to the current role. A caller that needs the
    // monitors beyond a change of role or of the list must copy them.
    return role() == SessionRole::host ? _hostCapture->monitors() : _monitors;
}

int WebRtcSessionManager::hostMonitorIndex() const {
    return role() == SessionRole::host ? _hostCapture->hostMonitorIndex() : _monitorIndex;
}

bool WebRtcSessionManager::hostShowCursor() const {
    return _hostCapture->hostShowCursor();
}

bool WebRtcSessionManager::hostAllowControl() const {
    // Asked by the capture part while the input part is being built.
    return !_hostInput || _hostInput->hostAllowControl();
}

bool WebRtcSessionManager::hostAllowFileTransfer() const {
    return _hostInput->hostAllowFileTransfer();
}

void WebRtcSessionManager::toggleMuteAudio() {
    _audio->toggleMute();
}

bool WebRtcSessionManager::audioMuted() const {
    return _audio->muted();
}

void WebRtcSessionManager::unlockAudio() {
    _audio->unlock();
}

qint64 WebRtcSessionManager::audioPacketsReceived() const {
    return static_cast<qint64>(_audio->packetsReceived());
}

qint64 WebRtcSessionManager::audioPacketsSent() const {
    return static_cast<qint64>(_audio->packetsSent());
}

bool WebRtcSessionManager::hostAudioMuted() const {
    return _attempt && _attempt->hostAudioMuted();
}

std::optional<QualityPreset> WebRtcSessionManager::requestedQuality() const {
    return _attempt ? _attempt->requestedQuality() : std::nullopt;
}

bool WebRtcSessionManager::requestedShowCursor() const {
    return _attempt && _attempt->requestedShowCursor();
}

// ---- HostSessionView ------------------------------------------------------------------------

void WebRtcSessionManager::recaptureCurrentDisplay() {
    startDetached(_hostCapture->recaptureHost(_hostCapture->hostMonitorIndex()),
                  QStringLiteral("recapture"));
}

void WebRtcSessionManager::sendControlText(std::string text) {
    // Text sent while there is no attempt is dropped, not queued for the next one.
    if (_attempt) _attempt->channels().sendControlDetached(std::move(text));
}

void WebRtcSessionManager::setFileTransferAllowed(bool allowed) {
    _fileTransfer.setEnabled(allowed);
}

void WebRtcSessionManager::inputArrived() {
    _fileTransfer.noteInput();
}

// ---- Signaling ------------------------------------------------------------------------------

QCoro::Task<> WebRtcSessionManager::_dispatch(SignalingEnvelope envelope) {
    // The envelope is taken by value because the signal's reference may be gone by the time a
    // waiting handler goes on. A connect request is the one message that makes sense without an
    // attempt; others that arrive then, such as late ones for an ended session, are dropped.
    if (envelope.type == signaling_type::kConnectRequest) {
        co_await _handleConnectRequest(std::move(envelope));
    } else if (_attempt) {
        co_await _attempt->handshake().dispatch(std::move(envelope));
    }
}

QCoro::Task<> WebRtcSessionManager::_handleConnectRequest(SignalingEnvelope envelope) {
    // Without a sender and a session ID there is nothing to address an answer to, so the request
    // is dropped in silence, as is one with an unusable session ID. The steps after that either
    // make room by ending the present session, answer busy, or open a host attempt.
    if (!envelope.fromId || !envelope.sessionId) co_return;
    const QString sessionId = fromUtf8(*envelope.sessionId);
    const QString fromId = fromUtf8(*envelope.fromId);
    // 128 characters pass and 129 do not.
    if (sessionId.isEmpty() || sessionId.size() > kMaxSessionIdLength) co_return;

    std::optional<QString> lostSessionTicket;
    if (_mayReplaceLostSession(envelope, fromId)) {
        // The client of a session whose link is down asks again: the lost session gives way
        // (the client has left it), and the machine keeps the state the new one sets again.
        qCInfo(lcSession, "Pellora: %s asks again while its session's link is down",
               qUtf8Printable(fromId));
        // Read before endSession(), because the ticket belongs to the attempt that is about to go.
        // It is handed to the new attempt's handshake at the end.
        lostSessionTicket = _attempt->resumeTicket();
        QPointer<WebRtcSessionManager> self(this);
        QCoro::Task<> ending = endSession({.notifyPeer = false, .keepHostMachineState = true});
        co_await std::move(ending);
        if (!self) co_return;
        // The lost session's connection and capture go on the next turns of the event loop;
        // the new session's capture starts after them, as it does after any session's end.
        co_await QCoro::sleepFor(kLostSessionSettle);
        if (!self) co_return;
    }
    // Looked at again from scratch after the waits above, since a different attempt may hold the
    // place by now.
    if (_mayReplaceUnansweredChallenge(fromId)) {
        qCInfo(lcSession,
               "Pellora: a desk that signed in before asks; the unanswered challenge "
               "gives way");
        QPointer<WebRtcSessionManager> self(this);
        // This peer is told, unlike that of a lost session: it may still be showing a password
        // prompt for the session that ends here.
        QCoro::Task<> ending = endSession({.notifyPeer = true});
        co_await std::move(ending);
        if (!self) co_return;
    }
    // Comes after both replacements, which clear the way when they apply, and after their waits,
    // during which another request or connectToDesk() may have taken the place. A session that is
    // still ending counts as busy too.
    if (_attempt || _ending) {
        // Answered under the request's own session ID; the running session is not touched.
        _signaling.sendRelay(sessionId, fromId, fromUtf8(signaling_type::kSessionRejected),
                             sessionRejectedPayload(kReasonBusy, kRejectBusy));
        co_return;
    }

    // Tells a connectToDesk() that is waiting for its renderer that it has been overtaken.
    ++_generation;
    // An empty name is treated like a missing one, so the user sees the formatted ID rather than a
    // blank.
    const QString name = envelope.name && !envelope.name->empty()
                             ? fromUtf8(*envelope.name)
                             : fromUtf8(formatDeviceId(*envelope.fromId));
    SessionAttempt& attempt = _beginAttempt(SessionRole::host, sessionId, fromId, name);
    co_await attempt.handshake().onConnectRequest(std::move(envelope),
                                                  std::move(lostSessionTicket));
}

// Decides whether a request may end the session this host is in. The session must be connected and
// the request must come from the same peer; beyond that, what is asked of the request depends on
// whether the link is up. On false the session stays and, unless the other replacement rule
// applies, the sender is told that the host is busy.
bool WebRtcSessionManager::_mayReplaceLostSession(const SignalingEnvelope& request,
                                                  const QString& fromId) const {
    if (_ending || !_attempt || _attempt->retired() || _attempt->role() != SessionRole::host ||
        _attempt->phase() != SessionPhase::connected || _attempt->peerId() != fromId) {
        return false;
    }
    const std::optional<std::string> ticket = request.payloadString(kResumeTicketField);
    if (_attempt->link().up()) {
        // The link still looks up from here, but its client says it lost it (its address
        // went away, and this side has not noticed the silence yet). Only this session's own
        // ticket, which went to the client over the encrypted link, may end it.
        const std::optional<QString>& own = _attempt->resumeTicket();
        // Without a ticket on both sides the running session stays. The comparison takes the same
        // time wherever the first difference is, so its timing does not tell how much of a guess
        // was right.
        return own && ticket && constantTimeEquals(toUtf8(*own), *ticket);
    }
    // Link down: only a request that will prove itself, with the lost session's ticket or the
    // unattended password (the host challenges every request while unattended access is on).
    const bool unattended = _settings.unattendedEnabled() && _settings.hasUnattendedPassword() &&
                            request.payloadFlag("hasPassword");
    return ticket.has_value() || unattended;
}

// Lets a desk that the lockout rules trust take the place of one they do not, as long as the
// latter is still at the password step. Without this, an unknown desk could keep the host busy by
// leaving its challenge open. Between two trusted desks the first keeps its place, and so does a
// session past authentication; a second request from the same peer does not count.
bool WebRtcSessionManager::_mayReplaceUnansweredChallenge(const QString& fromId) const {
    if (_ending || !_attempt || _attempt->retired() || _attempt->role() != SessionRole::host ||
        _attempt->phase() != SessionPhase::authenticating || _attempt->peerId() == fromId) {
        return false;
    }
    return lockout().isTrusted(toUtf8(fromId)) && !lockout().isTrusted(toUtf8(_attempt->peerId()));
}

// ---- Client: connectToDesk ------------------------------------------------------------------

QCoro::Task<> WebRtcSessionManager::connectToDesk(std::optional<QString> name, QString deskId,
                                                  std::optional<QString> password,
                                                  bool isAutoReconnect) {
    // The refusals and the wait for signaling come before endSession(), so a blank ID, the user's
    // own ID or an unreachable server leaves a running session as it is.
    const QString id = normalizedId(deskId);
    if (id.isEmpty()) co_return;
    // Checked ahead of the general test below, so this state gets its own message and no attempt
    // to connect.
    if (_signaling.state() == SignalingState::replaced) {
        _lastError = session_text::kOpenElsewhere;
        Q_EMIT changed();
        co_return;
    }
    // Both sides are normalized, so the way an ID is written does not hide that it is this desk's
    // own.
    if (id == normalizedId(_settings.deviceId())) {
        _lastError = session_text::kOwnId;
        Q_EMIT changed();
        co_return;
    }
    QPointer<WebRtcSessionManager> self(this);
    if (_signaling.state() != SignalingState::connected) {
        const bool ready = co_await _signaling.ensureConnected();
        if (!self) co_return;
        if (!ready) {
            _lastError = session_text::kSignalingNotReady;
            Q_EMIT changed();
            co_return;
        }
    }

    // Kept across endSession() and put back for an automatic try, so that kMaxSeamlessReconnects
    // limits a whole run of tries. With 2 tries made, the next automatic one still sees 2, while a
    // connection the user makes starts again at 0.
    const int seamlessAttempts = _seamlessAttempts;
    // An automatic reconnect ends the old session without telling the host. The host then still
    // has it when the new request arrives, and can replace it through _mayReplaceLostSession()
    // with its machine state kept.
    co_await endSession({.notifyPeer = !isAutoReconnect,
                         .keepError = false,
                         .preserveAutoReconnect = isAutoReconnect});
    if (!self) co_return;
    _seamlessAttempts = isAutoReconnect ? seamlessAttempts : 0;
    // Set after endSession(), and also when there is no password, so that none is left over from
    // another desk. armAutoReconnect() later prefers it to the saved one.
    _reconnectPassword = password;
    // A connection the user makes starts with sound; one the system makes keeps the mute.
    if (!isAutoReconnect) _audio->startClientConnection();
    // A ticket is good for one request.
    std::optional<QString> resumeTicket =
        isAutoReconnect ? std::exchange(_reconnectTicket, std::nullopt) : std::nullopt;

    // Marks this call as the latest one. If it takes 7 and a connect request or a second
    // connectToDesk() raises the counter to 8 during the wait, the check below sees the difference
    // and stops before an attempt is made.
    const std::uint64_t generation = ++_generation;
    co_await initRenderer();
    // Another attempt began or ended meanwhile: this one gives way.
    if (!self || _generation != generation || _attempt) co_return;
    // Read anew for each client attempt, so a preference changed since the last session takes
    // effect and a choice made during that session does not linger.
    _quality = _settings.qualityPreset();
    _showRemoteCursor = _settings.showRemoteCursor();
    _statusText = session_text::connectingTo(formattedId(id));
    _lastError.reset();
    // The client names the session; the host takes the ID over from the request and answers under
    // it.
    SessionAttempt& attempt = _beginAttempt(SessionRole::client, fromUtf8(generateRandomHex(16)),
                                            id, name.value_or(formattedId(id)));
    attempt.handshake().sendRequest(password, std::move(resumeTicket));
}

QCoro::Task<> WebRtcSessionManager::retryAfterWrongPassword(QString peerId,
                                                            std::optional<QString> peerName,
                                                            bool forgetSavedPassword,
                                                            int attemptsLeft) {
    QPointer<WebRtcSessionManager> self(this);
    // Forgotten before anything reconnects, since armAutoReconnect() and
    // forceReconnectCurrentSession() fall back on the saved password and would offer the wrong one
    // again.
    if (forgetSavedPassword) {
        co_await _settings.clearSavedPassword(peerId);
        if (!self) co_return;
    }
    // Ended here without a notice, because connectToDesk() would send one for a session that is
    // still there.
    co_await endSession({.notifyPeer = false});
    if (!self) co_return;
    // No password: the host's next challenge opens the prompt.
    co_await connectToDesk(peerName, peerId);
    // connectToDesk() can return without an attempt, for instance when signaling is not ready; the
    // error it set then stands. The texts below have to come after it, as it clears the last error
    // and writes its own status.
    if (!self || !_attempt || _attempt->role() != SessionRole::client) co_return;
    _statusText = session_text::kWrongPasswordRetry;
    _lastError = session_text::kInvalidPassword;
    _attempt->handshake().setPasswordAttemptsLeft(attemptsLeft);
    Q_EMIT changed();
}

void WebRtcSessionManager::submitPassword(std::optional<QString> password, bool remember) {
    if (_attempt) _attempt->handshake().submitPassword(std::move(password), remember);
}

// ---- Host: approval -------------------------------------------------------------------------

bool WebRtcSessionManager::_isCurrentRequest(const IncomingConnectionRequest& request) const {
    // The request is a copy that a view may have held for a while. By the time the user answers,
    // its session may have ended or given way to another, so session ID, sender, role and phase
    // must still match. The phase check also makes a second click harmless once the first has
    // moved the session on.
    if (!_attempt || _attempt->retired()) return false;
    const std::optional<IncomingConnectionRequest>& pending = _attempt->pendingRequest();
    return pending && pending->sessionId == request.sessionId &&
           pending->fromId == request.fromId && _attempt->role() == SessionRole::host &&
           _attempt->phase() == SessionPhase::waitingApproval;
}

QCoro::Task<> WebRtcSessionManager::acceptIncomingRequest(IncomingConnectionRequest request) {
    if (!_isCurrentRequest(request)) co_return;
    co_await _attempt->handshake().accept();
}

QCoro::Task<> WebRtcSessionManager::rejectIncomingRequest(IncomingConnectionRequest request) {
    if (!_isCurrentRequest(request)) co_return;
    co_await _attempt->handshake().reject();
}

// ---- Renderer, errors -----------------------------------------------------------------------

QCoro::Task<> WebRtcSessionManager::initRenderer() {
    // Frames are handed to whatever sink the session screen gives the renderer; there is no
    // device to open, so it is ready at once.
    if (!_rendererReady && !_rendererFailed) _rendererReady = true;
    co_return;
}

void WebRtcSessionManager::clearError() {
    if (!_lastError) return;
    _lastError.reset();
    Q_EMIT changed();
}

// ---- QML conveniences -----------------------------------------------------------------------

void WebRtcSessionManager::acceptPendingRequest() {
    if (const auto request = pendingRequest()) {
        // The request is copied into the coroutine, which may run on after this function and its
        // local copy are gone.
        startDetached(acceptIncomingRequest(*request), QStringLiteral("accept request"));
    }
}

void WebRtcSessionManager::rejectPendingRequest() {
    if (const auto request = pendingRequest()) {
        startDetached(rejectIncomingRequest(*request), QStringLiteral("reject request"));
    }
}

void WebRtcSessionManager::submitPasswordText(const QString& password, bool remember) {
    submitPassword(password, remember);
}

void WebRtcSessionManager::cancelPasswordPrompt() {
    // No value at all means that the prompt was cancelled; an empty string would be a password the
    // user submitted.
    submitPassword(std::nullopt);
}

void WebRtcSessionManager::endSessionByUser() {
    startDetached(endSession(), QStringLiteral("end session"));
}

// ---- Revival after sleep or background ------------------------------------------------------

void WebRtcSessionManager::onAppResumed() {
    // Resumed and shown arrive together; one run answers both.
    const auto now = std::chrono::steady_clock::now();
    // Measured from the last run that went ahead, not from the last call, so a steady stream of
    // calls cannot put the next run off for good.
    if (_lastResumeAt && now - *_lastResumeAt < _timing.resumeDebounce) return;
    _lastResumeAt = now;

    // Signaling is revived whatever the role, since a waiting host needs it to be reached. The
    // link probe is for a connected client; past this check _attempt is known to exist, because
    // phase() would otherwise be idle.
    _signaling.onAppResumed();
    if (role() != SessionRole::client || phase() != SessionPhase::connected) return;
    _attempt->link().probeAfterResume();
}

QCoro::Task<> WebRtcSessionManager::forceReconnectCurrentSession() {
    if (role() != SessionRole::client) co_return;
    QPointer<WebRtcSessionManager> self(this);
    // The user asked: a fresh signaling link rather than waiting out its back-off.
    _signaling.reconnectNow();
    QCoro::Task<bool> ensuring = _signaling.ensureConnected();
    const bool ready = co_await std::move(ensuring);
    if (!self || !ready) co_return;
    // Ended while signaling came back (the user pressed "End", the host said "session_end"):
    // there is nothing left to reconnect.
    if (role() != SessionRole::client) co_return;

    const auto firstNonEmpty = [](const std::optional<QString>& first,
                                  const std::optional<QString>& second) {
        if (first && !first->isEmpty()) return first;
        if (second && !second->isEmpty()) return second;
        return std::optional<QString>();
    };
    // The armed peer comes before the current attempt's, and an empty string counts as missing. ID
    // and name are both copied before connectToDesk(), which ends the attempt they may come from.
    const std::optional<QString> deskId = firstNonEmpty(_reconnectPeerId, peerId());
    if (!deskId) co_return;
    // The password kept for reconnecting wins over the saved desk's. With neither, the request
    // goes out without one and the resume ticket, if there is one, has to do.
    std::optional<QString> password = _reconnectSavedPassword;
    if (!password) {
        if (const auto desk = _settings.findSavedDesk(*deskId)) password = desk->savedPassword;
    }
    const std::optional<QString> name = firstNonEmpty(_reconnectPeerName, peerName());

    // A reconnect the user asks for gives the automatic ones their full number of tries back. It
    // still runs as an automatic one, which keeps the mute, uses the ticket and sends the host no
    // end notice.
    _seamlessAttempts = 0;
    QCoro::Task<> connecting = connectToDesk(name, *deskId, password, true);
    co_await std::move(connecting);
}

// ---- Automatic reconnection -----------------------------------------------------------------

void WebRtcSessionManager::armAutoReconnect(const QString& peerId,
                                            const std::optional<QString>& peerName) {
    // Copies what a reconnect needs into the manager, as the attempt will be gone by then. The
    // password this connection was made with goes before the saved one, which may be absent or
    // different.
    _reconnectPeerId = peerId;
    _reconnectPeerName = peerName;
    if (_reconnectPassword) {
        _reconnectSavedPassword = _reconnectPassword;
    } else {
        const auto desk = _settings.findSavedDesk(peerId);
        _reconnectSavedPassword = desk ? desk->savedPassword : std::nullopt;
    }
    _autoReconnectArmed = true;
}

// Besides forgetting the passwords and the ticket, this stops a reconnectSeamlessly() that is
// waiting for signaling: it checks the armed flag again when it wakes.
void WebRtcSessionManager::clearAutoReconnect() {
    _reconnectPassword.reset();
    _reconnectPeerId.reset();
    _reconnectSavedPassword.reset();
    _reconnectPeerName.reset();
    _reconnectTicket.reset();
    _autoReconnectArmed = false;
    _seamlessAttempts = 0;
}

void WebRtcSessionManager::keepResumeTicket(const QString& ticket) {
    // A malformed ticket leaves the one already held in place; a well-formed one replaces it, so
    // the latest is used.
    const bool wellFormed = isLowerHex(toUtf8(ticket), kResumeTicketHexLength);
    if (!wellFormed) {
        qCInfo(lcSession, "Pellora: ignoring a malformed resume ticket");
        return;
    }
    _reconnectTicket = ticket;
}

bool WebRtcSessionManager::canReconnectSeamlessly() const {
    // A password or a ticket is required because nobody may be at either end to type or approve.
    // An empty password counts as none. Once _seamlessAttempts equals kMaxSeamlessReconnects the
    // answer is no.
    const bool hasPassword = _reconnectSavedPassword && !_reconnectSavedPassword->isEmpty();
    return _autoReconnectArmed && _reconnectPeerId && !_reconnectPeerId->isEmpty() &&
           (hasPassword || _reconnectTicket) && _seamlessAttempts < kMaxSeamlessReconnects;
}

QCoro::Task<bool> WebRtcSessionManager::reconnectSeamlessly() {
    if (!canReconnectSeamlessly()) co_return false;
    QPointer<WebRtcSessionManager> self(this);
    // Counted before anything can fail: a reconnect that cannot reach the server was tried.
    ++_seamlessAttempts;
    QCoro::Task<bool> ensuring = _signaling.ensureConnected();
    const bool ready = co_await std::move(ensuring);
    // Checked again after the wait, during which clearAutoReconnect() may have run; the peer ID
    // read below would then be empty.
    if (!self || !ready || !_autoReconnectArmed || !_reconnectPeerId) co_return false;
    qCInfo(lcSession, "Pellora: link not restored; asking %s for a new session",
           qUtf8Printable(*_reconnectPeerId));
    const QString deskId = *_reconnectPeerId;
    QCoro::Task<> connecting =
        connectToDesk(_reconnectPeerName, deskId, _reconnectSavedPassword, true);
    co_await std::move(connecting);
    // True says that a reconnect was set going, not that a session is up: connectToDesk() reports
    // no result and may have given way or set an error.
    co_return true;
}

}  // namespace pellora

#include "services/web_rtc_session_manager.h"

#include "core/app_settings.h"
#include "host_bridge/host_bridge.h"
#include "protocol/device_id.h"
#include "protocol/random_hex.h"
#include "protocol/signaling_messages.h"
#include "services/file_transfer_service.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/session_log.h"
#include "services/session_password_prompt.h"
#include "services/session_texts.h"
#include "services/signaling_service.h"
#include "webrtc/peer_connection.h"
#include "webrtc/video_renderer.h"

namespace pellora {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString normalizedId(const QString& id) {
    return qs(normalizeDeviceId(id.toStdString()));
}

QString formattedId(const QString& id) {
    return qs(formatDeviceId(id.toStdString()));
}

QCoro::Task<> runGuarded(QCoro::Task<> task, QString what) {
    try {
        co_await task;
    } catch (const std::exception& error) {
        qCWarning(lcSession, "Pellora: %s failed: %s", qUtf8Printable(what), error.what());
    }
}

QCoro::Task<> requestScreenPermission() {
    co_await HostBridge::requestScreenCapturePermission();
}

// What the file transfer service gets once the manager is gone.
QCoro::Task<bool> noControlChannel(std::string) {
    co_return false;
}
QCoro::Task<std::optional<QString>> nothingToDrain() {
    co_return std::nullopt;
}

}  // namespace

WebRtcSessionManager::WebRtcSessionManager(FileTransferService& fileTransfer, AppSettings& settings,
                                           SignalingService& signaling, SessionTiming timing,
                                           QObject* parent)
    : QObject(parent),
      _fileTransfer(fileTransfer),
      _settings(settings),
      _signaling(signaling),
      _timing(timing),
      _quality(settings.qualityPreset()),
      _showRemoteCursor(settings.showRemoteCursor()),
      _renderer(std::make_unique<webrtc::VideoRenderer>()) {
    QObject::connect(&_signaling, &SignalingService::messages, this,
                     &WebRtcSessionManager::_onSignalingMessage);
    _fileTransfer.setSendControl(
        [this](std::string text) { return sendControlMessage(std::move(text)); });
    _fileTransfer.setWaitForBufferLow([this] { return _waitForControlBufferLow(); });
    QObject::connect(&_statsTimer, &QTimer::timeout, this,
                     [this] { _detach(_sampleStats(), "statistics sample"); });
    _createHostParts();
    _handshakeTimer.setSingleShot(true);
    QObject::connect(&_handshakeTimer, &QTimer::timeout, this, [this] {
        _detach(_onHandshakeTimeout(_handshakeText, _handshakeGeneration), "handshake time-out");
    });

    _resumeProbeTimer.setSingleShot(true);
    QObject::connect(&_resumeProbeTimer, &QTimer::timeout, this,
                     [this] { _onResumeProbeTimeout(_resumeProbeGeneration); });
    _iceRestartTimer.setSingleShot(true);
    QObject::connect(&_iceRestartTimer, &QTimer::timeout, this,
                     [this] { _detach(_attemptIceRestart(_iceRestartGeneration), "ICE restart"); });
    QObject::connect(&_signaling, &SignalingService::changed, this,
                     &WebRtcSessionManager::_onSignalingChanged);
    // A wake from sleep counts as the application coming back. The listener outlives a
    // manager that goes first, hence the guard.
    QPointer<WebRtcSessionManager> self(this);
    HostBridge::setSystemResumeListener([self] {
        if (self) self->onAppResumed();
    });
}

WebRtcSessionManager::~WebRtcSessionManager() {
    _fileTransfer.setSendControl(noControlChannel);
    _fileTransfer.setWaitForBufferLow(nothingToDrain);
    if (_peerConnection) _peerConnection->close();
    // The waiting challenge handler resumes later, finds the manager gone and stops.
    if (_passwordPrompt) std::exchange(_passwordPrompt, nullptr)->complete(std::nullopt);
}

QVariantMap WebRtcSessionManager::pendingRequestForView() const {
    return _pendingRequest ? _pendingRequest->toVariantMap() : QVariantMap();
}

// ---- Client: connectToDesk -------------------------------------------------------------------

QCoro::Task<> WebRtcSessionManager::connectToDesk(std::optional<QString> name, QString deskId,
                                                  std::optional<QString> password,
                                                  bool isAutoReconnect) {
    const QString id = normalizedId(deskId);
    if (id.isEmpty()) co_return;
    if (_signaling.state() == SignalingState::replaced) {
        _lastError = session_text::kOpenElsewhere;
        Q_EMIT changed();
        co_return;
    }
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

    const int seamlessAttempts = _seamlessAttempts;
    co_await endSession({.notifyPeer = !isAutoReconnect,
                         .keepError = false,
                         .preserveAutoReconnect = isAutoReconnect});
    if (!self) co_return;
    _seamlessAttempts = isAutoReconnect ? seamlessAttempts : 0;
    _reconnectPassword = password;

    const std::uint64_t generation = ++_generation;
    co_await initRenderer();
    if (_stale(self, generation)) co_return;
    _quality = _settings.qualityPreset();
    _showRemoteCursor = _settings.showRemoteCursor();
    _role = SessionRole::client;
    _phase = SessionPhase::requesting;
    _sessionId = qs(generateRandomHex(16));
    _peerId = id;
    _peerName = name.value_or(formattedId(id));
    _password = password;
    _hasPassword = password && !password->isEmpty();
    _passwordToRemember.reset();
    _statusText = session_text::connectingTo(formattedId(id));
    _lastError.reset();
    _passwordAttemptsLeft = -1;
    _startHandshakeTimeout(session_text::kNoResponse, _timing.approvalTimeout);
    _requestSentAt = std::chrono::steady_clock::now();
    QTimer::singleShot(_timing.approvalNoticeDelay, this,
                       [this, generation] { _updateApprovalWait(generation); });
    Q_EMIT changed();
    _sendRelay(qs(signaling_type::kConnectRequest),
               connectRequestPayload(_hasPassword, qualityPresetName(_quality), _showRemoteCursor));
}

void WebRtcSessionManager::_updateApprovalWait(std::uint64_t generation) {
    // An unattended host has challenged or accepted by now, and a refusal ended the attempt.
    if (generation != _generation || _role != SessionRole::client ||
        _phase != SessionPhase::requesting || _awaitingPassword) {
        _approvalWaitTimer.stop();
        return;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - _requestSentAt);
    const auto left = std::max(std::chrono::milliseconds(0), _timing.approvalTimeout - waited);
    const int secondsLeft = static_cast<int>((left.count() + 999) / 1000);
    _statusText =
        session_text::waitingForApproval(_peerName.value_or(formattedId(*_peerId)), secondsLeft);
    Q_EMIT changed();
    if (!_approvalWaitTimer.isActive()) {
        _approvalWaitTimer.disconnect();
        connect(&_approvalWaitTimer, &QTimer::timeout, this,
                [this, generation] { _updateApprovalWait(generation); });
        _approvalWaitTimer.start(1000);
    }
}

// ---- Host: approval ----------------------------------------------------------------------

bool WebRtcSessionManager::_isCurrentRequest(const IncomingConnectionRequest& request) const {
    return _pendingRequest && _pendingRequest->sessionId == request.sessionId &&
           _pendingRequest->fromId == request.fromId && _role == SessionRole::host &&
           _phase == SessionPhase::waitingApproval && _sessionId == request.sessionId &&
           _peerId == request.fromId;
}

QCoro::Task<> WebRtcSessionManager::acceptIncomingRequest(IncomingConnectionRequest request) {
    if (!_isCurrentRequest(request)) co_return;
    _pendingRequest.reset();
    co_await _startHostSession(request.fromId, request.name, request.sessionId);
}

QCoro::Task<> WebRtcSessionManager::rejectIncomingRequest(IncomingConnectionRequest request) {
    if (!_isCurrentRequest(request)) co_return;
    _pendingRequest.reset();
    _sendRelay(qs(signaling_type::kSessionRejected),
               sessionRejectedPayload(kReasonDeclined, std::nullopt));
    co_await endSession({.notifyPeer = false});
}

// ---- Host start ------------------------------------------------------------------------------

QCoro::Task<> WebRtcSessionManager::_startHostSession(QString fromId, QString name,
                                                      QString sessionId) {
    const std::uint64_t generation = _generation;
    QPointer<WebRtcSessionManager> self(this);
    _role = SessionRole::host;
    _phase = SessionPhase::negotiating;
    _hostStarted = true;
    _sessionId = sessionId;
    _peerId = fromId;
    _peerName = name;
    _hostAudioMuted = false;
    _hostInput->beginHostSession();
    _hostCapture->beginHostSession(_requestedShowCursor);
    _fileTransfer.setEnabled(true);
    if (_requestedQuality) _quality = *_requestedQuality;
    _statusText = session_text::kPreparingCapture;
    _startHandshakeTimeout(session_text::kClientDidNotConnect);
    Q_EMIT changed();

    std::optional<QString> failure;
    try {
        const bool granted = co_await HostBridge::checkScreenCapturePermission();
        if (_stale(self, generation)) co_return;
        if (!granted) {
            _detach(requestScreenPermission(), "screen capture permission request");
            failure = session_text::kScreenPermissionMissing;
        } else {
            _createPeerConnection();
            QCoro::Task<> pointer = _hostCapture->syncPointerVisibility();
            co_await pointer;
            if (_stale(self, generation)) co_return;
            // The capture must be on the connection before the client's offer arrives.
            QCoro::Task<> capture = _hostCapture->startCapture(generation);
            co_await capture;
            if (_stale(self, generation)) co_return;
            _sendRelay(qs(signaling_type::kSessionAccepted),
                       sessionAcceptedPayload(kLocalPlatform));
        }
    } catch (const HostCaptureError& error) {
        if (_stale(self, generation)) co_return;
        // Some failures are worded for the user already ("No display capture source ...").
        const QString text = QString::fromUtf8(error.what());
        failure = error.stateError() ? text : session_text::hostCaptureFailed(text);
    } catch (const std::exception& error) {
        if (_stale(self, generation)) co_return;
        failure = session_text::hostCaptureFailed(QString::fromUtf8(error.what()));
    }
    if (!failure) co_return;
    _sendRelay(qs(signaling_type::kSessionRejected),
               sessionRejectedPayload(failure->toStdString(), kRejectUnsupported));
    _lastError = failure;
    co_await endSession({.notifyPeer = false, .keepError = true});
}

// ---- Client: password prompt ---------------------------------------------------------------

void WebRtcSessionManager::submitPassword(std::optional<QString> password, bool remember) {
    _awaitingPassword = false;
    const bool given = password && !password->isEmpty();
    if (given) _reconnectPassword = password;
    if (remember && given) {
        _passwordToRemember = password;
    } else {
        _passwordToRemember.reset();
    }
    // A typed password is not the saved desk's: a rejection must not remove the saved one.
    _hasPassword = false;
    Q_EMIT changed();
    if (_passwordPrompt) std::exchange(_passwordPrompt, nullptr)->complete(std::move(password));
}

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

// ---- QML conveniences --------------------------------------------------------------------

void WebRtcSessionManager::acceptPendingRequest() {
    if (_pendingRequest) _detach(acceptIncomingRequest(*_pendingRequest), "accept request");
}

void WebRtcSessionManager::rejectPendingRequest() {
    if (_pendingRequest) _detach(rejectIncomingRequest(*_pendingRequest), "reject request");
}

void WebRtcSessionManager::submitPasswordText(const QString& password, bool remember) {
    submitPassword(password, remember);
}

void WebRtcSessionManager::cancelPasswordPrompt() {
    submitPassword(std::nullopt);
}

void WebRtcSessionManager::endSessionByUser() {
    _detach(endSession(), "end session");
}

// ---- Handshake time-outs -------------------------------------------------------------------

void WebRtcSessionManager::_startHandshakeTimeout(const QString& text,
                                                  std::chrono::milliseconds length) {
    _handshakeTimer.stop();
    _handshakeText = text;
    _handshakeGeneration = _generation;
    _handshakeTimer.start(length);
}

void WebRtcSessionManager::_cancelHandshakeTimeout() {
    _handshakeTimer.stop();
}

QCoro::Task<> WebRtcSessionManager::_onHandshakeTimeout(QString text, std::uint64_t generation) {
    if (generation != _generation || _phase == SessionPhase::idle ||
        _phase == SessionPhase::connected || _awaitingPassword) {
        co_return;
    }
    qCInfo(lcSession, "Pellora: session handshake timed out: %s", qUtf8Printable(text));
    _lastError = text;
    co_await endSession({.notifyPeer = true, .keepError = true});
}

// ---- Helpers -------------------------------------------------------------------------------

void WebRtcSessionManager::_sendRelay(const QString& type,
                                      const std::optional<nlohmann::ordered_json>& payload) {
    if (!_sessionId || !_peerId) return;
    _sendRelayTo(*_sessionId, *_peerId, type, payload);
}

void WebRtcSessionManager::_sendRelayTo(const QString& sessionId, const QString& targetId,
                                        const QString& type,
                                        const std::optional<nlohmann::ordered_json>& payload) {
    _signaling.sendRelay(sessionId, targetId, type, payload);
}

bool WebRtcSessionManager::_stale(const QPointer<WebRtcSessionManager>& self,
                                  std::uint64_t generation) {
    return !self || self->_generation != generation;
}

void WebRtcSessionManager::_detach(QCoro::Task<> task, const char* what) {
    // The wrapper owns the task until it finishes; the returned task runs on by itself.
    QCoro::Task<> running = runGuarded(std::move(task), QString::fromLatin1(what));
}

}  // namespace pellora

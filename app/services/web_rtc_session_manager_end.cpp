// endSession: the single running tear-down and the host machine's restore steps.

#include "host_bridge/host_bridge.h"
#include "protocol/signaling_messages.h"
#include "services/bool_completer.h"
#include "services/file_transfer_service.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/session_log.h"
#include "services/session_password_prompt.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/data_channel.h"
#include "webrtc/peer_connection.h"

namespace pellora {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One restore step; its failure must not keep the later steps from running.
QCoro::Task<> ignoringFailure(QCoro::Task<> step, const char* what) {
    try {
        co_await step;
    } catch (const std::exception& error) {
        qCWarning(lcSession, "Pellora: %s failed during session end: %s", what, error.what());
    }
}

}  // namespace

QCoro::Task<> WebRtcSessionManager::endSession(EndSessionOptions options) {
    if (!options.preserveAutoReconnect) _clearAutoReconnect();
    QPointer<WebRtcSessionManager> self(this);
    if (_ending) {
        // One tear-down at a time: wait for the running one, which keeps the error when
        // any of its callers asks for that.
        if (options.keepError) {
            _keepError = true;
            if (_clearedError && !_lastError) {
                _lastError = std::exchange(_clearedError, std::nullopt);
                Q_EMIT changed();
            }
        }
        BoolCompleter done;
        _endWaiters.push_back(&done);
        co_await done;
        co_return;
    }

    _ending = true;
    _keepError = options.keepError;
    std::exception_ptr failure;
    try {
        co_await _tearDown(options.notifyPeer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    _ending = false;
    _clearedError.reset();
    for (BoolCompleter* waiter : std::exchange(_endWaiters, {})) waiter->complete(true);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> WebRtcSessionManager::_tearDown(bool notifyPeer) {
    QPointer<WebRtcSessionManager> self(this);
    ++_generation;
    _handshakeTimer.stop();
    _statsTimer.stop();
    _stopLinkTimers();
    _waitingForSignaling = false;
    _iceRestartAttempts = 0;

    if (_passwordPrompt) std::exchange(_passwordPrompt, nullptr)->complete(std::nullopt);

    if (notifyPeer && _peerId && _sessionId) _sendRelay(qs(signaling_type::kSessionEnd));

    // Only a host session that got as far as the host start touched the machine; ending a
    // declined, expired or refused request must not keep the next request waiting ("busy")
    // behind restore calls.
    const bool wasHost = _role == SessionRole::host && _hostStarted;
    _hostStarted = false;
    // Taken out first: from here on every callback of the old connection and its channels
    // finds itself no longer current and does nothing.
    std::unique_ptr<webrtc::PeerConnection> pc = std::move(_peerConnection);
    const std::vector<QPointer<webrtc::DataChannel>> channels = {
        std::exchange(_inputChannel, nullptr), std::exchange(_eventsChannel, nullptr),
        std::exchange(_controlChannel, nullptr), std::exchange(_audioChannel, nullptr)};
    _remoteDescriptionSet = false;
    _pendingCandidates.clear();
    _linkUp = false;

    _role = SessionRole::none;
    _phase = SessionPhase::idle;
    _sessionId.reset();
    _peerId.reset();
    _peerName.reset();
    _peerPlatform.reset();
    _peerAllowsControl = true;
    _pendingRequest.reset();
    _authNonce.reset();
    _password.reset();
    _passwordToRemember.reset();
    _requestedQuality.reset();
    _hasPassword = false;
    _requestedShowCursor = false;
    _awaitingPassword = false;
    _hostAudioMuted = false;
    _hostInput->resetForSessionEnd();
    _hostCapture->resetForSessionEnd();
    _connectedAt.reset();
    _monitors.clear();
    _hostMonitorIndex = 0;
    _resetStats();
    if (!_keepError) _clearedError = std::exchange(_lastError, std::nullopt);

    if (pc && _rendererReady) pc->setVideoRenderer(nullptr);
    _renderer->clear();  // the next session must not open on this one's last picture
    _fileTransfer.clear();
    Q_EMIT changed();

    if (wasHost) {
        // Give the machine back its normal state, in this order, whatever fails.
        co_await ignoringFailure(HostBridge::stopAudioCapture(), "stopAudioCapture");
        if (!self) co_return;
        co_await ignoringFailure(HostBridge::setCursorVisible(true), "setCursorVisible");
        if (!self) co_return;
        co_await ignoringFailure(HostBridge::releaseAll(), "releaseAll");
        if (!self) co_return;
        co_await ignoringFailure(HostBridge::restoreDisplayResolution(),
                                 "restoreDisplayResolution");
        if (!self) co_return;
    }

    // The capture is part of the connection's pipeline: closing the connection stops it.
    for (const QPointer<webrtc::DataChannel>& channel : channels) {
        if (channel) channel->close();
    }
    if (pc) {
        pc->close();
        // Deleted later: this tear-down may run inside one of the connection's own signals.
        pc.release()->deleteLater();
    }
}

void WebRtcSessionManager::_clearAutoReconnect() {
    _reconnectPassword.reset();
    _reconnectPeerId.reset();
    _reconnectSavedPassword.reset();
    _reconnectPeerName.reset();
    _autoReconnectArmed = false;
}

}  // namespace pellora

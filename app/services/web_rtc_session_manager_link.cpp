// The link state as the peer connection reports it (connected, down, failed) and the
// statistics sampled while connected.

#include <QCoroFuture>
#include <cmath>

#include "core/app_settings.h"
#include "host_bridge/host_bridge.h"
#include "protocol/input_protocol.h"
#include "protocol/signaling_messages.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/session_log.h"
#include "services/session_texts.h"
#include "services/signaling_service.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/data_channel.h"
#include "webrtc/peer_connection.h"

namespace pellora {

namespace {

std::optional<double> number(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Float:
        case QMetaType::Double: {
            const double v = value.toDouble();
            if (std::isfinite(v)) return v;
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

constexpr int kMaxIceRestarts = 6;

// Values far outside what a link reports are clamped rather than overflowing an int.
int clampedInt(double value) {
    return static_cast<int>(std::clamp(value, -2.0e9, 2.0e9));
}

}  // namespace

void WebRtcSessionManager::_linkUpNow() {
    const bool wasDown = !_linkUp;
    _linkUp = true;
    _waitingForSignaling = false;
    _iceRestartAttempts = 0;
    _stopLinkTimers();
    if (!wasDown || _phase != SessionPhase::connected) return;
    _statusText = session_text::kConnected;
    if (_role == SessionRole::host) _hostCapture->onLinkRestored();
    Q_EMIT changed();
}

void WebRtcSessionManager::_markConnected() {
    _linkUpNow();
    if (_phase == SessionPhase::connected || _phase == SessionPhase::idle) return;
    _cancelHandshakeTimeout();
    _phase = SessionPhase::connected;
    _connectedAt = QDateTime::currentDateTime();
    _seamlessAttempts = 0;
    _statusText = session_text::kConnected;
    _statsTimer.start(_timing.statsInterval);
    Q_EMIT changed();

    // Pointer visibility, the preset now and once more a little later.
    if (_role == SessionRole::host) _hostCapture->onSessionConnected();
}

void WebRtcSessionManager::_linkDown(bool failed) {
    const bool wasUp = _linkUp;
    _linkUp = false;
    if (_phase == SessionPhase::connected) {
        if (!wasUp) return;  // already reported for this outage
        _statusText = session_text::kInterrupted;
        Q_EMIT changed();
        if (_role == SessionRole::host) _hostInput->onChannelClosed();
        return;
    }
    // Before the link was ever up a disconnect is left to the handshake time-out; a failure
    // is final.
    if (failed && _phase != SessionPhase::idle) {
        _lastError = session_text::kP2pFailed;
        _detach(endSession({.notifyPeer = true, .keepError = true}), "end session");
    }
}

QCoro::Task<> WebRtcSessionManager::_sampleStats() {
    if (!_peerConnection) co_return;
    const std::uint64_t generation = _generation;
    QPointer<WebRtcSessionManager> self(this);
    const auto reports = co_await _peerConnection->getStats();
    if (_stale(self, generation) || !reports.ok()) co_return;

    const QDateTime now = QDateTime::currentDateTime();
    for (const webrtc::StatsReport& report : *reports.value) {
        const QVariantMap& v = report.values;
        if (report.type == "inbound-rtp" &&
            v.value(QStringLiteral("kind")).toString() == QStringLiteral("video")) {
            if (const auto fps = number(v.value(QStringLiteral("framesPerSecond")))) {
                _statsFps = clampedInt(std::round(*fps));
            }
            if (const auto width = number(v.value(QStringLiteral("frameWidth")))) {
                _statsFrameWidth = clampedInt(std::trunc(*width));
            }
            if (const auto height = number(v.value(QStringLiteral("frameHeight")))) {
                _statsFrameHeight = clampedInt(std::trunc(*height));
            }
            if (const auto bytes = number(v.value(QStringLiteral("bytesReceived")))) {
                const auto count = static_cast<std::int64_t>(std::clamp(*bytes, 0.0, 9.0e18));
                if (_lastStatsAt && count >= _lastBytesReceived) {
                    const double elapsed = static_cast<double>(_lastStatsAt->msecsTo(now)) / 1000.0;
                    if (elapsed > 0) {
                        _statsKbps =
                            clampedInt(std::round(static_cast<double>(count - _lastBytesReceived) *
                                                  8.0 / 1000.0 / elapsed));
                    }
                }
                _lastBytesReceived = count;
                _lastStatsAt = now;
            }
        } else if (report.type == "candidate-pair" &&
                   v.value(QStringLiteral("state")).toString() == QStringLiteral("succeeded")) {
            if (const auto rtt = number(v.value(QStringLiteral("currentRoundTripTime")))) {
                _statsRttMs = clampedInt(std::round(*rtt * 1000.0));
            }
        }
    }
    Q_EMIT changed();
}

void WebRtcSessionManager::_resetStats() {
    _statsFps = 0;
    _statsRttMs = 0;
    _statsKbps = 0;
    _statsFrameWidth = 0;
    _statsFrameHeight = 0;
    _lastBytesReceived = 0;
    _lastStatsAt.reset();
}

// ---- Revival after sleep or background ------------------------------------------------------

void WebRtcSessionManager::onAppResumed() {
    // Resumed and shown arrive together; one run answers both.
    const auto now = std::chrono::steady_clock::now();
    if (_lastResumeAt && now - *_lastResumeAt < _timing.resumeDebounce) return;
    _lastResumeAt = now;

    _signaling.onAppResumed();
    if (_role != SessionRole::client || _phase != SessionPhase::connected) return;
    _iceRestartAttempts = 0;

    const bool controlOpen =
        _controlChannel && _controlChannel->state() == webrtc::DataChannelState::open;
    if (_linkUp && controlOpen) {
        // The link may be frozen without either side having noticed: a "pong" or fresh video
        // within the window proves it alive.
        _probePongCount = _pongCount;
        _probeBytesReceived = _lastBytesReceived;
        _sendControlDetached(InputProtocol::encodePing());
        _resumeProbeGeneration = _generation;
        _resumeProbeTimer.start(_timing.resumeProbeWindow);
        return;
    }
    if (_linkUp) _linkDown(false);
    _iceRestartNow();
}

void WebRtcSessionManager::_onResumeProbeTimeout(std::uint64_t generation) {
    if (generation != _generation || _role != SessionRole::client ||
        _phase != SessionPhase::connected) {
        return;
    }
    if (_linkUp && (_pongCount != _probePongCount || _lastBytesReceived != _probeBytesReceived)) {
        return;
    }
    _linkDown(false);
    _iceRestartNow();
}

void WebRtcSessionManager::_iceRestartNow() {
    _iceRestartTimer.stop();
    _detach(_attemptIceRestart(_generation), "ICE restart");
}

QCoro::Task<> WebRtcSessionManager::_attemptIceRestart(std::uint64_t generation) {
    if (generation != _generation || _linkUp || _role != SessionRole::client || !_peerConnection) {
        co_return;
    }
    if (_signaling.state() != SignalingState::connected) {
        // The offer could not reach the host; _onSignalingChanged tries again once signaling
        // is back.
        _waitingForSignaling = true;
        _statusText = session_text::kWaitingForNetwork;
        Q_EMIT changed();
        _signaling.onAppResumed();
        co_return;
    }
    _waitingForSignaling = false;

    if (_iceRestartAttempts >= kMaxIceRestarts) {
        _lastError = session_text::kLinkNotRestored;
        QCoro::Task<> ending = endSession({.notifyPeer = true, .keepError = true});
        co_await ending;
        co_return;
    }
    const int attempt = ++_iceRestartAttempts;
    _statusText = session_text::reconnectingAttempt(attempt, kMaxIceRestarts);
    Q_EMIT changed();

    QPointer<WebRtcSessionManager> self(this);
    webrtc::PeerConnection* pc = _peerConnection.get();
    const auto changedUnderneath = [&] {
        return _stale(self, generation) || _peerConnection.get() != pc;
    };
    try {
        webrtc::OfferOptions options;
        options.iceRestart = true;
        // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
        auto setting = _setTunedLocalDescription(pc->createOffer(options));
        const std::optional<webrtc::SessionDescription> local = co_await std::move(setting);
        if (!local) co_return;
        _sendRelay(QString::fromLatin1(signaling_type::kWebRtcOffer.data(),
                                       static_cast<qsizetype>(signaling_type::kWebRtcOffer.size())),
                   webRtcOfferPayload(local->sdp, true));
    } catch (const std::exception& error) {
        if (changedUnderneath()) co_return;
        qCWarning(lcSession, "Pellora: ICE restart failed: %s", error.what());
    }
    // Try again while the link stays down (the link coming up stops this timer).
    _iceRestartGeneration = generation;
    _iceRestartTimer.start(_timing.iceRestartInterval);
}

QCoro::Task<> WebRtcSessionManager::forceReconnectCurrentSession() {
    if (_role != SessionRole::client) co_return;
    QPointer<WebRtcSessionManager> self(this);
    // The user asked: a fresh signaling link rather than waiting out its back-off.
    _signaling.reconnectNow();
    QCoro::Task<bool> ensuring = _signaling.ensureConnected();
    const bool ready = co_await std::move(ensuring);
    if (!self || !ready) co_return;
    // Ended while signaling came back (the user pressed "End", the host said "session_end"):
    // there is nothing left to reconnect.
    if (_role != SessionRole::client) co_return;

    const auto firstNonEmpty = [](const std::optional<QString>& first,
                                  const std::optional<QString>& second) {
        if (first && !first->isEmpty()) return first;
        if (second && !second->isEmpty()) return second;
        return std::optional<QString>();
    };
    const std::optional<QString> deskId = firstNonEmpty(_reconnectPeerId, _peerId);
    if (!deskId) co_return;
    std::optional<QString> password = _reconnectSavedPassword;
    if (!password) {
        if (const auto desk = _settings.findSavedDesk(*deskId)) password = desk->savedPassword;
    }
    const std::optional<QString> name = firstNonEmpty(_reconnectPeerName, _peerName);

    _seamlessAttempts = 0;
    QCoro::Task<> connecting = connectToDesk(name, *deskId, password, true);
    co_await std::move(connecting);
}

void WebRtcSessionManager::_onSignalingChanged() {
    if (!_waitingForSignaling || _signaling.state() != SignalingState::connected) return;
    if (_role != SessionRole::client || _phase != SessionPhase::connected || _linkUp) return;
    _waitingForSignaling = false;
    _iceRestartNow();
}

void WebRtcSessionManager::_stopLinkTimers() {
    _iceRestartTimer.stop();
    _resumeProbeTimer.stop();
}

}  // namespace pellora

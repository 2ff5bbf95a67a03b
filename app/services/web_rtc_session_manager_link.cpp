// The link state as the peer connection reports it (connected, down, failed) and the
// statistics sampled while connected.

#include <QCoroFuture>
#include <cmath>

#include "host_bridge/host_bridge.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/session_log.h"
#include "services/session_texts.h"
#include "services/web_rtc_session_manager.h"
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

// Values far outside what a link reports are clamped rather than overflowing an int.
int clampedInt(double value) {
    return static_cast<int>(std::clamp(value, -2.0e9, 2.0e9));
}

}  // namespace

void WebRtcSessionManager::_linkUpNow() {
    const bool wasDown = !_linkUp;
    _linkUp = true;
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

}  // namespace pellora

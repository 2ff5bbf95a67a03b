#include "services/peer_link.h"

#include <QCoroFuture>
#include <cmath>
#include <stdexcept>

#include "core/app_settings.h"
#include "core/detached_task.h"
#include "core/utf8.h"
#include "protocol/input_protocol.h"
#include "protocol/sdp_tuning.h"
#include "protocol/signaling_messages.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/session_attempt.h"
#include "services/session_binding.h"
#include "services/session_channels.h"
#include "services/session_log.h"
#include "services/session_texts.h"
#include "services/session_timing.h"
#include "services/signaling_service.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/peer_connection.h"

namespace pellora {

namespace {

using webrtc::IceConnectionState;
using webrtc::PeerConnection;
using webrtc::PeerConnectionState;
using webrtc::SdpType;
using webrtc::SessionDescription;

constexpr int kMaxIceRestarts = 6;

[[noreturn]] void fail(const std::string& error) {
    throw std::runtime_error(error);
}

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

PeerLink::PeerLink(SessionAttempt& attempt) : _attempt(attempt) {
    _restartTimer.setSingleShot(true);
    QObject::connect(&_restartTimer, &QTimer::timeout, this, [this] {
        startDetached(_attemptRestart(false), QStringLiteral("ICE restart"));
    });
    _hostLinkLostTimer.setSingleShot(true);
    QObject::connect(&_hostLinkLostTimer, &QTimer::timeout, this, [this] { _onHostLinkLost(); });
    _resumeProbeTimer.setSingleShot(true);
    QObject::connect(&_resumeProbeTimer, &QTimer::timeout, this,
                     [this] { _onResumeProbeTimeout(); });
    QObject::connect(&_statsTimer, &QTimer::timeout, this, [this] {
        startDetached(_sampleStats(), QStringLiteral("statistics sample"));
    });
    QObject::connect(&_attempt.services().signaling, &SignalingService::changed, this,
                     &PeerLink::_onSignalingChanged);
}

PeerLink::~PeerLink() {
    if (_connection) _connection->close();
}

// ---- The connection -------------------------------------------------------------------------

void PeerLink::create() {
    _remoteDescriptionSet = false;
    _pendingCandidates.clear();

    SessionServices& services = _attempt.services();
    webrtc::PeerConnectionConfig config;
    config.iceServers = services.settings.buildIceServers(services.signaling.iceServers());
    config.linkSilenceMs = static_cast<int>(services.timing.linkSilence.count());
    config.linkFailedMs = static_cast<int>(services.timing.linkFailed.count());
    auto created = PeerConnection::create(config);
    if (!created.ok()) fail(created.error);

    // Only one connection per attempt; an earlier one is dropped.
    close();
    _connection = std::move(*created.value);
    PeerConnection* pc = _connection.get();

    QObject::connect(pc, &PeerConnection::iceCandidate, this, &PeerLink::_onLocalCandidate);
    QObject::connect(pc, &PeerConnection::connectionStateChanged, this,
                     &PeerLink::_onConnectionState);
    QObject::connect(pc, &PeerConnection::iceConnectionStateChanged, this, &PeerLink::_onIceState);
    QObject::connect(pc, &PeerConnection::dataChannel, this,
                     [this](webrtc::DataChannel* channel) { _attempt.channels().adopt(channel); });
    QObject::connect(pc, &PeerConnection::track, this, [this](webrtc::MediaKind kind) {
        // Video reaches the renderer set on the connection at creation; sound goes to the
        // audio channel's player, not through a track.
        qCDebug(lcSession, "Pellora: remote %s track",
                kind == webrtc::MediaKind::video ? "video" : "audio");
        _attempt.owner().notify();
    });
    QObject::connect(pc, &PeerConnection::errorOccurred, this, [](const QString& message) {
        qCWarning(lcSession, "Pellora: peer connection error: %s", qUtf8Printable(message));
    });
}

void PeerLink::retire() {
    _restartTimer.stop();
    _hostLinkLostTimer.stop();
    _resumeProbeTimer.stop();
    _statsTimer.stop();
    QObject::disconnect(&_attempt.services().signaling, nullptr, this, nullptr);
    if (_connection) QObject::disconnect(_connection.get(), nullptr, this, nullptr);
}

void PeerLink::close() {
    if (!_connection) return;
    std::unique_ptr<PeerConnection> old = std::move(_connection);
    QObject::disconnect(old.get(), nullptr, this, nullptr);
    old->close();
    old.release()->deleteLater();
}

std::string PeerLink::_tunedSdp(const std::string& sdp) const {
    const QualityPresetInfo& info = qualityPresetInfo(_attempt.owner().quality());
    return enhanceSdpForRemoteDesktop(sdp, {info.minKbps, info.startKbps, info.maxKbps});
}

// ---- Descriptions ---------------------------------------------------------------------------

QCoro::Task<std::optional<SessionDescription>> PeerLink::setTunedLocalDescription(
    QFuture<webrtc::RtcResult<SessionDescription>> creating) {
    const SessionAttempt::Guard alive = _attempt.guard();
    PeerConnection* pc = _connection.get();
    const auto changedUnderneath = [&] { return !alive || _connection.get() != pc; };
    const auto created = co_await creating;
    if (changedUnderneath()) co_return std::nullopt;
    if (!created.ok()) fail(created.error);
    const SessionDescription local{created.value->type, _tunedSdp(created.value->sdp)};
    auto setting = pc->setLocalDescription(local);
    const webrtc::RtcStatus set = co_await setting;
    if (changedUnderneath()) co_return std::nullopt;
    if (!set.ok()) fail(set.error);
    _attempt.binding().onDescriptionsApplied();
    co_return local;
}

QCoro::Task<bool> PeerLink::setTunedRemoteDescription(std::string type, std::string sdp) {
    const SessionAttempt::Guard alive = _attempt.guard();
    const std::optional<SdpType> sdpType = webrtc::sdpTypeFromString(type);
    if (!sdpType) fail("unknown description type \"" + type + "\"");
    const SessionDescription description{*sdpType, _tunedSdp(sdp)};
    auto setting = _connection->setRemoteDescription(description);
    const webrtc::RtcStatus remote = co_await setting;
    if (!alive) co_return false;
    if (!remote.ok()) fail(remote.error);
    if (*sdpType == SdpType::answer) _restartAnswerPending = false;
    _remoteDescriptionSet = true;
    _addPendingCandidates();
    _attempt.binding().onDescriptionsApplied();
    co_return true;
}

// ---- Candidates -----------------------------------------------------------------------------

void PeerLink::_onLocalCandidate(const webrtc::IceCandidate& candidate) {
    if (candidate.candidate.empty()) return;  // the end-of-candidates marker is not sent
    const std::optional<std::string_view> mid =
        candidate.sdpMid.empty() ? std::nullopt : std::optional<std::string_view>(candidate.sdpMid);
    const std::optional<int> index =
        candidate.sdpMLineIndex < 0 ? std::nullopt : std::optional<int>(candidate.sdpMLineIndex);
    _attempt.sendRelay(signaling_type::kIceCandidate,
                       iceCandidatePayload(candidate.candidate, mid, index));
}

void PeerLink::addRemoteCandidate(const SignalingEnvelope& envelope) {
    const std::optional<std::string> line = envelope.payloadString("candidate");
    if (!line || line->empty() || !_connection) return;
    webrtc::IceCandidate candidate;
    candidate.candidate = *line;
    candidate.sdpMid = envelope.payloadString("sdpMid").value_or(std::string());
    // Truncated like any JSON number; values no m-line can have count as absent.
    if (const std::optional<double> index = envelope.payloadNumber("sdpMLineIndex");
        index && std::isfinite(*index) && *index >= 0 && *index < 65536) {
        candidate.sdpMLineIndex = static_cast<int>(*index);
    }
    if (_remoteDescriptionSet) {
        const webrtc::RtcStatus added = _connection->addIceCandidate(candidate);
        if (!added.ok()) {
            qCDebug(lcSession, "Pellora: remote candidate refused: %s", added.error.c_str());
        }
    } else {
        _pendingCandidates.push_back(std::move(candidate));
    }
}

void PeerLink::_addPendingCandidates() {
    const std::vector<webrtc::IceCandidate> pending = std::exchange(_pendingCandidates, {});
    for (const webrtc::IceCandidate& candidate : pending) {
        const webrtc::RtcStatus added = _connection->addIceCandidate(candidate);
        if (!added.ok()) {
            qCDebug(lcSession, "Pellora: buffered candidate refused: %s", added.error.c_str());
        }
    }
}

// ---- Link state -----------------------------------------------------------------------------

void PeerLink::_onConnectionState(PeerConnectionState state) {
    switch (state) {
        case PeerConnectionState::failed:
            _linkDown(true);
            break;
        case PeerConnectionState::disconnected:
            _linkDown(false);
            break;
        case PeerConnectionState::connected:
            _markConnected();
            break;
        case PeerConnectionState::newState:
        case PeerConnectionState::connecting:
        case PeerConnectionState::closed:
            break;
    }
}

void PeerLink::_onIceState(IceConnectionState state) {
    switch (state) {
        case IceConnectionState::connected:
        case IceConnectionState::completed:
            _markConnected();
            break;
        case IceConnectionState::failed:
            _linkDown(true);
            break;
        case IceConnectionState::disconnected:
            _linkDown(false);
            break;
        case IceConnectionState::newState:
        case IceConnectionState::checking:
        case IceConnectionState::closed:
            break;
    }
}

void PeerLink::onPong() {
    _linkUpNow();
}

void PeerLink::_linkUpNow() {
    const bool wasDown = !_up;
    _up = true;
    _waitingForSignaling = false;
    _restartAnswerPending = false;
    _failureAnswered = false;
    _restartAttempts = 0;
    _restartTimer.stop();
    _hostLinkLostTimer.stop();
    _resumeProbeTimer.stop();
    if (!wasDown || _attempt.phase() != SessionPhase::connected) return;
    _attempt.owner().setStatus(session_text::kConnected);
    if (_attempt.role() == SessionRole::host) _attempt.services().hostCapture.onLinkRestored();
    _attempt.owner().notify();
}

void PeerLink::_markConnected() {
    _linkUpNow();
    if (_attempt.phase() == SessionPhase::connected || _attempt.retired()) return;
    SessionOwner& owner = _attempt.owner();
    _attempt.cancelHandshakeTimeout();
    _attempt.setPhase(SessionPhase::connected);
    owner.onSessionConnected();
    owner.setStatus(session_text::kConnected);
    _statsTimer.start(_attempt.services().timing.statsInterval);
    owner.notify();

    // Pointer visibility, the preset now and once more a little later.
    if (_attempt.role() == SessionRole::host) _attempt.services().hostCapture.onSessionConnected();
}

void PeerLink::_linkDown(bool failed) {
    const bool wasUp = _up;
    _up = false;
    if (_attempt.phase() != SessionPhase::connected) {
        // Before the link was ever up a disconnect is left to the handshake time-out; a
        // failure is final.
        if (failed && _attempt.phase() != SessionPhase::idle) {
            _attempt.owner().setError(session_text::kP2pFailed);
            startDetached(_attempt.end({.notifyPeer = true, .keepError = true}),
                          QStringLiteral("end session"));
        }
        return;
    }
    if (wasUp) {
        _attempt.owner().setStatus(session_text::kInterrupted);
        _attempt.owner().notify();
    }
    if (_attempt.role() == SessionRole::host) {
        // Keys and buttons held when the client vanished must not stay down on this machine
        // for the whole wait.
        if (wasUp) _attempt.services().hostInput.onChannelClosed();
        if (!_hostLinkLostTimer.isActive()) {
            _hostLinkLostTimer.start(_attempt.services().timing.hostLinkLostTimeout);
        }
        return;
    }
    // Client. The connection reports a failure twice (peer connection and ICE): one restart.
    if (failed) {
        if (_failureAnswered) return;
        _failureAnswered = true;
        _restartNow();
    } else if (!_restartTimer.isActive() && !_restarting) {
        _restartTimer.start(_attempt.services().timing.iceRestartDelay);
    }
}

void PeerLink::_onHostLinkLost() {
    if (_up || _attempt.retired() || _attempt.phase() != SessionPhase::connected) return;
    _attempt.owner().setError(session_text::kClientLinkLost);
    startDetached(_attempt.end({.notifyPeer = true, .keepError = true}),
                  QStringLiteral("end session"));
}

void PeerLink::onNetworkChanged(bool addressLost) {
    if (_attempt.role() != SessionRole::client || _attempt.phase() != SessionPhase::connected) {
        return;
    }
    SessionOwner& owner = _attempt.owner();
    if (addressLost && owner.canReconnectSeamlessly()) {
        // The link may have used the address that went, and this connection cannot gather the
        // new ones: a fresh session to the same desk is the quick way back.
        qCInfo(lcSession, "Pellora: a local address went away; asking for a fresh session");
        _restartTimer.stop();
        owner.setStatus(session_text::kRestoringSession);
        owner.notify();
        startDetached(_reconnectAfterAddressLoss(), QStringLiteral("seamless reconnect"));
        return;
    }
    // A restart on a link that is still up only makes ICE check its pairs again.
    qCInfo(lcSession, "Pellora: local addresses changed; restarting ICE");
    _restartNow(/*evenWhileUp=*/true);
}

QCoro::Task<> PeerLink::_reconnectAfterAddressLoss() {
    const SessionAttempt::Guard alive = _attempt.guard();
    QCoro::Task<bool> reconnecting = _attempt.owner().reconnectSeamlessly();
    const bool started = co_await std::move(reconnecting);
    if (started || !alive) co_return;
    // No fresh session (signaling unreachable): the restarts of an outage take over.
    _restartNow(/*evenWhileUp=*/true);
}

// ---- Revival after sleep or background ------------------------------------------------------

void PeerLink::probeAfterResume() {
    _restartAttempts = 0;
    if (_up && _attempt.channels().controlOpen()) {
        // The link may be frozen without either side having noticed: a "pong" or fresh video
        // within the window proves it alive.
        _probePongCount = _attempt.owner().pongCount();
        _probeBytesReceived = _lastBytesReceived;
        _attempt.channels().sendControlDetached(InputProtocol::encodePing());
        _resumeProbeTimer.start(_attempt.services().timing.resumeProbeWindow);
        return;
    }
    if (_up) _linkDown(false);
    _restartNow();
}

void PeerLink::_onResumeProbeTimeout() {
    if (_attempt.role() != SessionRole::client || _attempt.phase() != SessionPhase::connected) {
        return;
    }
    if (_up && (_attempt.owner().pongCount() != _probePongCount ||
                _lastBytesReceived != _probeBytesReceived)) {
        return;
    }
    _linkDown(false);
    _restartNow();
}

void PeerLink::_restartNow(bool evenWhileUp) {
    _restartTimer.stop();
    startDetached(_attemptRestart(evenWhileUp), QStringLiteral("ICE restart"));
}

QCoro::Task<> PeerLink::_attemptRestart(bool evenWhileUp) {
    if (_attempt.retired() || (_up && !evenWhileUp) || _attempt.role() != SessionRole::client ||
        !_connection || _restarting) {
        co_return;
    }
    SessionOwner& owner = _attempt.owner();
    SignalingService& signaling = _attempt.services().signaling;
    // The last restart offer went unanswered for a whole interval: the signaling link is most
    // likely cut along with the peer link, its socket still waiting on the lost packets. A
    // new socket is made, and the restart goes out once it is registered; an offer queued
    // behind the lost ones would reach the host late, after newer ones, and leave the two
    // agents with different credentials.
    const bool signalingSilent = _restartAnswerPending && !_up;
    if (signalingSilent) {
        qCInfo(lcSession, "Pellora: the restart offer was not answered; reconnecting signaling");
        _restartAnswerPending = false;
        signaling.reconnectNow();
    }
    if (signalingSilent || signaling.state() != SignalingState::connected) {
        // The offer could not reach the host; _onSignalingChanged tries again once signaling
        // is back.
        _waitingForSignaling = true;
        owner.setStatus(session_text::kWaitingForNetwork);
        owner.notify();
        if (!signalingSilent) signaling.onAppResumed();
        co_return;
    }
    _waitingForSignaling = false;
    const SessionAttempt::Guard alive = _attempt.guard();

    // From the third restart on, a fresh session to the same desk (a new connection gathers
    // the addresses this one cannot) is tried before each remaining restart.
    if (!_up && _restartAttempts > 1 && owner.canReconnectSeamlessly()) {
        owner.setStatus(session_text::kRestoringSession);
        owner.notify();
        QCoro::Task<bool> reconnecting = owner.reconnectSeamlessly();
        const bool started = co_await std::move(reconnecting);
        if (started || !alive) co_return;
    }

    if (!_up && _restartAttempts >= kMaxIceRestarts) {
        QCoro::Task<bool> reconnecting = owner.reconnectSeamlessly();
        const bool started = co_await std::move(reconnecting);
        if (started || !alive) co_return;
        owner.setError(session_text::kLinkNotRestored);
        QCoro::Task<> ending = _attempt.end({.notifyPeer = true, .keepError = true});
        co_await ending;
        co_return;
    }
    // A restart on a link that is still up (the network changed) is not an outage: it is not
    // counted and the status stays.
    const bool quiet = _up;
    if (!quiet) {
        const int attempt = ++_restartAttempts;
        owner.setStatus(session_text::reconnectingAttempt(attempt, kMaxIceRestarts));
        owner.notify();
    }

    PeerConnection* pc = _connection.get();
    _restarting = true;
    try {
        webrtc::OfferOptions options;
        options.iceRestart = true;
        // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
        auto setting = setTunedLocalDescription(pc->createOffer(options));
        const std::optional<SessionDescription> local = co_await std::move(setting);
        if (!alive) co_return;
        _restarting = false;
        if (!local) co_return;
        _attempt.sendRelay(signaling_type::kWebRtcOffer, webRtcOfferPayload(local->sdp, true));
        _restartAnswerPending = true;
    } catch (const std::exception& error) {
        if (!alive) co_return;
        _restarting = false;
        if (_connection.get() != pc) co_return;
        qCWarning(lcSession, "Pellora: ICE restart failed: %s", error.what());
    }
    // A new failure after this offer is answered by a new restart at once.
    _failureAnswered = false;
    // Try again while the link stays down (the link coming up stops this timer).
    if (!_up) _restartTimer.start(_attempt.services().timing.iceRestartInterval);
}

void PeerLink::_onSignalingChanged() {
    if (!_waitingForSignaling ||
        _attempt.services().signaling.state() != SignalingState::connected) {
        return;
    }
    if (_attempt.role() != SessionRole::client || _attempt.phase() != SessionPhase::connected ||
        _up) {
        return;
    }
    _waitingForSignaling = false;
    _restartNow();
}

// ---- Statistics -----------------------------------------------------------------------------

QCoro::Task<> PeerLink::_sampleStats() {
    if (!_connection) co_return;
    const SessionAttempt::Guard alive = _attempt.guard();
    const auto reports = co_await _connection->getStats();
    if (!alive || !reports.ok()) co_return;

    const QDateTime now = QDateTime::currentDateTime();
    for (const webrtc::StatsReport& report : *reports.value) {
        const QVariantMap& v = report.values;
        if (report.type == "inbound-rtp" &&
            v.value(QStringLiteral("kind")).toString() == QStringLiteral("video")) {
            if (const auto fps = number(v.value(QStringLiteral("framesPerSecond")))) {
                _fps = clampedInt(std::round(*fps));
            }
            if (const auto width = number(v.value(QStringLiteral("frameWidth")))) {
                _frameWidth = clampedInt(std::trunc(*width));
            }
            if (const auto height = number(v.value(QStringLiteral("frameHeight")))) {
                _frameHeight = clampedInt(std::trunc(*height));
            }
            if (const auto bytes = number(v.value(QStringLiteral("bytesReceived")))) {
                const auto count = static_cast<std::int64_t>(std::clamp(*bytes, 0.0, 9.0e18));
                if (_lastStatsAt && count >= _lastBytesReceived) {
                    const double elapsed = static_cast<double>(_lastStatsAt->msecsTo(now)) / 1000.0;
                    if (elapsed > 0) {
                        _kbps =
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
                _rttMs = clampedInt(std::round(*rtt * 1000.0));
            }
        }
    }
    _attempt.owner().notify();
}

}  // namespace pellora

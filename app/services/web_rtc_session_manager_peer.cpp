// The peer connection of a session: its creation and callbacks, the client's offer, the host's
// screen capture and answer, the client's handling of the answer, and the ICE candidates of
// both sides.

#include <QCoroFuture>
#include <cmath>
#include <stdexcept>

#include "core/app_settings.h"
#include "protocol/sdp_tuning.h"
#include "protocol/signaling_messages.h"
#include "services/host_capture_controller.h"
#include "services/session_log.h"
#include "services/session_texts.h"
#include "services/signaling_service.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/peer_connection.h"

namespace pellora {

namespace {

using webrtc::DataChannelInit;
using webrtc::IceConnectionState;
using webrtc::MediaKind;
using webrtc::PeerConnection;
using webrtc::PeerConnectionState;
using webrtc::SdpType;
using webrtc::SessionDescription;

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

struct ChannelSpec {
    const char* label;
    DataChannelInit init;
};

// The client's four channels, in the order they are created. Lossy ones carry pointer moves
// and sound, where a late packet is worth nothing.
std::vector<ChannelSpec> sessionChannels() {
    DataChannelInit lossy;
    lossy.ordered = false;
    lossy.maxRetransmits = 0;
    lossy.protocol = "sctp";
    DataChannelInit reliable;
    reliable.protocol = "sctp";
    return {{"pel-input", lossy},
            {"pel-events", reliable},
            {"pel-control", reliable},
            {"pel-audio", lossy}};
}

[[noreturn]] void fail(const std::string& error) {
    throw std::runtime_error(error);
}

std::optional<SdpType> descriptionType(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return webrtc::sdpTypeFromString(*text);
}

}  // namespace

// ---- Creation and callbacks ------------------------------------------------------------------

void WebRtcSessionManager::_createPeerConnection() {
    _remoteDescriptionSet = false;
    _pendingCandidates.clear();

    webrtc::PeerConnectionConfig config;
    config.iceServers = _settings.buildIceServers(_signaling.iceServers());
    auto created = PeerConnection::create(config);
    if (!created.ok()) fail(created.error);

    if (_peerConnection) {
        // Only one connection per session; an earlier one of the same session is dropped.
        std::unique_ptr<PeerConnection> old = std::move(_peerConnection);
        old->close();
        old.release()->deleteLater();
    }
    _peerConnection = std::move(*created.value);
    PeerConnection* pc = _peerConnection.get();

    QObject::connect(pc, &PeerConnection::iceCandidate, this,
                     [this, pc](const webrtc::IceCandidate& c) { _onLocalCandidate(pc, c); });
    QObject::connect(pc, &PeerConnection::connectionStateChanged, this,
                     [this, pc](PeerConnectionState state) { _onConnectionState(pc, state); });
    QObject::connect(pc, &PeerConnection::iceConnectionStateChanged, this,
                     [this, pc](IceConnectionState state) { _onIceState(pc, state); });
    QObject::connect(pc, &PeerConnection::dataChannel, this,
                     [this, pc](webrtc::DataChannel* channel) { _onDataChannel(pc, channel); });
    QObject::connect(pc, &PeerConnection::track, this,
                     [this, pc](MediaKind kind) { _onTrack(pc, kind); });
    QObject::connect(pc, &PeerConnection::errorOccurred, this, [](const QString& message) {
        qCWarning(lcSession, "Pellora: peer connection error: %s", qUtf8Printable(message));
    });
}

void WebRtcSessionManager::_onConnectionState(PeerConnection* pc, PeerConnectionState state) {
    if (pc != _peerConnection.get()) return;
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

void WebRtcSessionManager::_onIceState(PeerConnection* pc, IceConnectionState state) {
    if (pc != _peerConnection.get()) return;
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

void WebRtcSessionManager::_onTrack(PeerConnection* pc, MediaKind kind) {
    if (pc != _peerConnection.get()) return;
    // Video reaches the renderer set on the connection at creation; sound goes to the
    // audio channel's player, not through a track.
    qCDebug(lcSession, "Pellora: remote %s track", kind == MediaKind::video ? "video" : "audio");
    Q_EMIT changed();
}

std::string WebRtcSessionManager::_tunedSdp(const std::string& sdp) const {
    const QualityPresetInfo& info = qualityPresetInfo(_quality);
    return enhanceSdpForRemoteDesktop(sdp, {info.minKbps, info.startKbps, info.maxKbps});
}

// ---- Client: offer ---------------------------------------------------------------------------

QCoro::Task<> WebRtcSessionManager::_createOffer() {
    const std::uint64_t generation = _generation;
    QPointer<WebRtcSessionManager> self(this);
    std::optional<QString> failure;
    try {
        _createPeerConnection();
        PeerConnection* pc = _peerConnection.get();
        for (MediaKind kind : {MediaKind::video, MediaKind::audio}) {
            const webrtc::RtcStatus added = pc->addReceiveOnlyTransceiver(kind);
            if (!added.ok()) fail(added.error);
        }
        pc->setVideoRenderer(_renderer.get());

        for (const ChannelSpec& spec : sessionChannels()) {
            std::string error;
            webrtc::DataChannel* channel = pc->createDataChannel(spec.label, spec.init, &error);
            if (!channel) fail(error);
            _adoptChannel(channel);
        }

        // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
        auto setting = _setTunedLocalDescription(pc->createOffer());
        const std::optional<SessionDescription> local = co_await std::move(setting);
        if (!local) co_return;
        _sendRelay(qs(signaling_type::kWebRtcOffer), webRtcOfferPayload(local->sdp, false));
    } catch (const std::exception& error) {
        if (_stale(self, generation)) co_return;
        failure = session_text::offerFailed(QString::fromUtf8(error.what()));
    }
    if (!failure) co_return;
    _lastError = failure;
    co_await endSession({.notifyPeer = true, .keepError = true});
}

// ---- Host: answer ----------------------------------------------------------------------------

QCoro::Task<> WebRtcSessionManager::_handleOffer(SignalingEnvelope envelope) {
    const std::optional<std::string> sdp = envelope.payloadString("sdp");
    const std::optional<std::string> type = envelope.payloadString("type");
    if (!sdp || !type || !_peerConnection) co_return;

    const std::uint64_t generation = _generation;
    QPointer<WebRtcSessionManager> self(this);
    std::optional<QString> failure;
    try {
        // Named, not temporaries inside the co_await: GCC 12 destroys such temporaries twice.
        auto applying = _setTunedRemoteDescription(*type, *sdp);
        if (!co_await std::move(applying)) co_return;
        auto setting = _setTunedLocalDescription(_peerConnection->createAnswer());
        const std::optional<SessionDescription> local = co_await std::move(setting);
        if (!local) co_return;

        QCoro::Task<> quality = _hostCapture->applyHostVideoQuality(_quality);
        co_await quality;
        if (_stale(self, generation)) co_return;
        _sendRelay(qs(signaling_type::kWebRtcAnswer), webRtcAnswerPayload(local->sdp));
    } catch (const std::exception& error) {
        if (_stale(self, generation)) co_return;
        failure = session_text::answerFailed(QString::fromUtf8(error.what()));
    }
    if (!failure) co_return;
    _lastError = failure;
    co_await endSession({.notifyPeer = true, .keepError = true});
}

// ---- Client: the host's answer ---------------------------------------------------------------

QCoro::Task<> WebRtcSessionManager::_handleAnswer(SignalingEnvelope envelope) {
    const std::optional<std::string> sdp = envelope.payloadString("sdp");
    const std::optional<std::string> type = envelope.payloadString("type");
    if (!sdp || !type || !_peerConnection) co_return;

    const std::uint64_t generation = _generation;
    QPointer<WebRtcSessionManager> self(this);
    std::optional<QString> failure;
    try {
        // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
        auto applying = _setTunedRemoteDescription(*type, *sdp);
        if (!co_await std::move(applying)) co_return;
    } catch (const std::exception& error) {
        if (_stale(self, generation)) co_return;
        failure = QString::fromUtf8(error.what());
    }
    if (!failure) co_return;
    if (_phase == SessionPhase::connected) {
        // An answer to an ICE restart: the running link may still recover by itself.
        qCWarning(lcSession, "Pellora: failed to apply restart answer: %s",
                  qUtf8Printable(*failure));
        co_return;
    }
    _lastError = session_text::applyAnswerFailed(*failure);
    co_await endSession({.notifyPeer = true, .keepError = true});
}

// ---- Descriptions ----------------------------------------------------------------------------

QCoro::Task<std::optional<SessionDescription>> WebRtcSessionManager::_setTunedLocalDescription(
    QFuture<webrtc::RtcResult<SessionDescription>> creating) {
    const std::uint64_t generation = _generation;
    QPointer<WebRtcSessionManager> self(this);
    PeerConnection* pc = _peerConnection.get();
    const auto changedUnderneath = [&] {
        return _stale(self, generation) || _peerConnection.get() != pc;
    };
    const auto created = co_await creating;
    if (changedUnderneath()) co_return std::nullopt;
    if (!created.ok()) fail(created.error);
    const SessionDescription local{created.value->type, _tunedSdp(created.value->sdp)};
    auto setting = pc->setLocalDescription(local);
    const webrtc::RtcStatus set = co_await setting;
    if (changedUnderneath()) co_return std::nullopt;
    if (!set.ok()) fail(set.error);
    co_return local;
}

QCoro::Task<bool> WebRtcSessionManager::_setTunedRemoteDescription(std::string type,
                                                                   std::string sdp) {
    const std::uint64_t generation = _generation;
    QPointer<WebRtcSessionManager> self(this);
    const std::optional<SdpType> sdpType = descriptionType(type);
    if (!sdpType) fail("unknown description type \"" + type + "\"");
    const SessionDescription description{*sdpType, _tunedSdp(sdp)};
    auto setting = _peerConnection->setRemoteDescription(description);
    const webrtc::RtcStatus remote = co_await setting;
    if (_stale(self, generation)) co_return false;
    if (!remote.ok()) fail(remote.error);
    _remoteDescriptionSet = true;
    _addPendingCandidates();
    co_return true;
}

// ---- Candidates ------------------------------------------------------------------------------

void WebRtcSessionManager::_onLocalCandidate(PeerConnection* pc,
                                             const webrtc::IceCandidate& candidate) {
    if (pc != _peerConnection.get() || !_peerId || !_sessionId) return;
    if (candidate.candidate.empty()) return;  // the end-of-candidates marker is not sent
    const std::optional<std::string_view> mid =
        candidate.sdpMid.empty() ? std::nullopt : std::optional<std::string_view>(candidate.sdpMid);
    const std::optional<int> index =
        candidate.sdpMLineIndex < 0 ? std::nullopt : std::optional<int>(candidate.sdpMLineIndex);
    _sendRelay(qs(signaling_type::kIceCandidate),
               iceCandidatePayload(candidate.candidate, mid, index));
}

void WebRtcSessionManager::_handleRemoteCandidate(const SignalingEnvelope& envelope) {
    const std::optional<std::string> line = envelope.payloadString("candidate");
    if (!line || line->empty()) return;
    webrtc::IceCandidate candidate;
    candidate.candidate = *line;
    candidate.sdpMid = envelope.payloadString("sdpMid").value_or(std::string());
    // Truncated like any JSON number; values no m-line can have count as absent.
    if (const std::optional<double> index = envelope.payloadNumber("sdpMLineIndex");
        index && std::isfinite(*index) && *index >= 0 && *index < 65536) {
        candidate.sdpMLineIndex = static_cast<int>(*index);
    }
    if (_remoteDescriptionSet) {
        const webrtc::RtcStatus added = _peerConnection->addIceCandidate(candidate);
        if (!added.ok()) {
            qCDebug(lcSession, "Pellora: remote candidate refused: %s", added.error.c_str());
        }
    } else {
        _pendingCandidates.push_back(std::move(candidate));
    }
}

void WebRtcSessionManager::_addPendingCandidates() {
    const std::vector<webrtc::IceCandidate> pending = std::exchange(_pendingCandidates, {});
    for (const webrtc::IceCandidate& candidate : pending) {
        const webrtc::RtcStatus added = _peerConnection->addIceCandidate(candidate);
        if (!added.ok()) {
            qCDebug(lcSession, "Pellora: buffered candidate refused: %s", added.error.c_str());
        }
    }
}

}  // namespace pellora

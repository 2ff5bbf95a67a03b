#include "webrtc/test_support/loopback_pair.h"

#include "webrtc/session_channel_specs.h"

namespace pellora::webrtc::testing {

LoopbackPair::LoopbackPair(PeerConnectionConfig config) : _config(std::move(config)) {}

LoopbackPair::~LoopbackPair() = default;

bool LoopbackPair::create(const std::optional<DisplayCapture>& capture, std::string* error) {
    auto client = PeerConnection::create(_config);
    auto host = PeerConnection::create(_config);
    if (!client.ok() || !host.ok()) {
        *error = client.ok() ? host.error : client.error;
        return false;
    }
    _client = std::move(*client.value);
    _host = std::move(*host.value);
    QObject::connect(_client.get(), &PeerConnection::iceCandidate, _host.get(),
                     [this](const IceCandidate& c) { _host->addIceCandidate(c); });
    QObject::connect(_host.get(), &PeerConnection::iceCandidate, _client.get(),
                     [this](const IceCandidate& c) { _client->addIceCandidate(c); });
    QObject::connect(_client.get(), &PeerConnection::connectionStateChanged, _client.get(),
                     [this](PeerConnectionState s) { clientStates.push_back(s); });
    QObject::connect(_client.get(), &PeerConnection::iceConnectionStateChanged, _client.get(),
                     [this](IceConnectionState s) { clientIceStates.push_back(s); });
    QObject::connect(_host.get(), &PeerConnection::connectionStateChanged, _host.get(),
                     [this](PeerConnectionState s) { hostStates.push_back(s); });
    QObject::connect(_host.get(), &PeerConnection::dataChannel, _host.get(),
                     [this](DataChannel* c) { hostChannels.push_back(c); });
    if (capture) {
        auto sender = _host->addVideoTrack(*capture);
        if (!sender.ok()) {
            *error = sender.error;
            return false;
        }
    }
    for (auto kind : {MediaKind::video, MediaKind::audio}) {
        const auto added = _client->addReceiveOnlyTransceiver(kind);
        if (!added.ok()) {
            *error = added.error;
            return false;
        }
    }
    for (const auto& spec : sessionChannelSpecs()) {
        DataChannel* channel = _client->createDataChannel(spec.label, spec.init, error);
        if (!channel) return false;
        clientChannels.push_back(channel);
    }
    return true;
}

bool LoopbackPair::negotiate(bool iceRestart, std::string* error) {
    constexpr int kStep = 10000;
    auto fail = [&](const std::string& what) {
        *error = what;
        return false;
    };
    auto offer = _client->createOffer({iceRestart});
    if (!waitFor(offer, kStep) || !offer.result().ok())
        return fail("offer: " + offer.result().error);
    lastOffer = offer.result().value->sdp;
    auto setOffer = _client->setLocalDescription(*offer.result().value);
    if (!waitFor(setOffer, kStep) || !setOffer.result().ok()) return fail(setOffer.result().error);
    auto remoteOffer = _host->setRemoteDescription(*offer.result().value);
    if (!waitFor(remoteOffer, kStep) || !remoteOffer.result().ok()) {
        return fail("host remote: " + remoteOffer.result().error);
    }
    auto answer = _host->createAnswer();
    if (!waitFor(answer, kStep) || !answer.result().ok())
        return fail("answer: " + answer.result().error);
    lastAnswer = answer.result().value->sdp;
    auto setAnswer = _host->setLocalDescription(*answer.result().value);
    if (!waitFor(setAnswer, kStep) || !setAnswer.result().ok())
        return fail(setAnswer.result().error);
    auto remoteAnswer = _client->setRemoteDescription(*answer.result().value);
    if (!waitFor(remoteAnswer, kStep) || !remoteAnswer.result().ok()) {
        return fail("client remote: " + remoteAnswer.result().error);
    }
    return true;
}

bool LoopbackPair::waitConnected(int timeoutMs) {
    return waitUntil(
        [this] {
            return _client->connectionState() == PeerConnectionState::connected &&
                   _host->connectionState() == PeerConnectionState::connected;
        },
        timeoutMs);
}

}  // namespace pellora::webrtc::testing

#include "webrtc/test_support/loopback_pair.h"

namespace pellora::webrtc::testing {

std::vector<ChannelSpec> sessionChannels() {
    DataChannelInit lossy;
    lossy.ordered = false;
    lossy.maxRetransmits = 0;
    lossy.protocol = "sctp";
    DataChannelInit reliable;
    reliable.protocol = "sctp";
    return {{"pel-input", lossy}, {"pel-events", reliable}, {"pel-control", reliable},
            {"pel-audio", lossy}};
}

LoopbackPair::LoopbackPair(PeerConnectionConfig config) : config_(std::move(config)) {}

LoopbackPair::~LoopbackPair() = default;

bool LoopbackPair::create(const std::optional<DisplayCapture>& capture, std::string* error) {
    auto client = PeerConnection::create(config_);
    auto host = PeerConnection::create(config_);
    if (!client.ok() || !host.ok()) {
        *error = client.ok() ? host.error : client.error;
        return false;
    }
    client_ = std::move(*client.value);
    host_ = std::move(*host.value);
    QObject::connect(client_.get(), &PeerConnection::iceCandidate, host_.get(),
                     [this](const IceCandidate& c) { host_->addIceCandidate(c); });
    QObject::connect(host_.get(), &PeerConnection::iceCandidate, client_.get(),
                     [this](const IceCandidate& c) { client_->addIceCandidate(c); });
    QObject::connect(client_.get(), &PeerConnection::connectionStateChanged, client_.get(),
                     [this](PeerConnectionState s) { clientStates.push_back(s); });
    QObject::connect(client_.get(), &PeerConnection::iceConnectionStateChanged, client_.get(),
                     [this](IceConnectionState s) { clientIceStates.push_back(s); });
    QObject::connect(host_.get(), &PeerConnection::connectionStateChanged, host_.get(),
                     [this](PeerConnectionState s) { hostStates.push_back(s); });
    QObject::connect(host_.get(), &PeerConnection::dataChannel, host_.get(),
                     [this](DataChannel* c) { hostChannels.push_back(c); });
    if (capture) {
        auto sender = host_->addVideoTrack(*capture);
        if (!sender.ok()) {
            *error = sender.error;
            return false;
        }
    }
    for (auto kind : {MediaKind::video, MediaKind::audio}) {
        const auto added = client_->addReceiveOnlyTransceiver(kind);
        if (!added.ok()) {
            *error = added.error;
            return false;
        }
    }
    for (const auto& spec : sessionChannels()) {
        DataChannel* channel = client_->createDataChannel(spec.label, spec.init, error);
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
    auto offer = client_->createOffer({iceRestart});
    if (!waitFor(offer, kStep) || !offer.result().ok()) return fail("offer: " + offer.result().error);
    lastOffer = offer.result().value->sdp;
    auto setOffer = client_->setLocalDescription(*offer.result().value);
    if (!waitFor(setOffer, kStep) || !setOffer.result().ok()) return fail(setOffer.result().error);
    auto remoteOffer = host_->setRemoteDescription(*offer.result().value);
    if (!waitFor(remoteOffer, kStep) || !remoteOffer.result().ok()) {
        return fail("host remote: " + remoteOffer.result().error);
    }
    auto answer = host_->createAnswer();
    if (!waitFor(answer, kStep) || !answer.result().ok()) return fail("answer: " + answer.result().error);
    lastAnswer = answer.result().value->sdp;
    auto setAnswer = host_->setLocalDescription(*answer.result().value);
    if (!waitFor(setAnswer, kStep) || !setAnswer.result().ok()) return fail(setAnswer.result().error);
    auto remoteAnswer = client_->setRemoteDescription(*answer.result().value);
    if (!waitFor(remoteAnswer, kStep) || !remoteAnswer.result().ok()) {
        return fail("client remote: " + remoteAnswer.result().error);
    }
    return true;
}

bool LoopbackPair::waitConnected(int timeoutMs) {
    return waitUntil(
        [this] {
            return client_->connectionState() == PeerConnectionState::connected &&
                   host_->connectionState() == PeerConnectionState::connected;
        },
        timeoutMs);
}

}  // namespace pellora::webrtc::testing

#pragma once
// Test-only: a client and a host peer connection in one process, negotiated the way the
// session manager does it (client: receive-only video and audio, the four channels of
// sessionChannelSpecs(), offer; host: optional screen capture, answer), with candidates passed
// straight across.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webrtc/peer_connection.h"

namespace pellora::webrtc::testing {

class LoopbackPair {
  public:
    explicit LoopbackPair(PeerConnectionConfig config = {});
    ~LoopbackPair();

    // Creates both ends; `capture` (when set) is added on the host before the offer.
    bool create(const std::optional<DisplayCapture>& capture, std::string* error);
    // Offer/answer; `iceRestart` makes the client's offer restart ICE.
    bool negotiate(bool iceRestart, std::string* error);
    // Waits until both peer connections report connected.
    bool waitConnected(int timeoutMs);

    PeerConnection& client() { return *_client; }
    PeerConnection& host() { return *_host; }
    std::vector<DataChannel*> clientChannels;
    std::vector<DataChannel*> hostChannels;  // in the order the host heard of them
    std::vector<PeerConnectionState> clientStates;
    std::vector<IceConnectionState> clientIceStates;
    std::vector<PeerConnectionState> hostStates;
    std::string lastOffer;
    std::string lastAnswer;

  private:
    PeerConnectionConfig _config;
    std::unique_ptr<PeerConnection> _client;
    std::unique_ptr<PeerConnection> _host;
};

// Waits for a future on the Qt event loop; false on time-out.
template <typename T>
bool waitFor(const QFuture<T>& future, int timeoutMs);

}  // namespace pellora::webrtc::testing

#include "webrtc/test_support/test_environment.h"

template <typename T>
bool pellora::webrtc::testing::waitFor(const QFuture<T>& future, int timeoutMs) {
    return waitUntil([&] { return future.isFinished(); }, timeoutMs);
}

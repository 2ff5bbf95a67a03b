#pragma once
// Plain values exchanged with the WebRTC adapter: states, descriptions, candidates, channel
// options, results. No GStreamer types appear here.

#include <QMetaType>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::webrtc {

// Overall state of a peer connection, as the session manager sees it.
enum class PeerConnectionState {
    newState,      // created, nothing negotiated yet
    connecting,    // ICE or DTLS in progress
    connected,     // media and data can flow
    disconnected,  // the link went silent; it may come back by itself or by an ICE restart
    failed,        // ICE or DTLS gave up
    closed,        // close() was called
};

// State of the ICE transport.
enum class IceConnectionState {
    newState,      // no checks yet
    checking,      // connectivity checks running
    connected,     // a working pair was found
    completed,     // checks finished with a working pair
    failed,        // no pair works
    disconnected,  // the selected pair went silent
    closed,        // close() was called
};

// Ready state of a data channel.
enum class DataChannelState {
    connecting,  // not open yet
    open,        // messages can be sent
    closing,     // close requested
    closed,      // no more messages
};

enum class SdpType { offer, pranswer, answer, rollback };

enum class MediaKind { audio, video };

// The names the WebRTC world uses ("new", "checking", "open", "offer", ...).
std::string_view toString(PeerConnectionState state);
std::string_view toString(IceConnectionState state);
std::string_view toString(DataChannelState state);
std::string_view toString(SdpType type);
// "offer", "pranswer", "answer" or "rollback"; anything else gives nullopt.
std::optional<SdpType> sdpTypeFromString(std::string_view text);

struct SessionDescription {
    SdpType type = SdpType::offer;
    std::string sdp;
};

// One trickled ICE candidate. `candidate` is the attribute value ("candidate:..."), empty for
// the end of candidates.
struct IceCandidate {
    std::string candidate;
    std::string sdpMid;
    int sdpMLineIndex = -1;
};

// Options of a new data channel; -1 means "not given" (fully reliable when both limits are).
struct DataChannelInit {
    bool ordered = true;
    int maxRetransmits = -1;
    int maxPacketLifeTime = -1;
    std::string protocol;
    bool negotiated = false;
    int id = -1;
};

struct OfferOptions {
    // New ICE credentials: the peers check their pairs again on the same peer connection.
    bool iceRestart = false;
};

// Outcome of an operation: empty error means success.
struct RtcStatus {
    std::string error;
    bool ok() const { return error.empty(); }
    static RtcStatus success() { return {}; }
    static RtcStatus failure(std::string message) {
        return {message.empty() ? std::string("unknown error") : std::move(message)};
    }
};

// Outcome of an operation with a value: `value` is set exactly when `error` is empty.
template <typename T>
struct RtcResult {
    std::optional<T> value;
    std::string error;
    bool ok() const { return value.has_value(); }
    static RtcResult success(T v) { return {std::move(v), {}}; }
    static RtcResult failure(std::string message) {
        return {std::nullopt, message.empty() ? std::string("unknown error") : std::move(message)};
    }
};

}  // namespace pellora::webrtc

Q_DECLARE_METATYPE(pellora::webrtc::PeerConnectionState)
Q_DECLARE_METATYPE(pellora::webrtc::IceConnectionState)
Q_DECLARE_METATYPE(pellora::webrtc::DataChannelState)
Q_DECLARE_METATYPE(pellora::webrtc::IceCandidate)

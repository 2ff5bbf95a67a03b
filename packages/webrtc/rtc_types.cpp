/*
 * Gives the fixed text names of the WebRTC states and SDP types, and reads an SDP type back from
 * its name. The switches in toString are the one place where the names are written:
 * sdpTypeFromString compares against their output, so a changed SDP name changes in both
 * directions at once. The returned views point at string literals, so they stay valid for the
 * whole run.
 */
#include "webrtc/rtc_types.h"

namespace pellora::webrtc {

std::string_view toString(PeerConnectionState state) {
    switch (state) {
        case PeerConnectionState::newState:
            return "new";
        case PeerConnectionState::connecting:
            return "connecting";
        case PeerConnectionState::connected:
            return "connected";
        case PeerConnectionState::disconnected:
            return "disconnected";
        case PeerConnectionState::failed:
            return "failed";
        case PeerConnectionState::closed:
            return "closed";
    }
    // Reached only by a value outside the enumerators, such as a cast integer. The switch has no
    // default, so a compiler can warn when a new state lacks its name.
    return "new";
}

std::string_view toString(IceConnectionState state) {
    switch (state) {
        case IceConnectionState::newState:
            return "new";
        case IceConnectionState::checking:
            return "checking";
        case IceConnectionState::connected:
            return "connected";
        case IceConnectionState::completed:
            return "completed";
        case IceConnectionState::failed:
            return "failed";
        case IceConnectionState::disconnected:
            return "disconnected";
        case IceConnectionState::closed:
            return "closed";
    }
    return "new";
}

std::string_view toString(DataChannelState state) {
    switch (state) {
        case DataChannelState::connecting:
            return "connecting";
        case DataChannelState::open:
            return "open";
        case DataChannelState::closing:
            return "closing";
        case DataChannelState::closed:
            return "closed";
    }
    return "closed";
}

std::string_view toString(SdpType type) {
    switch (type) {
        case SdpType::offer:
            return "offer";
        case SdpType::pranswer:
            return "pranswer";
        case SdpType::answer:
            return "answer";
        case SdpType::rollback:
            return "rollback";
    }
    return "offer";
}

std::optional<SdpType> sdpTypeFromString(std::string_view text) {
    // The match is exact and case-sensitive: "answer" gives SdpType::answer, while "Answer" and an
    // empty text match nothing. A new SdpType must be added to this list too, or its name is not
    // recognised.
    for (auto type : {SdpType::offer, SdpType::pranswer, SdpType::answer, SdpType::rollback}) {
        if (toString(type) == text) return type;
    }
    return std::nullopt;
}

}  // namespace pellora::webrtc

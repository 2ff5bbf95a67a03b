#pragma once
// The data channels a client opens for a session, with their options, in the order they are
// created (the host learns of them in that order).

#include <string>
#include <vector>

#include "webrtc/rtc_types.h"

namespace pellora::webrtc {

struct SessionChannelSpec {
    std::string label;
    DataChannelInit init;
};

// "pel-input", "pel-events", "pel-control", "pel-audio".
std::vector<SessionChannelSpec> sessionChannelSpecs();

}  // namespace pellora::webrtc

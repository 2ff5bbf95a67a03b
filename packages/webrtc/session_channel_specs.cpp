#include "webrtc/session_channel_specs.h"

#include "protocol/data_channel_labels.h"

namespace pellora::webrtc {

std::vector<SessionChannelSpec> sessionChannelSpecs() {
    // Lossy channels carry pointer moves and sound, where a late packet is worth nothing.
    DataChannelInit lossy;
    lossy.ordered = false;
    lossy.maxRetransmits = 0;
    lossy.protocol = "sctp";
    DataChannelInit reliable;
    reliable.protocol = "sctp";
    return {{std::string(channel_label::kInput), lossy},
            {std::string(channel_label::kEvents), reliable},
            {std::string(channel_label::kControl), reliable},
            {std::string(channel_label::kAudio), lossy}};
}

}  // namespace pellora::webrtc

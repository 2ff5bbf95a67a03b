#pragma once
// One relayed message on its way to the target desk, possibly through another node.

#include <memory>
#include <string>

namespace pellora {

struct RelayDelivery {
    std::string fromId;        // the sender's device ID
    std::string sessionId;     // the session the message belongs to
    bool endsSession = false;  // "session_end" / "session_rejected": the pair is forgotten
    std::shared_ptr<const std::string> text;  // the exact frame the target receives
};

}  // namespace pellora

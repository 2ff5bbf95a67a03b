#pragma once
// The session manager's time constants; tests shrink them to milliseconds.

#include <chrono>

namespace pellora {

struct SessionTiming {
    // Every handshake step but the approval: request, challenge, proof, negotiation.
    std::chrono::milliseconds handshakeTimeout{30'000};
    // How long an attended request waits for the local user's decision.
    std::chrono::milliseconds approvalTimeout{60'000};
    // Interval of the link statistics samples while connected.
    std::chrono::milliseconds statsInterval{2'000};
    // How often a sender waiting for the control channel to drain looks again, and how long
    // it waits at most.
    std::chrono::milliseconds controlDrainPoll{15};
    std::chrono::milliseconds controlDrainTimeout{60'000};
};

}  // namespace pellora

#pragma once
// The session manager's time constants; tests shrink them to milliseconds.

#include <chrono>

#include "protocol/video_rate_controller.h"

namespace pellora {

struct SessionTiming {
    // Every handshake step but the approval: request, challenge, proof, negotiation.
    std::chrono::milliseconds handshakeTimeout{30'000};
    // How long an attended request waits for the local user's decision. A client's request
    // waits as long, since it cannot tell an attended host from a silent one.
    std::chrono::milliseconds approvalTimeout{60'000};
    // How long a client's request goes unanswered before its status says that the host's
    // user is being asked (an unattended host answers at once).
    std::chrono::milliseconds approvalNoticeDelay{1'500};
    // Interval of the link statistics samples while connected.
    std::chrono::milliseconds statsInterval{2'000};
    // How often a sender waiting for the control channel to drain looks again, and how long
    // it waits at most.
    std::chrono::milliseconds controlDrainPoll{15};
    std::chrono::milliseconds controlDrainTimeout{60'000};
    // onAppResumed() ignores a call that comes sooner than this after the last one it ran.
    std::chrono::milliseconds resumeDebounce{250};
    // After a resume, how long a connected client waits for a "pong" or new video bytes
    // before it restarts ICE.
    std::chrono::milliseconds resumeProbeWindow{2'200};
    // How long each side waits, once the control channel is open, for the peer's binding of
    // the session to the link (see SessionBinding).
    std::chrono::milliseconds bindingTimeout{5'000};
    // The wait between ICE restart attempts while the link stays down.
    std::chrono::milliseconds iceRestartInterval{6'000};
    // A client whose link went silent (not failed) waits this long for it to come back by
    // itself before the first ICE restart.
    std::chrono::milliseconds iceRestartDelay{4'000};
    // How long a host whose client went silent waits for it before ending the session.
    std::chrono::milliseconds hostLinkLostTimeout{120'000};
    // The peer connection's silence thresholds (see webrtc::PeerConnectionConfig).
    std::chrono::milliseconds linkSilence{3'000};
    std::chrono::milliseconds linkFailed{15'000};
    // How the host's video follows the link, and how often it samples the link for that.
    VideoRateTuning videoRate{};
    std::chrono::milliseconds videoRateSample{250};
    // False: the host's video keeps the preset's limits whatever the link does (a benchmark's
    // fixed-preset baseline).
    bool videoFollowsLink = true;
};

}  // namespace pellora

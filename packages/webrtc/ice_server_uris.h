#pragma once
// Turns the session's ICE server list into what webrtcbin takes: one "stun://host:port" and any
// number of "turn(s)://user:password@host:port[?transport=...]" URIs. Pure, any thread.

#include <string>
#include <vector>

#include "protocol/ice_servers.h"

namespace pellora::webrtc {

struct WebrtcbinIceServers {
    std::string stunServer;                // "" when the list has no usable STUN URL
    std::vector<std::string> turnServers;  // credentials percent-encoded into the URI
    std::vector<std::string> skipped;      // URLs that could not be used, with the reason
};

// webrtcbin has room for one STUN server: the first usable STUN URL wins, later ones are
// listed in `skipped`. "stuns:" is not supported by the stack and is skipped too. A TURN URL
// without a username or credential is skipped. Default ports: 3478, and 5349 for "turns:".
WebrtcbinIceServers toWebrtcbinIceServers(const std::vector<IceServer>& servers);

}  // namespace pellora::webrtc

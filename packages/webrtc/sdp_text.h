#pragma once
// Small readers and rewriters of SDP text used by the adapter around webrtcbin. Pure
// functions, any thread; malformed input gives the documented "nothing" result.

#include <optional>
#include <string>
#include <vector>

namespace pellora::webrtc {

// First "a=ice-ufrag:" value in the text (session or media level), or nullopt.
std::optional<std::string> sdpIceUfrag(const std::string& sdp);

// Replaces every "a=ice-ufrag:" and "a=ice-pwd:" value. Line separators are kept.
std::string sdpReplaceIceCredentials(const std::string& sdp, const std::string& ufrag,
                                     const std::string& pwd);

// The "a=mid:" of the media section at `mlineIndex` (0-based), or "" when there is none.
std::string sdpMidOfMLine(const std::string& sdp, int mlineIndex);

// Index of the media section whose "a=mid:" equals `mid`, or -1.
int sdpMLineOfMid(const std::string& sdp, const std::string& mid);

// One payload type of a media section.
struct SdpCodec {
    int payloadType = -1;
    std::string name;  // as written in a=rtpmap ("H264", "VP9", ...)
    int clockRate = 0;
    std::string fmtp;  // parameter text of a=fmtp, or ""
};

// A media section's kind ("video", "audio", "application"), index and codecs in m-line order.
struct SdpMedia {
    int mlineIndex = -1;
    std::string kind;
    std::string direction;  // "sendrecv", "sendonly", "recvonly", "inactive" ("sendrecv" if unset)
    std::vector<SdpCodec> codecs;
};

// The value of parameter `name` in a=fmtp text ("a=1;b=2"), or "" when it is not there.
std::string sdpFmtpParameter(const std::string& fmtp, const std::string& name);

// Every media section, in order.
std::vector<SdpMedia> sdpMediaSections(const std::string& sdp);

// A random ICE credential of `length` characters from the ICE character set.
std::string randomIceCredential(int length);

}  // namespace pellora::webrtc

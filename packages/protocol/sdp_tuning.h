#pragma once
// Session-description tuning for screen sharing. A WebRTC stack's default SDP suits camera
// calls; a remote desktop wants a codec that keeps text sharp and a bit rate that starts high
// instead of ramping up from a trickle. Every SDP the session sets (the offer and answer as
// local descriptions, and both again when received from the peer) goes through
// enhanceSdpForRemoteDesktop, so both peers apply their own tuning.
//
// Pure functions: no I/O, no global state, safe to call from any thread.

#include <string>
#include <string_view>

namespace pellora {

// The video bit rates, in kbit/s, written into an SDP. The caller fills them from the
// session's quality preset (its minimum, start and maximum bit rates). A negative value is
// written as 0: the SDP has no notation for it.
struct SdpBitrates {
    int minKbps = 0;
    int startKbps = 0;
    int maxKbps = 0;
};

// "x-google-min-bitrate=<min>;x-google-start-bitrate=<start>;x-google-max-bitrate=<max>".
std::string sdpBitrateHint(const SdpBitrates& bitrates);

// Tunes every video section ("m=video " section) of `sdp`:
//  - the payload types on the m-line are reordered by codec preference: VP9 profile 0 (or no
//    profile-id), then H.264, AV1, VP8, then H.265 and other VP9 profiles; each codec is
//    directly followed by its RTX payload types (rtx with apt=<type>); everything else (red,
//    ulpfec, flexfec, unknown or unmapped types) follows in its original order;
//  - all "b=AS:" and "b=TIAS:" lines are replaced by a single "b=AS:<max>" placed after the
//    m-line and any "i=" / "c=" lines that directly follow it;
//  - every VP9, VP8, H.264, AV1 and H.265 format-parameter line loses its old bit-rate hints and
//    ends with sdpBitrateHint(bitrates); a payload type of those codecs without an "a=fmtp:"
//    line gets one right after its "a=rtpmap:" line.
// Everything else (session lines, audio and data sections, payload type numbers, ICE
// credentials, fingerprints) is passed through byte for byte, as is the line separator
// ("\r\n" or "\n") and the presence or absence of a final separator.
//
// Returns `sdp` unchanged when it has no "m=video " section, or when its line endings are
// malformed ("\r\n" mixed with a bare "\r" or "\n", or a bare "\r" in "\n"-separated text),
// since such a text cannot be split into lines unambiguously.
//
// Idempotent: tuning a tuned SDP again with the same bit rates returns it unchanged.
std::string enhanceSdpForRemoteDesktop(std::string_view sdp, const SdpBitrates& bitrates);

}  // namespace pellora

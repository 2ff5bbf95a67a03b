#include "protocol/sdp_tuning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellora {
namespace {

using Lines = std::vector<std::string>;

constexpr SdpBitrates kSpeed{800, 2000, 3500};
constexpr SdpBitrates kBalanced{1500, 4000, 6000};
constexpr SdpBitrates kQuality{3000, 8000, 15000};

const std::string kBalancedHint =
    "x-google-min-bitrate=1500;x-google-start-bitrate=4000;x-google-max-bitrate=6000";

std::string join(const Lines& lines, const std::string& separator = "\r\n",
                 bool finalSeparator = true) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += separator;
        out += lines[i];
    }
    if (finalSeparator) out += separator;
    return out;
}

Lines concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// An offer as a browser-style stack makes it for a receive-only client: audio, video with
// every codec it supports and their RTX/FEC companions, and the data-channel section.
const Lines kSessionLines = {
    "v=0",
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1",
    "s=-",
    "t=0 0",
    "a=group:BUNDLE 0 1 2",
    "a=extmap-allow-mixed",
    "a=msid-semantic: WMS",
};

const Lines kAudioSection = {
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126",
    "c=IN IP4 0.0.0.0",
    "b=AS:64",
    "a=rtcp:9 IN IP4 0.0.0.0",
    "a=ice-ufrag:Gx4S",
    "a=ice-pwd:5xZ7rVQdh4rL1X2fCq3Yw8Pz",
    "a=ice-options:trickle",
    "a=fingerprint:sha-256 7B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:"
    "43:F0:A1:58:D0:A1:2C:19:08",
    "a=setup:actpass",
    "a=mid:0",
    "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level",
    "a=recvonly",
    "a=rtcp-mux",
    "a=rtpmap:111 opus/48000/2",
    "a=rtcp-fb:111 transport-cc",
    "a=fmtp:111 minptime=10;useinbandfec=1",
    "a=rtpmap:63 red/48000/2",
    "a=fmtp:63 111/111",
    "a=rtpmap:9 G722/8000",
    "a=rtpmap:0 PCMU/8000",
    "a=rtpmap:8 PCMA/8000",
    "a=rtpmap:13 CN/8000",
    "a=rtpmap:110 telephone-event/48000",
    "a=rtpmap:126 telephone-event/8000",
};

const Lines kVideoSection = {
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100 101 102 103 104 105 45 46 39 40 116 117 118",
    "c=IN IP4 0.0.0.0",
    "b=AS:2500",
    "b=TIAS:2500000",
    "a=rtcp:9 IN IP4 0.0.0.0",
    "a=ice-ufrag:Gx4S",
    "a=ice-pwd:5xZ7rVQdh4rL1X2fCq3Yw8Pz",
    "a=setup:actpass",
    "a=mid:1",
    "a=extmap:14 urn:ietf:params:rtp-hdrext:toffset",
    "a=recvonly",
    "a=rtcp-mux",
    "a=rtcp-rsize",
    "a=rtpmap:96 VP8/90000",
    "a=rtcp-fb:96 goog-remb",
    "a=rtcp-fb:96 nack pli",
    "a=rtpmap:97 rtx/90000",
    "a=fmtp:97 apt=96",
    "a=rtpmap:98 VP9/90000",
    "a=rtcp-fb:98 nack pli",
    "a=fmtp:98 profile-id=0",
    "a=rtpmap:99 rtx/90000",
    "a=fmtp:99 apt=98",
    "a=rtpmap:100 VP9/90000",
    "a=fmtp:100 profile-id=2",
    "a=rtpmap:101 rtx/90000",
    "a=fmtp:101 apt=100",
    "a=rtpmap:102 H264/90000",
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f",
    "a=rtpmap:103 rtx/90000",
    "a=fmtp:103 apt=102",
    "a=rtpmap:104 H264/90000",
    "a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f",
    "a=rtpmap:105 rtx/90000",
    "a=fmtp:105 apt=104",
    "a=rtpmap:45 AV1/90000",
    "a=fmtp:45 level-idx=5;profile=0;tier=0",
    "a=rtpmap:46 rtx/90000",
    "a=fmtp:46 apt=45",
    "a=rtpmap:39 H265/90000",
    "a=rtpmap:40 rtx/90000",
    "a=fmtp:40 apt=39",
    "a=rtpmap:116 red/90000",
    "a=rtpmap:117 rtx/90000",
    "a=fmtp:117 apt=116",
    "a=rtpmap:118 ulpfec/90000",
};

const Lines kTunedVideoSection = {
    "m=video 9 UDP/TLS/RTP/SAVPF 98 99 102 103 104 105 45 46 96 97 100 101 39 40 116 117 118",
    "c=IN IP4 0.0.0.0",
    "b=AS:6000",
    "a=rtcp:9 IN IP4 0.0.0.0",
    "a=ice-ufrag:Gx4S",
    "a=ice-pwd:5xZ7rVQdh4rL1X2fCq3Yw8Pz",
    "a=setup:actpass",
    "a=mid:1",
    "a=extmap:14 urn:ietf:params:rtp-hdrext:toffset",
    "a=recvonly",
    "a=rtcp-mux",
    "a=rtcp-rsize",
    "a=rtpmap:96 VP8/90000",
    "a=fmtp:96 " + kBalancedHint,
    "a=rtcp-fb:96 goog-remb",
    "a=rtcp-fb:96 nack pli",
    "a=rtpmap:97 rtx/90000",
    "a=fmtp:97 apt=96",
    "a=rtpmap:98 VP9/90000",
    "a=rtcp-fb:98 nack pli",
    "a=fmtp:98 profile-id=0;" + kBalancedHint,
    "a=rtpmap:99 rtx/90000",
    "a=fmtp:99 apt=98",
    "a=rtpmap:100 VP9/90000",
    "a=fmtp:100 profile-id=2;" + kBalancedHint,
    "a=rtpmap:101 rtx/90000",
    "a=fmtp:101 apt=100",
    "a=rtpmap:102 H264/90000",
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f;" +
        kBalancedHint,
    "a=rtpmap:103 rtx/90000",
    "a=fmtp:103 apt=102",
    "a=rtpmap:104 H264/90000",
    "a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f;" +
        kBalancedHint,
    "a=rtpmap:105 rtx/90000",
    "a=fmtp:105 apt=104",
    "a=rtpmap:45 AV1/90000",
    "a=fmtp:45 level-idx=5;profile=0;tier=0;" + kBalancedHint,
    "a=rtpmap:46 rtx/90000",
    "a=fmtp:46 apt=45",
    "a=rtpmap:39 H265/90000",
    "a=fmtp:39 " + kBalancedHint,
    "a=rtpmap:40 rtx/90000",
    "a=fmtp:40 apt=39",
    "a=rtpmap:116 red/90000",
    "a=rtpmap:117 rtx/90000",
    "a=fmtp:117 apt=116",
    "a=rtpmap:118 ulpfec/90000",
};

const Lines kDataSection = {
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
    "c=IN IP4 0.0.0.0",
    "b=AS:30",
    "a=ice-ufrag:Gx4S",
    "a=ice-pwd:5xZ7rVQdh4rL1X2fCq3Yw8Pz",
    "a=fingerprint:sha-256 7B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:"
    "43:F0:A1:58:D0:A1:2C:19:08",
    "a=setup:actpass",
    "a=mid:2",
    "a=sctp-port:5000",
    "a=max-message-size:262144",
};

const Lines kOffer = concat({kSessionLines, kAudioSection, kVideoSection, kDataSection});
const Lines kTunedOffer = concat({kSessionLines, kAudioSection, kTunedVideoSection, kDataSection});

// A section of its own: session lines plus one video section made of `video`.
std::string videoSdp(const Lines& video) {
    return join(concat({{"v=0", "s=-", "t=0 0"}, video}));
}

TEST(SdpTuning, BrowserOfferKeepsSeparatorsAndNonVideoSections) {
    struct Case {
        const char* separator;
        bool finalSeparator;
    };
    for (const Case& c :
         {Case{"\r\n", true}, Case{"\r\n", false}, Case{"\n", true}, Case{"\n", false}}) {
        SCOPED_TRACE(::testing::Message() << "final separator " << c.finalSeparator << ", LF only "
                                          << (c.separator[0] == '\n'));
        const std::string offer = join(kOffer, c.separator, c.finalSeparator);
        const std::string tuned = enhanceSdpForRemoteDesktop(offer, kBalanced);
        EXPECT_EQ(tuned, join(kTunedOffer, c.separator, c.finalSeparator));
        EXPECT_EQ(enhanceSdpForRemoteDesktop(tuned, kBalanced), tuned);
    }
}

TEST(SdpTuning, TextWithoutVideoSectionIsReturnedAsIs) {
    const std::string cases[] = {
        "",
        join(concat({kSessionLines, kAudioSection})),
        join(concat({kSessionLines, kAudioSection, kDataSection}), "\n", false),
        // "m=video " inside a line does not start a section.
        join({"v=0", "a=x-note:m=video 9 RTP/AVP 96", "a=rtpmap:96 VP8/90000"}),
        join({"v=0", " m=video 9 RTP/AVP 96", "a=rtpmap:96 VP8/90000"}),
        "m=video",
    };
    for (const std::string& sdp : cases) {
        EXPECT_EQ(enhanceSdpForRemoteDesktop(sdp, kBalanced), sdp) << sdp;
    }
}

TEST(SdpTuning, MixedLineEndingsAreLeftAlone) {
    const std::string cases[] = {
        "v=0\r\nm=video 9 RTP/AVP 96\na=rtpmap:96 VP8/90000\r\n",
        "v=0\nm=video 9 RTP/AVP 96\ra=rtpmap:96 VP8/90000\n",
        "v=0\r\nm=video 9 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r",
        "\nv=0\r\nm=video 9 RTP/AVP 96\r\n",
        "v=0\r\r\nm=video 9 RTP/AVP 96\r\n",
    };
    for (const std::string& sdp : cases) {
        EXPECT_EQ(enhanceSdpForRemoteDesktop(sdp, kBalanced), sdp);
    }
}

TEST(SdpTuning, PayloadOrder) {
    struct Case {
        const char* name;
        Lines video;
        const char* mline;
    };
    const Case cases[] = {
        {"vp9 profile 0, then h264, vp8, other vp9 profiles; rtx follow their codec",
         {"m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100 101 102", "a=rtpmap:96 VP8/90000",
          "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96", "a=rtpmap:98 VP9/90000",
          "a=fmtp:98 profile-id=0", "a=rtpmap:99 rtx/90000", "a=fmtp:99 apt=98",
          "a=rtpmap:100 VP9/90000", "a=fmtp:100 profile-id=2", "a=rtpmap:101 rtx/90000",
          "a=fmtp:101 apt=100", "a=rtpmap:102 H264/90000"},
         "m=video 9 UDP/TLS/RTP/SAVPF 98 99 102 96 97 100 101"},
        {"vp9 without profile-id or with profile-id=00 is profile 0; profile 1 goes last",
         {"m=video 9 RTP/AVP 120 121 122 123", "a=rtpmap:120 VP9/90000", "a=fmtp:120 profile-id=1",
          "a=rtpmap:121 vp8/90000", "a=rtpmap:122 Vp9/90000", "a=rtpmap:123 VP9/90000",
          "a=fmtp:123 x=1; profile-id=00"},
         "m=video 9 RTP/AVP 122 123 121 120"},
        {"av1 before vp8, h265 after; codec names in any case; A=RTPMAP counts",
         {"m=video 9 RTP/AVP 39 96 45", "A=RTPMAP:39 h265/90000", "a=rtpmap:96 vP8/90000",
          "a=rtpmap:45  av1/90000"},
         "m=video 9 RTP/AVP 45 96 39"},
        {"unknown, unmapped and rtx of unlisted codecs keep their order at the end",
         {"m=video 9 RTP/AVP 127 118 50 97 96", "a=rtpmap:127 flexfec-03/90000",
          "a=rtpmap:118 ulpfec/90000", "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=98",
          "a=rtpmap:96 H264/90000"},
         "m=video 9 RTP/AVP 96 127 118 50 97"},
        {"rtx not on the m-line is not added; several rtx follow in rtpmap order",
         {"m=video 9 RTP/AVP 97 98 96", "a=rtpmap:96 VP8/90000", "a=rtpmap:99 rtx/90000",
          "a=fmtp:99 apt=96", "a=rtpmap:98 rtx/90000", "a=fmtp:98 apt=96", "a=rtpmap:97 rtx/90000",
          "a=fmtp:97 x=1; apt=96"},
         "m=video 9 RTP/AVP 96 98 97"},
        {"apt must be a whole parameter",
         {"m=video 9 RTP/AVP 98 97 96", "a=rtpmap:96 VP8/90000", "a=rtpmap:97 rtx/90000",
          "a=fmtp:97 xapt=96;apt=96x"},
         "m=video 9 RTP/AVP 96 98 97"},
        {"the later fmtp line of a type counts",
         {"m=video 9 RTP/AVP 96 97", "a=rtpmap:96 VP8/90000", "a=rtpmap:97 VP9/90000",
          "a=fmtp:97 profile-id=0", "a=fmtp:97 profile-id=2"},
         "m=video 9 RTP/AVP 96 97"},
        {"duplicates are listed once; extra white space collapses",
         {"m=video  9\tRTP/AVP 96 96  97 97 ", "a=rtpmap:96 rtx/90000", "a=fmtp:96 apt=97",
          "a=rtpmap:97 H264/90000"},
         "m=video 9 RTP/AVP 97 96"},
        {"no payload types: the m-line stays as it is",
         {"m=video 9 UDP/TLS/RTP/SAVPF ", "a=rtpmap:96 VP8/90000"},
         "m=video 9 UDP/TLS/RTP/SAVPF "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tuned = enhanceSdpForRemoteDesktop(videoSdp(c.video), kBalanced);
        const std::string mline = std::string("\r\n") + c.mline + "\r\n";
        EXPECT_NE(tuned.find(mline), std::string::npos) << tuned;
        EXPECT_EQ(enhanceSdpForRemoteDesktop(tuned, kBalanced), tuned);
    }
}

TEST(SdpTuning, BandwidthLine) {
    struct Case {
        const char* name;
        Lines video;
        Lines expected;
    };
    const Case cases[] = {
        {"AS and TIAS become one AS after c=",
         {"m=video 9 RTP/AVP", "c=IN IP4 0.0.0.0", "b=AS:300", "b=TIAS:300000", "a=mid:1",
          "b=AS:9"},
         {"m=video 9 RTP/AVP", "c=IN IP4 0.0.0.0", "b=AS:6000", "a=mid:1"}},
        {"after a run of i= and c= lines",
         {"m=video 9 RTP/AVP", "i=screen", "c=IN IP4 0.0.0.0", "c=IN IP6 ::", "a=mid:1"},
         {"m=video 9 RTP/AVP", "i=screen", "c=IN IP4 0.0.0.0", "c=IN IP6 ::", "b=AS:6000",
          "a=mid:1"}},
        {"right after the m-line when no i=/c= follows it",
         {"m=video 9 RTP/AVP", "a=mid:1", "c=IN IP4 0.0.0.0", "b=CT:100"},
         {"m=video 9 RTP/AVP", "b=AS:6000", "a=mid:1", "c=IN IP4 0.0.0.0", "b=CT:100"}},
        {"a section of just the m-line", {"m=video 9 RTP/AVP"}, {"m=video 9 RTP/AVP", "b=AS:6000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tuned = enhanceSdpForRemoteDesktop(videoSdp(c.video), kBalanced);
        EXPECT_EQ(tuned, videoSdp(c.expected));
        EXPECT_EQ(enhanceSdpForRemoteDesktop(tuned, kBalanced), tuned);
    }
}

TEST(SdpTuning, FormatParameters) {
    struct Case {
        const char* name;
        Lines video;
        Lines expected;  // the section without its m-line and bandwidth line
    };
    const Case cases[] = {
        {"h264 keeps its parameters in order and loses the old hint",
         {"a=rtpmap:102 H264/90000",
          "a=fmtp:102 level-asymmetry-allowed=1;x-google-max-bitrate=2500;packetization-mode=1"},
         {"a=rtpmap:102 H264/90000",
          "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;" + kBalancedHint}},
        {"pieces are trimmed, empty ones and all old hints dropped",
         {"a=rtpmap:96 VP8/90000",
          "a=fmtp:96 x-google-start-bitrate=1 ; a=1 ;; b=2;x-google-min-bitrate=07;"},
         {"a=rtpmap:96 VP8/90000", "a=fmtp:96 a=1;b=2;" + kBalancedHint}},
        {"hint-like pieces that are not hints stay",
         {"a=rtpmap:96 VP8/90000",
          "a=fmtp:96 x-google-max-bitrate=;x-google-max-bitrate=1k;x-google-mid-bitrate=5"},
         {"a=rtpmap:96 VP8/90000",
          "a=fmtp:96 x-google-max-bitrate=;x-google-max-bitrate=1k;"
          "x-google-mid-bitrate=5;" +
              kBalancedHint}},
        {"only old hints, or no parameters: just the new hint",
         {"a=rtpmap:96 VP8/90000", "a=fmtp:96 x-google-max-bitrate=900", "a=rtpmap:97 VP9/90000",
          "a=fmtp:97 "},
         {"a=rtpmap:96 VP8/90000", "a=fmtp:96 " + kBalancedHint, "a=rtpmap:97 VP9/90000",
          "a=fmtp:97 " + kBalancedHint}},
        {"a codec without fmtp gets one right after its rtpmap, also when fmtp came first",
         {"a=fmtp:98 profile=0", "a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 nack",
          "a=rtpmap:98 AV1/90000", "a=rtpmap:96 VP8/90000"},
         {"a=fmtp:98 profile=0;" + kBalancedHint, "a=rtpmap:96 VP8/90000",
          "a=fmtp:96 " + kBalancedHint, "a=rtcp-fb:96 nack", "a=rtpmap:98 AV1/90000",
          "a=rtpmap:96 VP8/90000"}},
        {"rtx, red, ulpfec, flexfec and unknown codecs are untouched",
         {"a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96;x-google-max-bitrate=1",
          "a=rtpmap:116 red/90000", "a=fmtp:116 96/96", "a=rtpmap:118 ulpfec/90000",
          "a=fmtp:118 x-google-min-bitrate=1", "a=rtpmap:127 flexfec-03/90000",
          "a=fmtp:127 repair-window=10000000", "a=rtpmap:35 H266/90000"},
         {"a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96;x-google-max-bitrate=1",
          "a=rtpmap:116 red/90000", "a=fmtp:116 96/96", "a=rtpmap:118 ulpfec/90000",
          "a=fmtp:118 x-google-min-bitrate=1", "a=rtpmap:127 flexfec-03/90000",
          "a=fmtp:127 repair-window=10000000", "a=rtpmap:35 H266/90000"}},
        {"a type mapped twice counts as its later codec",
         {"a=rtpmap:96 VP8/90000", "a=rtpmap:96 rtx/90000", "a=rtpmap:97 rtx/90000",
          "a=rtpmap:97 VP8/90000"},
         {"a=rtpmap:96 VP8/90000", "a=rtpmap:96 rtx/90000", "a=rtpmap:97 rtx/90000",
          "a=fmtp:97 " + kBalancedHint, "a=rtpmap:97 VP8/90000"}},
        {"lines that are not quite rtpmap or fmtp lines are left as they are",
         {"a=rtpmap:96 VP8", "a=rtpmap:x VP8/90000", "a=rtpmap:97VP8/90000", "a=FMTP:98 a=1",
          "a=fmtp:98", "a=rtpmap:98 VP9/90000"},
         {"a=rtpmap:96 VP8", "a=rtpmap:x VP8/90000", "a=rtpmap:97VP8/90000", "a=FMTP:98 a=1",
          "a=fmtp:98", "a=rtpmap:98 VP9/90000", "a=fmtp:98 " + kBalancedHint}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tuned = enhanceSdpForRemoteDesktop(
            videoSdp(concat({{"m=video 9 RTP/AVP"}, c.video})), kBalanced);
        EXPECT_EQ(tuned, videoSdp(concat({{"m=video 9 RTP/AVP", "b=AS:6000"}, c.expected})));
        EXPECT_EQ(enhanceSdpForRemoteDesktop(tuned, kBalanced), tuned);
    }
}

TEST(SdpTuning, PresetBitRates) {
    const std::string sdp = videoSdp({"m=video 9 RTP/AVP 96", "a=rtpmap:96 VP8/90000"});
    EXPECT_EQ(sdpBitrateHint(kBalanced), kBalancedHint);
    EXPECT_EQ(sdpBitrateHint({-1, 0, 7}),
              "x-google-min-bitrate=0;x-google-start-bitrate=0;x-google-max-bitrate=7");
    EXPECT_EQ(enhanceSdpForRemoteDesktop(sdp, kSpeed),
              videoSdp({"m=video 9 RTP/AVP 96", "b=AS:3500", "a=rtpmap:96 VP8/90000",
                        "a=fmtp:96 x-google-min-bitrate=800;x-google-start-bitrate=2000;"
                        "x-google-max-bitrate=3500"}));
    // A description tuned with one preset and tuned again with another carries only the
    // second preset's rates.
    EXPECT_EQ(enhanceSdpForRemoteDesktop(enhanceSdpForRemoteDesktop(sdp, kSpeed), kQuality),
              enhanceSdpForRemoteDesktop(sdp, kQuality));
}

TEST(SdpTuning, EveryVideoSectionIsTunedAlone) {
    const Lines first = {"m=video 9 RTP/AVP 96 98", "a=rtpmap:96 VP8/90000",
                         "a=rtpmap:98 VP9/90000"};
    const Lines second = {"m=video 9 RTP/AVP 98 100", "a=rtpmap:98 VP8/90000",
                          "a=rtpmap:100 H264/90000", "a=fmtp:100 packetization-mode=1"};
    const std::string sdp = join(concat({kSessionLines, first, kAudioSection, second}));
    const std::string expected = join(concat(
        {kSessionLines,
         {"m=video 9 RTP/AVP 98 96", "b=AS:6000", "a=rtpmap:96 VP8/90000",
          "a=fmtp:96 " + kBalancedHint, "a=rtpmap:98 VP9/90000", "a=fmtp:98 " + kBalancedHint},
         kAudioSection,
         {"m=video 9 RTP/AVP 100 98", "b=AS:6000", "a=rtpmap:98 VP8/90000",
          "a=fmtp:98 " + kBalancedHint, "a=rtpmap:100 H264/90000",
          "a=fmtp:100 packetization-mode=1;" + kBalancedHint}}));
    EXPECT_EQ(enhanceSdpForRemoteDesktop(sdp, kBalanced), expected);
}

TEST(SdpTuning, SecondPassChangesNothing) {
    // Inputs where a literal reading of the parameters would differ between the first and
    // the second pass: pieces with stray white space, and lines before the first m-line.
    const std::string cases[] = {
        videoSdp({"m=video 9 RTP/AVP 96 97 98", "a=rtpmap:96 VP9/90000",
                  "a=fmtp:96 profile-id=2 ;x=1", "a=rtpmap:97 VP8/90000", "a=rtpmap:98 VP9/90000",
                  "a=fmtp:98 a=1;profile-id=0\t"}),
        join({"m=video 9 RTP/AVP 96", "a=rtpmap:96 VP8/90000", "m=audio 9 RTP/AVP 0"}, "\n"),
        join({"", "m=video 9 RTP/AVP 96", "", "a=rtpmap:96 VP8/90000", ""}, "\r\n", false),
    };
    for (const std::string& sdp : cases) {
        const std::string once = enhanceSdpForRemoteDesktop(sdp, kBalanced);
        EXPECT_NE(once, sdp);
        EXPECT_EQ(enhanceSdpForRemoteDesktop(once, kBalanced), once) << once;
    }
    // The VP9 profile is read from the trimmed pieces.
    EXPECT_NE(enhanceSdpForRemoteDesktop(cases[0], kBalanced).find("m=video 9 RTP/AVP 98 97 96"),
              std::string::npos);
}

}  // namespace
}  // namespace pellora

#include "webrtc/sdp_text.h"

#include <gtest/gtest.h>

#include "webrtc/ice_server_uris.h"

namespace pellora::webrtc {
namespace {

const std::string kOffer =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0 audio1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 98 102 96\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:oldU\r\n"
    "a=ice-pwd:oldPassword\r\na=mid:video0\r\na=recvonly\r\na=rtpmap:98 VP9/90000\r\n"
    "a=fmtp:98 profile-id=0\r\na=rtpmap:102 H264/90000\r\n"
    "a=fmtp:102 packetization-mode=1\r\na=rtpmap:96 VP8/90000\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=ice-ufrag:oldU\r\na=ice-pwd:oldPassword\r\n"
    "a=mid:audio1\r\na=rtpmap:111 OPUS/48000/2\r\n";

TEST(SdpTextTest, ReadsMediaSectionsCodecsAndMids) {
    const auto sections = sdpMediaSections(kOffer);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].kind, "video");
    EXPECT_EQ(sections[0].direction, "recvonly");
    ASSERT_EQ(sections[0].codecs.size(), 3u);
    EXPECT_EQ(sections[0].codecs[0].name, "VP9");
    EXPECT_EQ(sections[0].codecs[0].fmtp, "profile-id=0");
    EXPECT_EQ(sections[0].codecs[1].payloadType, 102);
    EXPECT_EQ(sections[0].codecs[1].clockRate, 90000);
    EXPECT_EQ(sections[1].kind, "audio");
    EXPECT_EQ(sections[1].direction, "sendrecv");
    EXPECT_EQ(sections[1].codecs[0].clockRate, 48000);

    EXPECT_EQ(sdpMidOfMLine(kOffer, 1), "audio1");
    EXPECT_EQ(sdpMidOfMLine(kOffer, 2), "");
    EXPECT_EQ(sdpMLineOfMid(kOffer, "video0"), 0);
    EXPECT_EQ(sdpMLineOfMid(kOffer, "nope"), -1);
    EXPECT_TRUE(sdpMediaSections("garbage\nm=\n").size() == 1);
    EXPECT_TRUE(sdpMediaSections("").empty());
}

TEST(SdpTextTest, ReadsFormatParametersByName) {
    const std::string chromium =
        "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";
    struct Case {
        std::string fmtp;
        std::string name;
        std::string value;
    };
    for (const Case& c : std::vector<Case>{
             {chromium, "packetization-mode", "1"},
             {chromium, "profile-level-id", "42e01f"},
             {chromium, "PACKETIZATION-MODE", "1"},
             {"profile-level-id=42001f; packetization-mode=0 ", "packetization-mode", "0"},
             {"profile-level-id=42001f", "packetization-mode", ""},
             {"x-packetization-mode=1", "packetization-mode", ""},
             {"", "packetization-mode", ""},
         }) {
        EXPECT_EQ(sdpFmtpParameter(c.fmtp, c.name), c.value) << c.fmtp << " " << c.name;
    }
}

TEST(SdpTextTest, ReplacesEveryIceCredentialAndKeepsTheRest) {
    const std::string out = sdpReplaceIceCredentials(kOffer, "newU", "newPassword12345678901");
    EXPECT_EQ(out.find("oldU"), std::string::npos);
    EXPECT_EQ(out.find("oldPassword"), std::string::npos);
    EXPECT_EQ(sdpIceUfrag(out), "newU");
    EXPECT_EQ(out.size(), kOffer.size() + 2 * (4 - 4) + 2 * (22 - 11));
    // "\n" separators and a missing final separator survive.
    const std::string bare = "a=ice-ufrag:x\na=ice-pwd:y";
    EXPECT_EQ(sdpReplaceIceCredentials(bare, "u", "p"), "a=ice-ufrag:u\na=ice-pwd:p");
    EXPECT_EQ(sdpIceUfrag("v=0\r\n"), std::nullopt);
}

TEST(SdpTextTest, RandomCredentialsUseTheIceAlphabet) {
    const std::string a = randomIceCredential(24);
    const std::string b = randomIceCredential(24);
    EXPECT_EQ(a.size(), 24u);
    EXPECT_NE(a, b);
    EXPECT_EQ(
        a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
        std::string::npos);
    EXPECT_EQ(randomIceCredential(0), "");
}

TEST(IceServerUrisTest, ConvertsStunAndTurnEntries) {
    IceServer stun{{"stun:stun.example.org", "stun:second.example.org:3479"}, false, {}, {}};
    IceServer turn{{"turn:turn.example.org:3478?transport=udp", "turns:[2001:db8::1]",
                    "turn:nocreds.example.org"},
                   false,
                   std::string("user@desk"),
                   std::string("p:ss/w rd")};
    IceServer noCredentials{{"turn:other.example.org"}, false, {}, {}};
    IceServer bad{{"http://x", "stuns:secure.example.org", "stun:host:99999"}, false, {}, {}};
    const auto out = toWebrtcbinIceServers({stun, turn, noCredentials, bad});
    EXPECT_EQ(out.stunServer, "stun://stun.example.org:3478");
    ASSERT_EQ(out.turnServers.size(), 3u);
    EXPECT_EQ(out.turnServers[0],
              "turn://user%40desk:p%3Ass%2Fw%20rd@turn.example.org:3478?transport=udp");
    EXPECT_EQ(out.turnServers[1], "turns://user%40desk:p%3Ass%2Fw%20rd@[2001:db8::1]:5349");
    EXPECT_EQ(out.turnServers[2], "turn://user%40desk:p%3Ass%2Fw%20rd@nocreds.example.org:3478");
    // second STUN, TURN without credentials, unknown scheme, stuns, bad port.
    EXPECT_EQ(out.skipped.size(), 5u);
    for (const auto& s : out.skipped) EXPECT_EQ(s.find("p:ss"), std::string::npos);
    EXPECT_TRUE(toWebrtcbinIceServers({}).stunServer.empty());
}

}  // namespace
}  // namespace pellora::webrtc

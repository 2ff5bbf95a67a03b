#include "protocol/link_binding.h"

#include <gtest/gtest.h>

#include <string>

namespace pellora {
namespace {

constexpr const char* kClientFp =
    "sha-256 7B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:"
    "A1:2C:19:08";
constexpr const char* kHostFp =
    "sha-256 11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:"
    "DD:EE:FF:00";
constexpr const char* kRelayFp =
    "sha-256 DE:AD:BE:EF:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:"
    "DD:EE:FF:00";
constexpr const char* kKey = "6c1f0d4e9a7b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d";
constexpr const char* kSession = "0123456789abcdef0123456789abcdef";

TEST(DtlsFingerprints, ReadsEveryMediaSectionOnceInCanonicalForm) {
    // webrtcbin repeats the fingerprint in every m-section; another stack may write it once at
    // session level, in lower case, with LF line ends.
    const std::string perMedia = std::string("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\n") +
                                 "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=fingerprint:" + kClientFp +
                                 "\r\na=setup:actpass\r\n" +
                                 "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n" +
                                 "a=fingerprint:" + kClientFp + "\r\n";
    std::string lower = std::string("a=fingerprint:") + kClientFp;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string sessionLevel = "v=0\ns=-\n" + lower + "\nm=video 9 UDP/TLS/RTP/SAVPF 96\n";

    EXPECT_EQ(dtlsFingerprints(perMedia), kClientFp);
    EXPECT_EQ(dtlsFingerprints(sessionLevel), kClientFp);
    EXPECT_EQ(dtlsFingerprints("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"), "");
    EXPECT_EQ(dtlsFingerprints("a=fingerprint:sha-256\r\n"), "") << "no digits";
    // Two certificates: both, in one order whatever the order in the text.
    const std::string two =
        std::string("a=fingerprint:") + kHostFp + "\r\na=fingerprint:" + kClientFp + "\r\n";
    EXPECT_EQ(dtlsFingerprints(two), std::string(kHostFp) + "," + kClientFp);
}

TEST(LinkBinding, EachSideAcceptsTheOthersProofOnTheSameLink) {
    // Each side proves with its own local/remote view; the other checks with its own.
    const std::string client =
        linkBindingProof(kKey, kSession, kLinkRoleClient, kClientFp, kHostFp);
    const std::string host = linkBindingProof(kKey, kSession, kLinkRoleHost, kHostFp, kClientFp);
    EXPECT_EQ(client.size(), 64u);
    EXPECT_NE(client, host);
    EXPECT_TRUE(verifyLinkBinding(kKey, kSession, kLinkRoleClient, kHostFp, kClientFp, client));
    EXPECT_TRUE(verifyLinkBinding(kKey, kSession, kLinkRoleHost, kClientFp, kHostFp, host));
}

TEST(LinkBinding, RefusesEveryProofThatDoesNotMatchThisLink) {
    const std::string client =
        linkBindingProof(kKey, kSession, kLinkRoleClient, kClientFp, kHostFp);
    struct Case {
        const char* what;
        std::string key, session, peerRole, local, remote, proof;
    };
    const Case cases[] = {
        // A relay in the middle: the host's link ends at the relay's certificate.
        {"relay's DTLS endpoint", kKey, kSession, "client", kHostFp, kRelayFp, client},
        {"relay's endpoint on the other side", kKey, kSession, "client", kRelayFp, kClientFp,
         client},
        {"another key", std::string(kKey).replace(0, 1, "7"), kSession, "client", kHostFp,
         kClientFp, client},
        {"another session", kKey, "ffffffffffffffffffffffffffffffff", "client", kHostFp, kClientFp,
         client},
        // The host's own proof sent back to it as the client's.
        {"reflected", kKey, kSession, "client", kClientFp, kHostFp,
         linkBindingProof(kKey, kSession, kLinkRoleHost, kClientFp, kHostFp)},
        {"no local fingerprints", kKey, kSession, "client", "", kClientFp,
         linkBindingProof(kKey, kSession, kLinkRoleClient, kClientFp, "")},
        {"no remote fingerprints", kKey, kSession, "client", kHostFp, "",
         linkBindingProof(kKey, kSession, kLinkRoleClient, "", kHostFp)},
        {"upper-case proof", kKey, kSession, "client", kHostFp, kClientFp,
         [&] {
             std::string upper = client;
             for (char& c : upper)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }()},
        {"empty proof", kKey, kSession, "client", kHostFp, kClientFp, ""},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(verifyLinkBinding(c.key, c.session, c.peerRole, c.local, c.remote, c.proof))
            << c.what;
    }
}

TEST(LinkShortCode, SixDigitsThatBothSidesOfOneLinkShare) {
    const std::string code = linkShortCode(kClientFp, kHostFp);
    ASSERT_EQ(code.size(), 6u);
    for (char c : code) EXPECT_TRUE(c >= '0' && c <= '9') << code;
    EXPECT_EQ(linkShortCode(kClientFp, kHostFp), code);
    // With a relay in the middle each desk sees the relay's certificate instead of the other
    // desk's, so the two codes differ (with the odds of one in a million).
    EXPECT_NE(linkShortCode(kClientFp, kRelayFp), code);
    EXPECT_NE(linkShortCode(kRelayFp, kHostFp), code);
    EXPECT_NE(linkShortCode(kHostFp, kClientFp), code) << "the roles are part of the code";
}

TEST(LinkBindingMessage, RoundTripsAndRefusesOtherMessages) {
    const std::string text = encodeLinkBinding(kLinkRoleHost, "abc");
    EXPECT_EQ(text, R"({"t":"lb","r":"host","m":"abc"})");
    const auto decoded = decodeLinkBinding(nlohmann::ordered_json::parse(text));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->role, "host");
    EXPECT_EQ(decoded->proof, "abc");
    for (const char* other :
         {R"({"t":"ping"})", R"({"t":"lb","r":"host"})", R"({"t":"lb","r":1,"m":"abc"})",
          R"({"t":"lb","r":"host","m":[]})", R"(["lb"])"}) {
        EXPECT_FALSE(decodeLinkBinding(nlohmann::ordered_json::parse(other))) << other;
    }
}

}  // namespace
}  // namespace pellora

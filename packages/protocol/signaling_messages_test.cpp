#include "protocol/signaling_messages.h"

#include <gtest/gtest.h>

#include "protocol/signaling_envelope.h"

namespace pellora {
namespace {

using nlohmann::ordered_json;

const std::string kSecret(64, 'a');

TEST(SignalingMessages, ExactTexts) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"register", buildRegister(" 123 456\t789 ", "Pellora (LINUX)", "linux", true, kSecret),
         R"x({"type":"register","deviceId":"123456789","name":"Pellora (LINUX)",)x"
         R"("platform":"linux","unattendedEnabled":true,"secret":")" +
             kSecret + R"("})"},
        {"register without secret", buildRegister("123456789", "D", "linux", false, ""),
         R"({"type":"register","deviceId":"123456789","name":"D","platform":"linux",)"
         R"("unattendedEnabled":false})"},
        {"ping", buildPing(), R"({"type":"ping"})"},
        {"connect_request", buildConnectRequest("s1", "987 654 321", true, "speed", false),
         R"({"type":"connect_request","targetId":"987654321","sessionId":"s1",)"
         R"("payload":{"hasPassword":true,"quality":"speed","showCursor":false}})"},
        {"auth_challenge v1", buildAuthChallenge("s1", "987654321", "n0", "salt", std::nullopt),
         R"({"type":"auth_challenge","targetId":"987654321","sessionId":"s1",)"
         R"("payload":{"nonce":"n0","salt":"salt"}})"},
        {"auth_challenge v2", buildAuthChallenge("s1", "987654321", "n0", "salt", 100000),
         R"({"type":"auth_challenge","targetId":"987654321","sessionId":"s1",)"
         R"("payload":{"nonce":"n0","salt":"salt","v":2,"kdf":"pbkdf2-sha256","iter":100000}})"},
        {"auth_response", buildAuthResponse("s1", "987654321", "pr", 2),
         R"({"type":"auth_response","targetId":"987654321","sessionId":"s1",)"
         R"("payload":{"proof":"pr","v":2}})"},
        {"session_accepted", buildSessionAccepted("s1", "987654321", kLocalPlatform),
         R"({"type":"session_accepted","targetId":"987654321","sessionId":"s1",)"
         R"("payload":{"platform":"linux"}})"},
        {"session_rejected with code",
         buildSessionRejected("s1", "987654321", kReasonBusy, kRejectBusy),
         R"({"type":"session_rejected","targetId":"987654321","sessionId":"s1",)"
         R"("payload":{"reason":"Host is busy in another session","code":"busy"}})"},
        {"session_rejected without code",
         buildSessionRejected("s1", "987654321", kReasonDeclined, std::nullopt),
         R"({"type":"session_rejected","targetId":"987654321","sessionId":"s1",)"
         R"("payload":{"reason":"Connection declined by host"}})"},
        {"webrtc_offer", buildWebRtcOffer("s1", "987654321", "v=0\r\n", false),
         R"({"type":"webrtc_offer","targetId":"987654321","sessionId":"s1",)"
         R"("payload":{"sdp":"v=0\r\n","type":"offer"}})"},
        {"webrtc_offer restart", buildWebRtcOffer("s1", "987654321", "v=0", true),
         R"({"type":"webrtc_offer","targetId":"987654321","sessionId":"s1",)"
         R"("payload":{"sdp":"v=0","type":"offer","restart":true}})"},
        {"webrtc_answer", buildWebRtcAnswer("s1", "987654321", "v=0"),
         R"({"type":"webrtc_answer","targetId":"987654321","sessionId":"s1",)"
         R"("payload":{"sdp":"v=0","type":"answer"}})"},
        {"ice_candidate", buildIceCandidate("s1", "987654321", "candidate:1", "0", 0),
         R"({"type":"ice_candidate","targetId":"987654321","sessionId":"s1",)"
         R"("payload":{"candidate":"candidate:1","sdpMid":"0","sdpMLineIndex":0}})"},
        {"ice_candidate without mid and index",
         buildIceCandidate("s1", "987654321", "candidate:1", std::nullopt, std::nullopt),
         R"({"type":"ice_candidate","targetId":"987654321","sessionId":"s1",)"
         R"("payload":{"candidate":"candidate:1","sdpMid":null,"sdpMLineIndex":null}})"},
        {"session_end", buildSessionEnd("s1", "987 654 321"),
         R"({"type":"session_end","targetId":"987654321","sessionId":"s1"})"},
        {"relay with a non-object payload leaves it out",
         buildRelay("s1", "987654321", "custom", ordered_json::array({1})),
         R"({"type":"custom","targetId":"987654321","sessionId":"s1"})"},
        {"text is escaped, not spliced", buildRegister("1", "a\"b\\c\n", "linux", false, ""),
         R"({"type":"register","deviceId":"1","name":"a\"b\\c\n","platform":"linux",)"
         R"("unattendedEnabled":false})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

TEST(SignalingMessages, InvalidUtf8IsReplacedNotThrown) {
    std::string text;
    ASSERT_NO_THROW(text = buildRegister("123456789", "bad\xff name", "linux", false, ""));
    const auto parsed = ordered_json::parse(text);
    EXPECT_EQ(parsed["name"], "bad\xEF\xBF\xBD name");
}

TEST(SignalingMessages, PresenceQueriesAreChunkedInOrder) {
    std::vector<std::string> ids;
    for (int i = 0; i < 450; ++i) ids.push_back(std::to_string(100000000 + i));
    const auto messages = buildPresenceQueries(ids);
    ASSERT_EQ(messages.size(), 3u);
    std::vector<std::string> sent;
    const std::size_t sizes[] = {200, 200, 50};
    for (std::size_t m = 0; m < messages.size(); ++m) {
        const auto json = ordered_json::parse(messages[m]);
        EXPECT_EQ(json.begin().key(), "type");
        EXPECT_EQ(json["type"], "presence_query");
        ASSERT_EQ(json["deviceIds"].size(), sizes[m]);
        for (const auto& id : json["deviceIds"]) sent.push_back(id.get<std::string>());
    }
    EXPECT_EQ(sent, ids);

    EXPECT_TRUE(buildPresenceQueries({}).empty());
    EXPECT_EQ(buildPresenceQueries(std::vector<std::string>(200, "1")).size(), 1u);
    EXPECT_EQ(buildPresenceQueries(std::vector<std::string>(201, "1")).size(), 2u);
    EXPECT_EQ(buildPresenceQueries({"12 3"}).front(),
              R"({"type":"presence_query","deviceIds":["12 3"]})");  // sent as stored
}

TEST(SignalingMessages, RelayedTextsReadBackAsEnvelopes) {
    // What the server delivers is the relay with "fromId" added; the receiving side must
    // find the same type, session and payload in it.
    const std::string relays[] = {
        buildConnectRequest("s", "1", false, "quality", true),
        buildAuthChallenge("s", "1", "n", "salt", 150000),
        buildIceCandidate("s", "1", "candidate:2", "video", 1),
        buildSessionEnd("s", "1"),
    };
    for (const auto& text : relays) {
        ordered_json delivered = ordered_json::parse(text);
        delivered.erase("targetId");
        delivered["fromId"] = "123456789";
        const auto envelope = SignalingEnvelope::parse(delivered.dump());
        ASSERT_TRUE(envelope) << text;
        EXPECT_EQ(envelope->type, delivered["type"]) << text;
        EXPECT_EQ(envelope->sessionId, "s");
        EXPECT_EQ(envelope->fromId, "123456789");
        if (delivered.contains("payload")) {
            EXPECT_EQ(envelope->payload, delivered["payload"]) << text;
        } else {
            EXPECT_FALSE(envelope->payload) << text;
        }
    }
    const auto challenge = SignalingEnvelope::parse(buildAuthChallenge("s", "1", "n", "x", 150000));
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->payloadInteger("iter"), 150000);
    EXPECT_EQ(challenge->payloadString("kdf"), kKdfPbkdf2Sha256);
}

}  // namespace
}  // namespace pellora

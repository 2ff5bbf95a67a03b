/*
 * Feeds literal JSON text to SignalingEnvelope and checks what is read, what is refused and what
 * is written back. The cases cover member types, payload forms, the exact edges of the nesting and
 * member limits, serialisation order and the payload readers. Each test builds its own envelopes,
 * so the tests can run in any order.
 */
#include "protocol/signaling_envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace pellora {
namespace {

using nlohmann::ordered_json;

// nested(3) gives "[[[]]]": arrays exactly `depth` levels deep, with nothing inside the innermost
// one.
std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(SignalingEnvelope, RefusesTextThatIsNotAJsonObject) {
    // Two kinds of input are mixed here: text that is not one valid JSON value, and valid values
    // such as "5", "null" and "[1,2]" that parse but are turned away by fromJson() because they
    // are not objects.
    const std::string cases[] = {
        "",
        "not json",
        "{",
        R"({"type":"ping"} trailing)",
        "[1,2]",
        R"("a string")",
        "5",
        "null",
        R"({"type":"x","n":1e400})",    // number overflow
        "{\"type\":\"\xff\"}",          // invalid UTF-8 in a string
        R"({"type":"x"}{"type":"y"})",  // two objects in one frame
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(SignalingEnvelope::parse(text).has_value()) << text;
    }
}

TEST(SignalingEnvelope, ReadsEachMemberOnlyWhenItHasItsType) {
    const auto wrong = SignalingEnvelope::parse(
        R"({"type":5,"fromId":123456789,"sessionId":null,"name":["n"],"platform":{},)"
        R"("payload":[1],"statuses":"online","error":false})");
    ASSERT_TRUE(wrong.has_value());
    // The defaulted operator== compares every field, so a wrongly typed value slipping into one of
    // them fails here.
    EXPECT_EQ(*wrong, SignalingEnvelope{});  // type "" and every other field absent

    const auto right = SignalingEnvelope::parse(
        R"({"type":"connect_request","fromId":"123456789","sessionId":"abc","name":"Desk",)"
        R"("platform":"linux","payload":{"hasPassword":false,"quality":"speed"},)"
        R"("statuses":{"987654321":{"online":true}},"error":"id_owned","extra":1})");
    ASSERT_TRUE(right.has_value());
    EXPECT_EQ(right->type, "connect_request");
    // Comparing an optional with a plain value also checks presence, since an empty optional is
    // unequal to any value.
    EXPECT_EQ(right->fromId, "123456789");
    EXPECT_EQ(right->sessionId, "abc");
    EXPECT_EQ(right->name, "Desk");
    EXPECT_EQ(right->platform, "linux");
    EXPECT_EQ(right->payload, ordered_json::parse(R"({"hasPassword":false,"quality":"speed"})"));
    EXPECT_EQ(right->statuses, ordered_json::parse(R"({"987654321":{"online":true}})"));
    EXPECT_EQ(right->error, "id_owned");
    EXPECT_FALSE(right->iceServers.has_value());
}

TEST(SignalingEnvelope, PayloadForms) {
    struct Case {
        const char* name;
        // Pasted unchanged after "payload":, so a string payload must bring its own JSON quotes.
        // "[1,2]" with quotes is a string holding an array, while [{"a":1}] is a real array.
        const char* payloadMember;  // JSON text of the "payload" value
        std::optional<ordered_json> expected;
    };
    const Case cases[] = {
        {"object", R"({"sdp":"v=0","type":"offer"})",
         ordered_json::parse(R"({"sdp":"v=0","type":"offer"})")},
        {"string holding an object", R"("{\"nonce\":\"ab\",\"v\":2}")",
         ordered_json::parse(R"({"nonce":"ab","v":2})")},
        {"string holding an array", R"("[1,2]")", std::nullopt},
        {"string holding broken JSON", R"("{\"a\":")", std::nullopt},
        {"empty string", R"("")", std::nullopt},
        {"number", "42", std::nullopt},
        {"null", "null", std::nullopt},
        {"array", R"([{"a":1}])", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto envelope = SignalingEnvelope::parse(
            std::string(R"({"type":"webrtc_offer","payload":)") + c.payloadMember + "}");
        // A refused payload leaves the rest of the message readable, so the envelope must exist in
        // every case, even where the expected payload is nullopt.
        ASSERT_TRUE(envelope.has_value()) << c.name;
        EXPECT_EQ(envelope->payload, c.expected) << c.name;
    }
}

TEST(SignalingEnvelope, IceServersAbsentEmptyOrParsed) {
    const auto without = SignalingEnvelope::parse(R"({"type":"registered"})");
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->iceServers.has_value());

    // Each value is present but yields no server, so the field is set to an empty list. The
    // "turn:a" entry has no username or credential; "turn:b" below has both and is kept.
    for (const char* value : {"null", R"({"urls":"stun:a"})", "[]", R"([{"urls":"turn:a"}])"}) {
        const auto envelope = SignalingEnvelope::parse(
            std::string(R"({"type":"registered","iceServers":)") + value + "}");
        ASSERT_TRUE(envelope) << value;
        ASSERT_TRUE(envelope->iceServers.has_value()) << value;
        EXPECT_TRUE(envelope->iceServers->empty()) << value;
    }

    // "urls" is accepted both as a single string and as an array, and the list keeps the order of
    // the input, so index 1 is the "turn:b" entry.
    const auto with =
        SignalingEnvelope::parse(R"({"type":"registered","iceServers":[{"urls":"stun:a"},)"
                                 R"({"urls":["turn:b"],"username":"u","credential":"p"}]})");
    ASSERT_TRUE(with && with->iceServers);
    ASSERT_EQ(with->iceServers->size(), 2u);
    EXPECT_EQ((*with->iceServers)[1].username, "u");
}

TEST(SignalingEnvelope, NestingAndMemberLimits) {
    // The envelope object itself is one level, so a payload may nest 63 levels.
    const auto atLimit = SignalingEnvelope::parse(R"({"type":"x","payload":{"a":)" +
                                                  nested(kSignalingMaxDepth - 2) + "}}");
    // Levels: 1 for the envelope, 1 for the payload object and 62 for the arrays make 64, which is
    // allowed. With 63 arrays the total is 65, and the whole message is refused, not just its
    // payload.
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_TRUE(atLimit->payload.has_value());
    EXPECT_FALSE(SignalingEnvelope::parse(R"({"type":"x","payload":{"a":)" +
                                          nested(kSignalingMaxDepth - 1) + "}}")
                     .has_value());
    // Deep enough to overflow the stack of a recursive walk; must fail cleanly.
    EXPECT_FALSE(SignalingEnvelope::parse(R"({"payload":)" + nested(200000) + "}").has_value());
    // A payload carried as a string may nest one level less, so that the envelope written
    // back with it embedded still reads back.
    auto stringPayload = [](int depth) {
        // The object holding "a" counts as one level and the arrays as depth - 1, so the decoded
        // payload is exactly `depth` levels deep.
        return R"({"type":"x","payload":"{\"a\":)" + nested(depth - 1) + R"(}"})";
    };
    // 63 levels inside the string become 64 once toText() embeds the payload as an object in the
    // envelope, just within the limit of parse().
    const auto stringAtLimit = SignalingEnvelope::parse(stringPayload(kSignalingMaxDepth - 1));
    ASSERT_TRUE(stringAtLimit && stringAtLimit->payload);
    // The second parse meets an object where the first met a string. The envelopes are equal
    // because the field holds the decoded object in both cases.
    EXPECT_EQ(SignalingEnvelope::parse(stringAtLimit->toText()), stringAtLimit);
    // At 64 levels only the decoding of the string fails. The outer message is shallow, so it is
    // still read, just without a payload.
    const auto stringTooDeep = SignalingEnvelope::parse(stringPayload(kSignalingMaxDepth));
    ASSERT_TRUE(stringTooDeep);
    EXPECT_FALSE(stringTooDeep->payload.has_value());

    // The keys are the distinct numbers "0", "1" and so on, so none collapses into another:
    // objectWith(2) gives "statuses":{"0":{},"1":{}}.
    auto objectWith = [](std::size_t members) {
        std::string text = R"({"type":"presence_result","statuses":{)";
        for (std::size_t i = 0; i < members; ++i) {
            text += (i ? ",\"" : "\"") + std::to_string(i) + "\":{}";
        }
        return text + "}}";
    };
    // The limit counts the members of each object separately: "statuses" may hold 1024 although
    // the envelope around it has two members of its own.
    const auto full = SignalingEnvelope::parse(objectWith(kSignalingMaxMembers));
    ASSERT_TRUE(full && full->statuses);
    EXPECT_EQ(full->statuses->size(), kSignalingMaxMembers);
    EXPECT_FALSE(SignalingEnvelope::parse(objectWith(kSignalingMaxMembers + 1)).has_value());
}

TEST(SignalingEnvelope, SerialisesInFieldOrderAndParsesBack) {
    // The members are given in reverse, so the order expected below can come only from toJson().
    // The text also changes form on the way: "other" is dropped, the string payload becomes an
    // object and the single "urls" string becomes an array.
    const auto envelope = SignalingEnvelope::parse(
        R"({"iceServers":[{"urls":"stun:a"}],"error":"e","payload":"{\"x\":1}",)"
        R"("platform":"p","name":"n","sessionId":"s","fromId":"f","type":"t","other":0})");
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->toText(),
              R"({"type":"t","fromId":"f","sessionId":"s","name":"n","platform":"p",)"
              R"("payload":{"x":1},"error":"e","iceServers":[{"urls":["stun:a"]}]})");
    EXPECT_EQ(SignalingEnvelope::parse(envelope->toText()), envelope);
    EXPECT_EQ(SignalingEnvelope{}.toText(), R"({"type":""})");
}

TEST(SignalingEnvelope, FromJsonNeedsAnObject) {
    EXPECT_FALSE(SignalingEnvelope::fromJson(ordered_json::array()).has_value());
    EXPECT_FALSE(SignalingEnvelope::fromJson(ordered_json("text")).has_value());
    // An empty object is enough, since no member is required, not even "type".
    EXPECT_TRUE(SignalingEnvelope::fromJson(ordered_json::object()).has_value());
}

TEST(SignalingEnvelope, PayloadReaders) {
    // "u" is 2^64 - 1, which fits only an unsigned integer, and "big" is a floating-point value
    // far beyond 2^63. They reach the two separate range checks in payloadInteger().
    const auto envelope = SignalingEnvelope::parse(
        R"({"type":"x","payload":{"s":"text","i":7,"f":2.9,"neg":-2.9,"big":1e300,)"
        R"("u":18446744073709551615,"b":true,"bs":"true","n":null,"one":1}})");
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->payloadString("s"), "text");
    EXPECT_EQ(envelope->payloadString("i"), std::nullopt);
    EXPECT_EQ(envelope->payloadString("missing"), std::nullopt);
    EXPECT_EQ(envelope->payloadNumber("f"), 2.9);
    EXPECT_EQ(envelope->payloadNumber("s"), std::nullopt);
    // "n" is present but null, which the readers treat like a missing member.
    EXPECT_EQ(envelope->payloadNumber("n"), std::nullopt);
    EXPECT_EQ(envelope->payloadInteger("i"), 7);
    EXPECT_EQ(envelope->payloadInteger("f"), 2);
    // Truncation goes towards zero; rounding down would give -3.
    EXPECT_EQ(envelope->payloadInteger("neg"), -2);
    EXPECT_EQ(envelope->payloadInteger("big"), std::nullopt);
    EXPECT_EQ(envelope->payloadInteger("u"), std::nullopt);
    EXPECT_EQ(envelope->payloadInteger("b"), std::nullopt);
    EXPECT_EQ(envelope->payloadInteger("s"), std::nullopt);
    EXPECT_TRUE(envelope->payloadFlag("b"));
    EXPECT_FALSE(envelope->payloadFlag("bs"));
    EXPECT_FALSE(envelope->payloadFlag("one"));
    EXPECT_FALSE(envelope->payloadFlag("missing"));

    // Without a payload the readers must return before they dereference the optional.
    const SignalingEnvelope noPayload;
    EXPECT_EQ(noPayload.payloadString("s"), std::nullopt);
    EXPECT_FALSE(noPayload.payloadFlag("b"));
}

}  // namespace
}  // namespace pellora

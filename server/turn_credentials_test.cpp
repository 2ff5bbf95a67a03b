/*
 * Checks the credential code against fixed expected strings, first directly and then through
 * IceServerList, which must arrive at the same credential for the same secret, device and expiry.
 */
#include "turn_credentials.h"

#include <gtest/gtest.h>

#include "ice_server_list.h"

namespace pellora {
namespace {

TEST(TurnCredentials, FollowTheSharedSecretScheme) {
    // Reference value computed independently: base64(HMAC-SHA1("north-wind",
    // "1700000000:123456789")).
    auto expiry = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    TurnCredential c = makeTurnCredential("north-wind", "123456789", expiry);
    EXPECT_EQ(c.username, "1700000000:123456789");
    EXPECT_EQ(c.credential, "8CUVuRusSeKKIISrMgu1TOmGma0=");
}

TEST(TurnCredentials, Base64PadsEveryLength) {
    const std::uint8_t bytes[] = {'f', 'o', 'o', 'b', 'a', 'r'};
    // Lengths 0, 1, 2 and 6 cover empty input and the three remainders modulo 3: two padding
    // characters, one and none.
    EXPECT_EQ(base64Encode(bytes, 0), "");
    EXPECT_EQ(base64Encode(bytes, 1), "Zg==");
    EXPECT_EQ(base64Encode(bytes, 2), "Zm8=");
    EXPECT_EQ(base64Encode(bytes, 6), "Zm9vYmFy");
}

TEST(IceServerList, StunEntryThenTurnEntryWithCredentials) {
    IceServerList list({"stun:a.example:3478"}, {"turn:t.example:3478", "turns:t.example:5349"},
                       "north-wind", std::chrono::seconds(600));
    // 600 seconds before the expiry above: 1699999400 + 600 = 1700000000, so the reference
    // credential applies here too.
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1699999400));
    auto json = list.forDevice("123456789", now);
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0].dump(), R"({"urls":["stun:a.example:3478"]})");
    EXPECT_EQ(json[1]["urls"].size(), 2u);
    EXPECT_EQ(json[1]["username"], "1700000000:123456789");
    EXPECT_EQ(json[1]["credential"], "8CUVuRusSeKKIISrMgu1TOmGma0=");

    // Without URLs there is no entry at all, not one with an empty list.
    IceServerList empty({}, {}, "", std::chrono::seconds(600));
    EXPECT_TRUE(empty.forDevice("123456789", now).empty());
}

}  // namespace
}  // namespace pellora

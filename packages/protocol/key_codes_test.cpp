#include "protocol/key_codes.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using Kind = ResolvedKey::Kind;

TEST(ResolveRemoteKey, UsageFirstThenName) {
    const struct {
        const char* what;
        std::uint32_t hid;
        const char* name;
        std::optional<ResolvedKey> expected;
    } cases[] = {
        {"usage wins over a different name", 0x70004, "b", ResolvedKey{Kind::evdevCode, 30}},
        {"usage alone", 0x70028, "", ResolvedKey{Kind::evdevCode, 28}},
        {"consumer-page usage", 0xC00CD, "mediaplaypause", ResolvedKey{Kind::evdevCode, 164}},
        {"alias usage", 0x70032, "\\", ResolvedKey{Kind::evdevCode, 43}},
        {"no usage: name", 0, "Page Down", ResolvedKey{Kind::keysym, 0xFF56}},
        {"unknown usage: name", 0x70066, "f13", ResolvedKey{Kind::keysym, 0xFFCA}},
        {"usage of another page: name", 0x10082, "a", ResolvedKey{Kind::keysym, 'a'}},
        {"single space name", 0, " ", ResolvedKey{Kind::keysym, 0x20}},
        {"Fn", 0x12, "fn", std::nullopt},
        {"nothing known", 0x700FF, "!", std::nullopt},
        {"nothing at all", 0, "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveRemoteKey(c.hid, c.name), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace pellora

#include "protocol/signaling_url.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(SignalingUrl, AcceptsWebSocketUrls) {
    for (const char* url : {
             "wss://signal.example.com/ws", "ws://127.0.0.1:8080", "ws://localhost",
             "WSS://Signal.Example.com/ws",  // scheme and host are case-insensitive
             "wss://[::1]:443/ws?token=a%20b#frag", "wss://user:pa%24s@host.example:65535/",
             "wss://host:/ws",  // empty port means the default one
             "wss://b\u00FCcher.example/ws", "  wss://host/ws\n",
             "\xC2\xA0wss://host/ws\xE3\x80\x80",  // no-break and ideographic spaces trimmed
         }) {
        EXPECT_EQ(validateSignalingUrl(url), std::nullopt) << url;
    }
}

TEST(SignalingUrl, RejectsWithTheFirstFailingRule) {
    struct Case {
        const char* url;
        std::string_view error;
    };
    const Case cases[] = {
        {"", kSignalingUrlRequired},
        {" \t\r\n ", kSignalingUrlRequired},
        {"\xE2\x80\x83", kSignalingUrlRequired},
        {"https://signal.example.com/ws", kSignalingUrlBadScheme},
        {"wsss://host", kSignalingUrlBadScheme},
        {"signal.example.com", kSignalingUrlBadScheme},
        {"//host/ws", kSignalingUrlBadScheme},
        {"://host", kSignalingUrlBadScheme},
        {"1ws://host", kSignalingUrlBadScheme},
        {"wss://exa mple.com", kSignalingUrlBadScheme},
        {"wss://host/a\tb", kSignalingUrlBadScheme},
        {"wss://host:80a", kSignalingUrlBadScheme},
        {"wss://host:65536", kSignalingUrlBadScheme},
        {"wss://host:1:2", kSignalingUrlBadScheme},
        {"wss://[::1", kSignalingUrlBadScheme},
        {"wss://[zz]/", kSignalingUrlBadScheme},
        {"wss://[::1]x/", kSignalingUrlBadScheme},
        {"wss://ho%2", kSignalingUrlBadScheme},
        {"wss://ho<st", kSignalingUrlBadScheme},
        {"wss://", kSignalingUrlNoHost},
        {"ws:host", kSignalingUrlNoHost},
        {"ws:///ws", kSignalingUrlNoHost},
        {"ws://:8080/", kSignalingUrlNoHost},
        {"wss://user@/ws", kSignalingUrlNoHost},
        {"wss://?q", kSignalingUrlNoHost},
    };
    for (const auto& c : cases) {
        const auto error = validateSignalingUrl(c.url);
        ASSERT_TRUE(error.has_value()) << c.url;
        EXPECT_EQ(*error, c.error) << c.url;
    }
}

}  // namespace
}  // namespace pellora

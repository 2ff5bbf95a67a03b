#include "server_options.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

ParsedOptions parse(std::vector<std::string> args) {
    std::vector<const char*> argv{"pellora-signal"};
    for (const auto& a : args) argv.push_back(a.c_str());
    return parseServerOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(ServerOptions, DefaultsAndFlags) {
    auto d = parse({});
    ASSERT_TRUE(d.options);
    EXPECT_EQ(d.options->listenHost, "127.0.0.1");
    EXPECT_EQ(d.options->listenPort, 8787);
    EXPECT_EQ(d.options->idleTimeout, std::chrono::milliseconds(60000));
    EXPECT_NE(d.options->dbPath.find("Pellora"), std::string::npos);

    auto o = parse({"--listen", "0.0.0.0:9000", "--stun", "stun:a", "--stun=stun:b", "--turn",
                    "turn:t", "--turn-secret-file", "/s", "--idle-timeout-ms", "250",
                    "--rate-limit=7", "--threads", "3", "--listen", "[::1]:0"});
    ASSERT_TRUE(o.options) << o.message;
    EXPECT_EQ(o.options->listenHost, "::1");
    EXPECT_EQ(o.options->listenPort, 0);
    EXPECT_EQ(o.options->stunUrls, (std::vector<std::string>{"stun:a", "stun:b"}));
    EXPECT_EQ(o.options->idleTimeout, std::chrono::milliseconds(250));
    EXPECT_EQ(o.options->rateLimitMessages, 7u);
    EXPECT_EQ(o.options->threads, 3u);
}

TEST(ServerOptions, RejectsBadInputWithAReason) {
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--listen"},
        {"--listen", "nohostport"},
        {"--listen", "1.2.3.4:99999"},
        {"--idle-timeout-ms", "-5"},
        {"--idle-timeout-ms", "abc"},
        {"--max-connections", "0"},
        {"--tls-cert", "c.pem"},
        {"--turn", "turn:t"},
    };
    for (const auto& args : bad) {
        auto r = parse(args);
        EXPECT_FALSE(r.options) << args[0];
        EXPECT_FALSE(r.message.empty()) << args[0];
    }
    EXPECT_TRUE(parse({"--help"}).help);
}

}  // namespace
}  // namespace pellora

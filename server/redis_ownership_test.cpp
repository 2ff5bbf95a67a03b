// pellora-signal with a real redis-server: the password reaches Redis from a file or the
// environment, never from the command line, and ownership records expire in Redis.

#include <gtest/gtest.h>

#include "signal_test_harness.h"

namespace pellora::testing {
namespace {

const std::string kPassword = "cellar-door-42";

class RedisOwnershipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp also keeps the test body from running.
        if (!RedisServer::available()) GTEST_SKIP() << "redis-server is not installed";
    }

    // True when a desk registers through the server started with `args` and `environment`.
    bool serves(std::vector<std::string> args, const std::vector<std::string>& environment,
                const std::string& name) {
        // The server lives only for this call, so each case starts a new process with its own log,
        // named after `name`.
        SignalServer server(std::move(args), _dir, name, environment);
        if (!server.ok()) return false;
        Client c;
        if (!c.connect(server.port())) return false;
        c.send(registerMessage(kAlice, secretFor('a')));
        auto reply = c.next();
        // A missing reply gives false just like a refusal; callers that care about the reason read
        // the log.
        return reply && (*reply)["type"] == "registered";
    }

    TempDir _dir;
};

TEST_F(RedisOwnershipTest, PasswordComesFromAFileOrTheEnvironmentNeverTheCommandLine) {
    RedisServer redis(_dir, kPassword);
    ASSERT_GT(redis.port(), 0) << readFile(_dir.file("redis.log"));
    const std::string file = _dir.file("redis-password");
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // server reads it. The newline has to be dropped by the server for the password to match.
    std::ofstream(file) << kPassword << "\n";

    EXPECT_TRUE(serves({"--redis", redis.url(), "--redis-password-file", file}, {}, "file"));
    EXPECT_TRUE(serves({"--redis", redis.url()}, {"PELLORA_REDIS_PASSWORD=" + kPassword}, "env"));
    // The file wins over the environment.
    EXPECT_TRUE(serves({"--redis", redis.url(), "--redis-password-file", file},
                       {"PELLORA_REDIS_PASSWORD=wrong"}, "both"));
    // Redis demands a password here and none is given, so registration must not succeed.
    EXPECT_FALSE(serves({"--redis", redis.url()}, {}, "none"));
    EXPECT_FALSE(serves({"--redis", redis.url(), "--redis-password-file", _dir.file("missing")}, {},
                        "missing"));
    // The log name comes from the "missing" passed to serves above.
    EXPECT_NE(readFile(_dir.file("missing.log")).find("cannot read the Redis password file"),
              std::string::npos);

    // A password in the URL is refused before anything starts: a command line is public.
    ChildProcess inUrl({PELLORA_SIGNAL_BINARY, "--listen", "127.0.0.1:0", "--redis",
                        "redis://:" + kPassword + "@127.0.0.1:" + std::to_string(redis.port())},
                       _dir.file("url.log"));
    // The process has to end by itself with status 2, and its message has to point to the file
    // option.
    EXPECT_EQ(inUrl.waitExit(10s), 2);
    EXPECT_NE(readFile(_dir.file("url.log")).find("--redis-password-file"), std::string::npos);
}

TEST_F(RedisOwnershipTest, RecordsExpireUnlessTheDeskIsSeen) {
    // Started without a password, since this test is about expiry only.
    RedisServer redis(_dir);
    ASSERT_GT(redis.port(), 0) << readFile(_dir.file("redis.log"));
    // 0.00003 days: 2.6 s.
    SignalServer server({"--redis", redis.url(), "--id-expiry-days", "0.00003"}, _dir);
    ASSERT_TRUE(server.ok()) << server.log();
    {
        // The inner scope destroys this client, so Alice's desk disconnects and its record is no
        // longer refreshed.
        Client gone;
        ASSERT_TRUE(gone.connect(server.port()));
        gone.send(registerMessage(kAlice, secretFor('a')));
        ASSERT_EQ((*gone.next())["type"], "registered");
    }
    // Bob stays connected. An expiry of about 2592 ms gives a refresh period of a quarter, about
    // 648 ms, so his record is renewed several times during the sleep.
    Client staying;
    ASSERT_TRUE(staying.connect(server.port()));
    staying.send(registerMessage(kBob, secretFor('b')));
    ASSERT_EQ((*staying.next())["type"], "registered");

    Client thief;
    ASSERT_TRUE(thief.connect(server.port()));
    thief.send(registerMessage(kAlice, secretFor('e')));
    // Alice's record still exists although her desk is gone. The failed claim does not renew it,
    // because only a matching secret leads to PEXPIRE.
    EXPECT_EQ((*thief.next())["error"], "id_owned");
    // 3500 ms exceeds the 2592 ms lifetime by a margin of about 900 ms.
    std::this_thread::sleep_for(3500ms);
    thief.send(registerMessage(kAlice, secretFor('e')));
    // The record has expired in Redis, so the same connection now claims the ID with a different
    // secret.
    EXPECT_EQ((*thief.next())["type"], "registered");
    thief.send(registerMessage(kBob, secretFor('e')));
    // Bob's record outlived its original lifetime only because of the refreshes.
    EXPECT_EQ((*thief.next())["error"], "id_owned");
}

}  // namespace
}  // namespace pellora::testing

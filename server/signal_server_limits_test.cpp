// The real pellora-signal on loopback against clients that do not behave: connections that
// never register or never finish a message, many sockets from one address, sweeps of
// presence, desks that stop reading, names with control characters, IDs left unseen.

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "raw_ws_client.h"
#include "signal_test_harness.h"

namespace pellora::testing {
namespace {

class SignalLimitsTest : public ::testing::Test {
  protected:
    std::unique_ptr<SignalServer> start(std::vector<std::string> args) {
        auto server = std::make_unique<SignalServer>(std::move(args), _dir);
        EXPECT_TRUE(server->ok()) << server->log();
        return server;
    }

    std::unique_ptr<Client> registered(const SignalServer& server, const std::string& id,
                                       char secret, const std::string& name = "Desk",
                                       const std::string& from = "") {
        auto c = std::make_unique<Client>();
        EXPECT_TRUE(c->connect(server.port(), "/ws", from));
        c->send(registerMessage(id, secretFor(secret), name));
        auto reply = c->next();
        EXPECT_TRUE(reply && (*reply)["type"] == "registered") << (reply ? reply->dump() : "none");
        return c;
    }

    // The counters of the server's last stats line (--stats-interval-ms).
    static std::map<std::string, long long> lastStats(const SignalServer& server) {
        std::string log = server.log();
        auto at = log.rfind("stats: ");
        std::map<std::string, long long> values;
        if (at == std::string::npos) return values;
        std::string line = log.substr(at, log.find('\n', at) - at);
        std::regex pair(R"((\w+)=(\d+))");
        for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it) {
            values[(*it)[1]] = std::stoll((*it)[2]);
        }
        return values;
    }

    // Registers `id` again and again (each time on a new connection) until the server takes
    // it or `timeout` passes; the last answer's type or error.
    std::string registerUntilTaken(const SignalServer& server, const std::string& id, char secret,
                                   std::chrono::milliseconds timeout) {
        std::string last = "<nothing>";
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            Client c;
            if (!c.connect(server.port())) continue;
            c.send(registerMessage(id, secretFor(secret)));
            auto reply = c.next();
            if (reply && (*reply)["type"] == "registered") return "registered";
            last = errorOf(reply);
            std::this_thread::sleep_for(100ms);
        }
        return last;
    }

    TempDir _dir;
};

TEST_F(SignalLimitsTest, AConnectionThatNeverRegistersIsClosedAtItsDeadline) {
    auto server = start({"--register-timeout-ms", "600"});
    Client lurker;  // lively, but never registers
    ASSERT_TRUE(lurker.connect(server->port()));
    Client refused;  // tries an ID it does not own, then lingers
    ASSERT_TRUE(refused.connect(server->port()));
    auto owner = registered(*server, kAlice, 'a');
    refused.send(registerMessage(kAlice, secretFor('b')));
    EXPECT_EQ(errorOf(refused.next()), "id_owned");

    auto until = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < until) {
        lurker.send(Json{{"type", "ping"}});
        ASSERT_EQ((*lurker.next())["type"], "pong");
        std::this_thread::sleep_for(50ms);
    }
    // Pings do not buy time: the deadline holds.
    lurker.send(Json{{"type", "ping"}});
    std::optional<Json> last;
    while (auto m = lurker.next(3s)) last = m;
    EXPECT_TRUE(lurker.waitClosed(3s));
    EXPECT_EQ(errorOf(last), "register_timeout");
    EXPECT_EQ(lurker.closeCode(), 1008);
    EXPECT_TRUE(refused.waitClosed(3s));

    // The registered desk is kept.
    owner->send(Json{{"type", "ping"}});
    EXPECT_EQ((*owner->next())["type"], "pong");
    EXPECT_FALSE(owner->isClosed());
}

TEST_F(SignalLimitsTest, AMessageThatNeverEndsIsCutAtItsDeadline) {
    auto server = start({"--frame-timeout-ms", "500"});
    auto bystander = registered(*server, kBob, 'b');
    struct Case {
        const char* what;
        std::function<bool(RawWsClient&)> begin;  // starts a message it will not finish
        std::function<bool(RawWsClient&)> keepUp;
    };
    const std::string registration = registerMessage(kAlice, secretFor('a')).dump();
    const std::vector<Case> cases = {
        {"first fragment, then pings between fragments",
         [&](RawWsClient& c) { return c.sendFrame(0x1, false, registration.substr(0, 10)); },
         [](RawWsClient& c) { return c.sendPing(); }},
        {"one frame whose payload trickles in",
         [](RawWsClient& c) {
             return c.sendRaw(std::string("\x81\xFE\x10\x00\x00\x00\x00\x00", 8));
         },
         [](RawWsClient& c) { return c.sendRaw("x"); }},
    };
    for (const auto& k : cases) {
        RawWsClient slow;
        ASSERT_TRUE(slow.connectTcp(server->port()));
        ASSERT_TRUE(slow.handshake());
        ASSERT_TRUE(k.begin(slow)) << k.what;
        bool cut = false;
        auto until = std::chrono::steady_clock::now() + 4s;
        while (!cut && std::chrono::steady_clock::now() < until) {
            cut = !k.keepUp(slow) || slow.waitClosed(100ms);
        }
        EXPECT_TRUE(cut) << k.what;
    }
    // Messages that do finish are untouched, however many.
    for (int i = 0; i < 5; ++i) {
        bystander->send(Json{{"type", "ping"}});
        EXPECT_EQ((*bystander->next())["type"], "pong");
    }
}

TEST_F(SignalLimitsTest, PerAddressLimitCountsSocketsBeforeTheirHandshake) {
    auto server = start({"--max-connections-per-address", "3"});
    std::vector<std::unique_ptr<RawWsClient>> halfOpen;
    for (int i = 0; i < 3; ++i) {
        halfOpen.push_back(std::make_unique<RawWsClient>());
        ASSERT_TRUE(halfOpen.back()->connectTcp(server->port(), "127.0.0.1"));
    }
    // The three sockets that never said a word hold every place of 127.0.0.1 ...
    Client refused;
    EXPECT_FALSE(refused.connect(server->port(), "/ws", "127.0.0.1"));
    // ... and no place of anyone else's.
    auto other = registered(*server, kBob, 'b', "Desk", "127.0.0.2");
    other->send(Json{{"type", "ping"}});
    EXPECT_EQ((*other->next())["type"], "pong");

    // A place freed is a place again.
    halfOpen.pop_back();
    bool admitted = false;
    for (int i = 0; i < 50 && !admitted; ++i) {
        Client c;
        admitted = c.connect(server->port(), "/ws", "127.0.0.1");
        if (!admitted) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(admitted);
}

TEST_F(SignalLimitsTest, NewIdsPerAddressAreLimitedOwnIdsAreNot) {
    auto server = start({"--max-new-ids-per-address", "2", "--new-id-window-ms", "600000"});
    Client c;
    ASSERT_TRUE(c.connect(server->port(), "/ws", "127.0.0.1"));
    c.send(registerMessage(kAlice, secretFor('a')));
    ASSERT_EQ((*c.next())["type"], "registered");
    c.send(registerMessage(kBob, secretFor('b')));
    ASSERT_EQ((*c.next())["type"], "registered");
    c.send(registerMessage(kCarol, secretFor('c')));
    auto refused = c.next();
    EXPECT_EQ(errorOf(refused), "too_many_new_ids");
    // An ID this address already owns is no new ID.
    c.send(registerMessage(kAlice, secretFor('a')));
    EXPECT_EQ((*c.next())["type"], "registered");
    // Another address has its own allowance.
    registered(*server, kCarol, 'c', "Desk", "127.0.0.3");
}

TEST_F(SignalLimitsTest, PresenceBudgetRefusesBeyondItWithAClearError) {
    auto server = start({"--presence-ids-per-minute", "300"});
    auto alice = registered(*server, kAlice, 'a');
    auto bob = registered(*server, kBob, 'b');
    Json many = Json::array();
    for (int i = 0; i < 200; ++i) many.push_back(std::to_string(100000000 + i));
    many[0] = kBob;

    alice->send(Json{{"type", "presence_query"}, {"deviceIds", many}});
    auto first = alice->next();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["statuses"][kBob]["online"], true);
    alice->send(Json{{"type", "presence_query"}, {"deviceIds", many}});
    auto refused = alice->next();
    ASSERT_EQ(errorOf(refused), "presence_budget");
    EXPECT_NE((*refused)["message"].get<std::string>().find("300 device IDs per minute"),
              std::string::npos);
    // What is left of the budget still answers a smaller query; the budget is per connection.
    alice->send(Json{{"type", "presence_query"}, {"deviceIds", {kBob}}});
    EXPECT_EQ((*alice->next())["type"], "presence_result");
    bob->send(Json{{"type", "presence_query"}, {"deviceIds", many}});
    EXPECT_EQ((*bob->next())["type"], "presence_result");
}

TEST_F(SignalLimitsTest, NamesAndPlatformsReachPeersPrintableAndBounded) {
    auto server = start({"--max-name-length", "12", "--max-platform-length", "5"});
    auto bob = registered(*server, kBob, 'b');
    struct Case {
        std::string name;
        std::string platform;
        std::string shownName;
        std::string shownPlatform;
    };
    const std::vector<Case> cases = {
        {"Alice", "linux", "Alice", "linux"},
        {"<b>x</b>\n<!--", "linux", "<b>x</b><!--", "linux"},
        {"evil\xe2\x80\xae"
         "cod.exe",
         "li\tnux", "evilcod.exe", "linux"},
        {"Ärztin Müller-Lüdenscheidt", "windows", "Ärztin Mülle", "windo"},
    };
    int session = 0;
    for (const auto& k : cases) {
        Client alice;
        ASSERT_TRUE(alice.connect(server->port()));
        Json reg = registerMessage(kAlice, secretFor('a'), k.name);
        reg["platform"] = k.platform;
        alice.send(reg);
        ASSERT_EQ((*alice.next())["type"], "registered") << k.name;
        alice.send(relay("connect_request", kBob, "s" + std::to_string(++session)));
        std::optional<Json> m;
        while ((m = bob->next()) && (*m)["type"] != "connect_request") {
        }
        ASSERT_TRUE(m) << k.name;
        EXPECT_EQ((*m)["name"], k.shownName);
        EXPECT_EQ((*m)["platform"], k.shownPlatform);
    }
    // Written as JSON escapes, control and direction characters are dropped all the same.
    Client escaped;
    ASSERT_TRUE(escaped.connect(server->port()));
    escaped.sendText(R"({"type":"register","deviceId":")" + kCarol + R"(","secret":")" +
                     secretFor('c') + R"(","name":"A\u0000B\u202eC\u0007"})");
    ASSERT_EQ((*escaped.next())["type"], "registered");
    escaped.send(relay("connect_request", kBob, "escaped"));
    std::optional<Json> m;
    while ((m = bob->next()) && (*m)["type"] != "connect_request") {
    }
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["name"], "ABC");
}

// Desks that never read while asking for presence as fast as they may: the server's queues
// together stay within the budget (plus, at most, what each desk may hold past it), the
// non-readers are cut, a desk that reads goes on, and the queues are empty once they left.
TEST_F(SignalLimitsTest, NonReadingFloodersStayWithinTheSendBudget) {
    // A load test: it needs the server to fill the kernel's send buffers and then its own
    // queues, which a server built with the sanitizers is too slow to do in reasonable time.
    if (waitScale() > 1) GTEST_SKIP() << "a load test; the sanitizer build is too slow for it";
    constexpr long long kBudget = 256 * 1024;
    constexpr int kFlooders = 16;
    auto server =
        start({"--max-total-send-queue-bytes", std::to_string(kBudget), "--presence-ids-per-minute",
               "1000000000", "--rate-limit", "1000000", "--stats-interval-ms", "50"});
    auto reader = registered(*server, kCarol, 'c');

    Json query{{"type", "presence_query"}, {"deviceIds", Json::array()}};
    for (int i = 0; i < 200; ++i) query["deviceIds"].push_back(std::to_string(200000000 + i));
    const std::string text = query.dump();

    std::vector<std::unique_ptr<RawWsClient>> flooders;
    for (int i = 0; i < kFlooders; ++i) {
        auto f = std::make_unique<RawWsClient>();
        ASSERT_TRUE(f->connectTcp(server->port(), "127.0.0.1", 4096));
        ASSERT_TRUE(f->handshake());
        std::string id = std::to_string(300000000 + i);
        ASSERT_TRUE(f->sendText(registerMessage(id, secretFor('f')).dump()));
        flooders.push_back(std::move(f));
    }
    std::vector<bool> cut(kFlooders, false);
    int stillFlooding = kFlooders;
    auto until = std::chrono::steady_clock::now() + 30s;
    while (stillFlooding > 0 && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < kFlooders; ++i) {
            if (cut[i]) continue;
            for (int k = 0; k < 20 && !cut[i]; ++k) cut[i] = !flooders[i]->sendText(text);
            if (cut[i]) --stillFlooding;
        }
        reader->send(Json{{"type", "ping"}});
        auto pong = reader->next();
        ASSERT_TRUE(pong && (*pong)["type"] == "pong") << "the reading desk was affected";
    }
    EXPECT_EQ(stillFlooding, 0) << "the server kept every non-reading desk";

    // The bound: the budget, plus per desk what it may hold past it (one maximal message
    // waiting, 64 KiB) and the one answer that found the budget spent.
    const long long perDesk = 64 * 1024 + static_cast<long long>(text.size()) * 6;
    std::this_thread::sleep_for(200ms);
    auto stats = lastStats(*server);
    ASSERT_TRUE(stats.count("peak_queued_bytes")) << server->log();
    EXPECT_GE(stats["peak_queued_bytes"], kBudget / 2) << "the flood never reached the budget";
    EXPECT_LE(stats["peak_queued_bytes"], kBudget + kFlooders * perDesk);
    EXPECT_EQ(stats["send_budget_bytes"], kBudget);

    flooders.clear();
    bool drained = false;
    for (int i = 0; i < 100 && !drained; ++i) {
        std::this_thread::sleep_for(50ms);
        auto now = lastStats(*server);
        drained = now["queued_bytes"] == 0 && now["desks"] == 1;
    }
    EXPECT_TRUE(drained) << server->log();
    reader->send(Json{{"type", "ping"}});
    EXPECT_EQ((*reader->next())["type"], "pong");
}

TEST_F(SignalLimitsTest, IdsUnseenPastTheExpiryAreFreeConnectedOnesAreKept) {
    // 0.00003 days: 2.6 s. Connected desks are marked as seen every quarter of that.
    auto server = start({"--id-expiry-days", "0.00003"});
    {
        auto gone = registered(*server, kAlice, 'a');
        gone->close();
    }
    auto staying = registered(*server, kBob, 'b');
    Client thief;
    ASSERT_TRUE(thief.connect(server->port()));
    thief.send(registerMessage(kAlice, secretFor('e')));
    EXPECT_EQ(errorOf(thief.next()), "id_owned");

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(registerUntilTaken(*server, kAlice, 'e', 10s), "registered");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms) << "freed long before its expiry";

    // Bob stayed connected all along: his ID is still his.
    thief.send(registerMessage(kBob, secretFor('e')));
    EXPECT_EQ(errorOf(thief.next()), "id_owned");
    staying->send(Json{{"type", "ping"}});
    EXPECT_EQ((*staying->next())["type"], "pong");
}

}  // namespace
}  // namespace pellora::testing

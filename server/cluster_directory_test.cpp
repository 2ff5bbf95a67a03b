// Two real pellora-signal processes joined through a real redis-server.

#include <gtest/gtest.h>

#include "signal_test_harness.h"

namespace pellora::testing {
namespace {

class ClusterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!RedisServer::available()) GTEST_SKIP() << "redis-server is not installed";
        _redis = std::make_unique<RedisServer>(_dir);
        ASSERT_GT(_redis->port(), 0) << readFile(_dir.file("redis.log"));
        _node1 = std::make_unique<SignalServer>(nodeArgs(), _dir, "node1");
        _node2 = std::make_unique<SignalServer>(nodeArgs(), _dir, "node2");
        ASSERT_TRUE(_node1->ok()) << _node1->log();
        ASSERT_TRUE(_node2->ok()) << _node2->log();
    }

    std::vector<std::string> nodeArgs() const {
        return {"--redis", _redis->url(), "--node-heartbeat-ms", "200"};
    }

    std::unique_ptr<Client> registered(const SignalServer& node, const std::string& id, char secret,
                                       bool unattended = false) {
        auto c = std::make_unique<Client>();
        EXPECT_TRUE(c->connect(node.port()));
        c->send(registerMessage(id, secretFor(secret), "Desk " + id, unattended));
        auto reply = c->next();
        EXPECT_TRUE(reply && (*reply)["type"] == "registered") << (reply ? reply->dump() : "none");
        return c;
    }

    TempDir _dir;
    std::unique_ptr<RedisServer> _redis;
    std::unique_ptr<SignalServer> _node1;
    std::unique_ptr<SignalServer> _node2;
};

TEST_F(ClusterTest, RelaysAndPresenceCrossNodes) {
    auto alice = registered(*_node1, kAlice, 'a', true);
    auto bob = registered(*_node2, kBob, 'b');

    alice->send(Json{{"type", "presence_query"}, {"deviceIds", {kBob, kAlice, kCarol}}});
    auto p = alice->next();
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["statuses"][kBob]["online"], true);
    EXPECT_EQ((*p)["statuses"][kAlice]["unattendedEnabled"], true);
    EXPECT_EQ((*p)["statuses"][kCarol]["online"], false);

    alice->send(relay("connect_request", kBob, "x1", Json{{"hasPassword", false}}));
    auto m = bob->next();
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["type"], "connect_request");
    EXPECT_EQ((*m)["fromId"], kAlice);
    EXPECT_EQ((*m)["name"], "Desk " + kAlice);
    EXPECT_EQ((*m)["payload"]["hasPassword"], false);

    bob->send(relay("session_accepted", kAlice, "x1", Json{{"platform", "linux"}}));
    auto back = alice->next();
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["fromId"], kBob);

    alice->send(relay("connect_request", kCarol, "x2"));
    auto offline = alice->next();
    ASSERT_TRUE(offline);
    EXPECT_EQ((*offline)["type"], "peer_offline");
    EXPECT_EQ((*offline)["sessionId"], "x2");

    // Bob's node learns of Alice's loss through routing, and ends the session for him.
    alice->drop();
    auto end = bob->next();
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["type"], "session_end");
    EXPECT_EQ((*end)["sessionId"], "x1");
    EXPECT_EQ((*end)["payload"]["reason"], "peer_disconnected");
}

TEST_F(ClusterTest, OwnershipAndReplacementSpanNodes) {
    auto alice = registered(*_node1, kAlice, 'a');

    Client thief;
    ASSERT_TRUE(thief.connect(_node2->port()));
    thief.send(registerMessage(kAlice, secretFor('e')));
    auto refused = thief.next();
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["error"], "id_owned");

    auto alice2 = registered(*_node2, kAlice, 'a');
    auto note = alice->next();
    ASSERT_TRUE(note);
    EXPECT_EQ((*note)["type"], "replaced");
    EXPECT_TRUE(alice->waitClosed());

    // Relays from either node reach the new connection, and the old node's departure
    // did not remove the new registration.
    auto bob = registered(*_node1, kBob, 'b');
    bob->send(relay("connect_request", kAlice, "r1"));
    auto m = alice2->next();
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["fromId"], kBob);
}

TEST_F(ClusterTest, AStoppedNodeLeavesNoDesksBehind) {
    auto alice = registered(*_node1, kAlice, 'a');
    auto bob = registered(*_node2, kBob, 'b');
    _node2->sendTerminate();
    EXPECT_TRUE(bob->waitClosed());
    EXPECT_EQ(_node2->waitExit(), 0);
    alice->send(Json{{"type", "presence_query"}, {"deviceIds", {kBob}}});
    auto p = alice->next();
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["statuses"][kBob]["online"], false);
    alice->send(relay("connect_request", kBob, "gone"));
    EXPECT_EQ((*alice->next())["type"], "peer_offline");
}

TEST_F(ClusterTest, ACrashedNodeStopsCountingAsOnline) {
    auto alice = registered(*_node1, kAlice, 'a');
    auto bob = registered(*_node2, kBob, 'b');
    _node2->kill();  // no chance to clean up its records
    bool offline = false, peerOffline = false;
    for (int i = 0; i < 100 && !(offline && peerOffline); ++i) {
        alice->send(Json{{"type", "presence_query"}, {"deviceIds", {kBob}}});
        offline = (*alice->next())["statuses"][kBob]["online"] == false;
        alice->send(relay("connect_request", kBob, "c" + std::to_string(i)));
        peerOffline = (*alice->next())["type"] == "peer_offline";
        if (!(offline && peerOffline)) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(offline);
    EXPECT_TRUE(peerOffline);
}

}  // namespace
}  // namespace pellora::testing

// Runs the real pellora-signal binary on loopback and talks to it with WebSocket clients.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "signal_test_harness.h"
#include "turn_credentials.h"

namespace pellora::testing {
namespace {

// Googletest builds a new fixture for each test, so every test gets its own _dir and its own
// server processes, and no owned ID carries over from one test to another.
class SignalServerTest : public ::testing::Test {
  protected:
    std::unique_ptr<SignalServer> start(std::vector<std::string> args = {},
                                        const std::string& name = "server") {
        auto server = std::make_unique<SignalServer>(std::move(args), _dir, name);
        // A failed start is recorded but does not stop the test, because ASSERT macros cannot be
        // used in a function that returns a value. The log is printed to show why the server did
        // not come up.
        EXPECT_TRUE(server->ok()) << server->log();
        return server;
    }

    // A connected client registered as `id`; fails the test otherwise.
    std::unique_ptr<Client> registered(const SignalServer& server, const std::string& id,
                                       char secret, const std::string& name = "Desk",
                                       bool unattended = false) {
        auto c = std::make_unique<Client>();
        EXPECT_TRUE(c->connect(server.port()));
        c->send(registerMessage(id, secretFor(secret), name, unattended));
        // The reply is taken off the queue here, so the caller's first next() returns whatever
        // follows the registration.
        auto reply = c->next();
        EXPECT_TRUE(reply && (*reply)["type"] == "registered") << (reply ? reply->dump() : "none");
        return c;
    }

    // Destroyed after the test body's locals, so a server declared in a test is gone before its
    // directory is.
    TempDir _dir;
};

TEST_F(SignalServerTest, RegistrationChecksIdAndSecret) {
    auto server = start();
    struct Case {
        Json message;
        std::string error;
    };
    // Each entry breaks one rule. For the ID: eight digits, a leading zero, a letter among the
    // digits, a number instead of a string, no ID at all. For the secret: missing, upper case, 63
    // characters, and 64 characters of which the last is not a hex digit. The last two are
    // well-formed apart from a member of the wrong type.
    const std::vector<Case> cases = {
        {registerMessage("12345678", secretFor('a')), "invalid_device_id"},
        {registerMessage("012345678", secretFor('a')), "invalid_device_id"},
        {registerMessage("12345678a", secretFor('a')), "invalid_device_id"},
        {Json{{"type", "register"}, {"deviceId", 123456789}, {"secret", secretFor('a')}},
         "invalid_device_id"},
        {Json{{"type", "register"}, {"secret", secretFor('a')}}, "invalid_device_id"},
        {Json{{"type", "register"}, {"deviceId", kAlice}}, "invalid_secret"},
        {registerMessage(kAlice, std::string(64, 'A')), "invalid_secret"},
        {registerMessage(kAlice, std::string(63, 'a')), "invalid_secret"},
        {registerMessage(kAlice, std::string(63, 'a') + "g"), "invalid_secret"},
        {Json{{"type", "register"},
              {"deviceId", kAlice},
              {"secret", secretFor('a')},
              {"unattendedEnabled", "yes"}},
         "invalid_message"},
        {Json{{"type", "register"}, {"deviceId", kAlice}, {"secret", secretFor('a')}, {"name", 42}},
         "invalid_message"},
    };
    Client c;
    ASSERT_TRUE(c.connect(server->port()));
    // All cases share one connection, which also shows that a refused registration leaves it open
    // for another try. Reading one answer per message keeps answers and cases in step.
    for (const auto& k : cases) {
        c.send(k.message);
        EXPECT_EQ(errorOf(c.next()), k.error) << k.message.dump();
    }
    // Spaces in the ID are normalized away; the reply names the normalized ID.
    c.send(registerMessage("123 456 789", secretFor('a')));
    auto reply = c.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["type"], "registered");
    EXPECT_EQ((*reply)["deviceId"], kAlice);
    EXPECT_TRUE((*reply)["iceServers"].is_array());
}

TEST_F(SignalServerTest, FirstRegistrationOwnsTheIdAndANewConnectionReplacesTheOld) {
    auto server = start();
    auto first = registered(*server, kAlice, 'a');

    Client thief;
    ASSERT_TRUE(thief.connect(server->port()));
    // Same ID, other secret: the secret alone decides who owns an ID, not who is connected.
    thief.send(registerMessage(kAlice, secretFor('b')));
    EXPECT_EQ(errorOf(thief.next()), "id_owned");
    // The owner is untouched by the failed attempt.
    first->send(Json{{"type", "ping"}});
    EXPECT_EQ((*first->next())["type"], "pong");

    // Registering with the owner's secret while the first connection is still open is allowed and
    // takes the ID over. The old connection is told "replaced" before it is closed, so the note
    // has to be read before waiting for the close.
    auto second = registered(*server, kAlice, 'a');
    auto note = first->next();
    ASSERT_TRUE(note);
    EXPECT_EQ((*note)["type"], "replaced");
    EXPECT_TRUE(first->waitClosed());

    // Relays now reach the newer connection.
    auto bob = registered(*server, kBob, 'c');
    bob->send(relay("connect_request", kAlice, "s1", Json{{"hasPassword", false}}));
    auto delivered = second->next();
    ASSERT_TRUE(delivered);
    EXPECT_EQ((*delivered)["fromId"], kBob);
}

TEST_F(SignalServerTest, RelaysCarrySenderAndPayloadAsSent) {
    auto server = start();
    auto alice = registered(*server, kAlice, 'a', "Alice's laptop");
    auto bob = registered(*server, kBob, 'b', "Bob");

    Json payload{{"hasPassword", true}, {"quality", "balanced"}, {"showCursor", false}};
    // The target is written with spaces and still reaches Bob, so relay targets are normalized
    // like registered IDs.
    alice->send(relay("connect_request", "987 654 321", "abc123", payload));
    auto m = bob->next();
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["type"], "connect_request");
    EXPECT_EQ((*m)["sessionId"], "abc123");
    EXPECT_EQ((*m)["fromId"], kAlice);
    // The relay call passes no name; the one Bob sees was given when Alice registered.
    EXPECT_EQ((*m)["name"], "Alice's laptop");
    EXPECT_EQ((*m)["platform"], "linux");
    // Comparing the dumped text checks the whole payload at once, including value types: true must
    // not arrive as "true" or 1.
    EXPECT_EQ((*m)["payload"].dump(), payload.dump());
    EXPECT_FALSE(m->contains("targetId"));

    // A payload sent as a JSON string is passed on as that string; no payload, no member.
    bob->send(relay("auth_challenge", kAlice, "abc123", Json("{\"nonce\":\"n\"}")));
    auto s = alice->next();
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["payload"], "{\"nonce\":\"n\"}");
    bob->send(relay("session_accepted", kAlice, "abc123"));
    auto a = alice->next();
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->contains("payload"));

    // Every relayed type goes through.
    for (const char* type : {"auth_response", "webrtc_offer", "webrtc_answer", "ice_candidate",
                             "session_rejected", "session_end"}) {
        alice->send(relay(type, kBob, "abc123", Json{{"k", type}}));
        auto got = bob->next();
        ASSERT_TRUE(got) << type;
        EXPECT_EQ((*got)["type"], type);
    }
}

TEST_F(SignalServerTest, RelayErrors) {
    auto server = start();
    Client anonymous;
    ASSERT_TRUE(anonymous.connect(server->port()));
    // The error repeats the session ID, so a client with several sessions can tell which one
    // failed.
    anonymous.send(relay("connect_request", kBob, "s0"));
    auto e = anonymous.next();
    EXPECT_EQ(errorOf(e), "not_registered");
    EXPECT_EQ((*e)["sessionId"], "s0");

    auto alice = registered(*server, kAlice, 'a');
    auto bob = registered(*server, kBob, 'b');
    // Carol is never registered in this test, so her valid ID has no connection behind it. The
    // answer is a peer_offline message, not an error.
    alice->send(relay("connect_request", kCarol, "s1"));
    auto offline = alice->next();
    ASSERT_TRUE(offline);
    EXPECT_EQ((*offline)["type"], "peer_offline");
    EXPECT_EQ((*offline)["sessionId"], "s1");

    struct Case {
        Json message;
        std::string error;
    };
    // The target cases are a malformed ID, the sender's own ID and no ID. The session ID cases are
    // empty, 129 characters and a number. The payload cases are an array and a number; an object,
    // a string or no payload at all are the forms that RelaysCarrySenderAndPayloadAsSent expects
    // to pass.
    const std::vector<Case> cases = {
        {relay("connect_request", "12345", "s"), "invalid_target"},
        {relay("connect_request", kAlice, "s"), "invalid_target"},
        {Json{{"type", "connect_request"}, {"sessionId", "s"}}, "invalid_target"},
        {relay("connect_request", kBob, ""), "invalid_session_id"},
        {relay("connect_request", kBob, std::string(129, 'x')), "invalid_session_id"},
        {Json{{"type", "connect_request"}, {"targetId", kBob}, {"sessionId", 7}},
         "invalid_session_id"},
        {relay("connect_request", kBob, "s", Json::array({1, 2})), "invalid_payload"},
        {relay("connect_request", kBob, "s", Json(5)), "invalid_payload"},
    };
    for (const auto& k : cases) {
        alice->send(k.message);
        EXPECT_EQ(errorOf(alice->next()), k.error) << k.message.dump();
    }
    // Nothing of that reached Bob.
    bob->send(Json{{"type", "ping"}});
    // Messages to one client arrive in order, so a relay that had slipped through would be read
    // here in place of the pong.
    EXPECT_EQ((*bob->next())["type"], "pong");
}

TEST_F(SignalServerTest, DroppedDeskEndsItsSessionsOnce) {
    auto server = start();
    auto alice = registered(*server, kAlice, 'a');
    auto bob = registered(*server, kBob, 'b');
    auto carol = registered(*server, kCarol, 'c');

    // The request alone makes the pair known to the server; no session_accepted is sent in this
    // test. Waiting for its arrival makes sure the server has handled it before the next step.
    alice->send(relay("connect_request", kBob, "with-bob"));
    ASSERT_TRUE(bob->next());
    carol->send(relay("connect_request", kAlice, "with-carol"));
    ASSERT_TRUE(alice->next());
    // Bob ends his session himself: the pair is forgotten.
    bob->send(relay("session_end", kAlice, "with-bob"));
    // Once Alice has the session_end, the server has processed it. Without this wait her drop
    // could overtake it, and Bob would then rightly get a session_end of his own.
    ASSERT_EQ((*alice->next())["type"], "session_end");

    alice->drop();
    auto end = carol->next();
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["type"], "session_end");
    EXPECT_EQ((*end)["sessionId"], "with-carol");
    EXPECT_EQ((*end)["fromId"], kAlice);
    // The reason is sent twice, inside the payload and at the top level of the message, and both
    // places are checked.
    EXPECT_EQ((*end)["payload"]["reason"], "peer_disconnected");
    EXPECT_EQ((*end)["reason"], "peer_disconnected");
    // Bob's ended session produces nothing: his next message is the answer to his ping.
    bob->send(Json{{"type", "ping"}});
    EXPECT_EQ((*bob->next())["type"], "pong");
}

TEST_F(SignalServerTest, ReplacedDeskKeepsItsSessionsOnTheNewConnection) {
    auto server = start();
    auto alice = registered(*server, kAlice, 'a');
    auto bob = registered(*server, kBob, 'b');
    alice->send(relay("connect_request", kBob, "s"));
    ASSERT_TRUE(bob->next());

    // The same secret makes this a takeover by the owner, so the session opened over the old
    // connection has to pass to the new one.
    auto alice2 = registered(*server, kAlice, 'a');
    EXPECT_EQ((*alice->next())["type"], "replaced");
    // Waiting for the close comes before Bob's ping on purpose: a ping answered while the old
    // connection was still open would prove nothing about what its close does.
    EXPECT_TRUE(alice->waitClosed());
    // The old connection's close did not end the session ...
    bob->send(Json{{"type", "ping"}});
    EXPECT_EQ((*bob->next())["type"], "pong");
    // ... but the new connection's loss does.
    alice2->drop();
    auto end = bob->next();
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["type"], "session_end");
    EXPECT_EQ((*end)["sessionId"], "s");
}

TEST_F(SignalServerTest, PingAndPresence) {
    auto server = start();
    Client c;
    ASSERT_TRUE(c.connect(server->port()));
    // A ping is answered before registration, a presence query is not. The protocol ping further
    // down is a WebSocket control frame, answered by a pong frame and not by a JSON message.
    c.send(Json{{"type", "ping"}});
    EXPECT_EQ((*c.next())["type"], "pong");
    c.send(Json{{"type", "presence_query"}, {"deviceIds", {kAlice}}});
    EXPECT_EQ(errorOf(c.next()), "not_registered");
    c.sendProtocolPing();
    EXPECT_GE(c.protocolPongs(), 1);

    auto alice = registered(*server, kAlice, 'a', "A", true);
    auto bob = registered(*server, kBob, 'b', "B", false);
    // The list mixes a plain ID, a spaced one, an offline one, a malformed string and a number.
    // Five entries give four statuses: the number is left out, while the malformed string is
    // reported as offline.
    alice->send(Json{{"type", "presence_query"},
                     {"deviceIds", {kBob, "123 456 789", kCarol, "not-an-id", 5}}});
    auto r = alice->next();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["type"], "presence_result");
    auto& s = (*r)["statuses"];
    EXPECT_EQ(s[kBob].dump(), R"({"online":true,"unattendedEnabled":false})");
    // The status is keyed by the ID as the client wrote it, spaces included, although the lookup
    // uses the normalized form. The client can so match answers to its own list.
    EXPECT_EQ(s["123 456 789"].dump(), R"({"online":true,"unattendedEnabled":true})");
    EXPECT_EQ(s[kCarol].dump(), R"({"online":false,"unattendedEnabled":false})");
    EXPECT_EQ(s["not-an-id"]["online"], false);
    EXPECT_EQ(s.size(), 4u);

    Json many = Json::array();
    // The IDs run from 100000000 to 100000200, which makes 201, one above the limit. Removing the
    // last leaves 200, which must pass, so both sides of the limit are tested.
    for (int i = 0; i < 201; ++i) many.push_back(std::to_string(100000000 + i));
    alice->send(Json{{"type", "presence_query"}, {"deviceIds", many}});
    EXPECT_EQ(errorOf(alice->next()), "too_many_ids");
    many.erase(many.size() - 1);
    alice->send(Json{{"type", "presence_query"}, {"deviceIds", many}});
    EXPECT_EQ((*alice->next())["statuses"].size(), 200u);

    // Re-registering updates what presence reports.
    bob->send(registerMessage(kBob, secretFor('b'), "B", true));
    ASSERT_EQ((*bob->next())["type"], "registered");
    alice->send(Json{{"type", "presence_query"}, {"deviceIds", {kBob}}});
    EXPECT_EQ((*alice->next())["statuses"][kBob]["unattendedEnabled"], true);
    bob->close();
    EXPECT_TRUE(bob->waitClosed());
    // The close is processed asynchronously; poll until presence reflects it.
    bool offline = false;
    // There is no sleep here; the round trip of each query is the only pause between the at most
    // 50 tries.
    for (int i = 0; i < 50 && !offline; ++i) {
        alice->send(Json{{"type", "presence_query"}, {"deviceIds", {kBob}}});
        offline = (*alice->next())["statuses"][kBob]["online"] == false;
    }
    EXPECT_TRUE(offline);
}

TEST_F(SignalServerTest, BadFramesGetErrorsAndHarmNoOne) {
    // A small limit lets a 5000-character pad exceed it, while the other cases, such as the 1000
    // brackets, stay below it and are refused for their content.
    auto server = start({"--max-message-bytes", "2048"});
    auto bystander = registered(*server, kBob, 'b');
    Client c;
    ASSERT_TRUE(c.connect(server->port()));
    struct Case {
        std::function<void()> send;
        std::string error;
    };
    // The lambdas hold c by reference and run only in the loop below. The 500 nested arrays are
    // balanced and so valid JSON; that they give invalid_json and not not_object, as [1,2,3] does,
    // shows that the nesting depth is limited.
    const std::vector<Case> cases = {
        {[&] { c.sendBinary(std::string("\x01\x02", 2)); }, "not_text"},
        {[&] { c.sendText("not json"); }, "invalid_json"},
        {[&] { c.sendText("{\"type\":\"ping\""); }, "invalid_json"},
        {[&] { c.sendText("[1,2,3]"); }, "not_object"},
        {[&] { c.sendText("\"ping\""); }, "not_object"},
        {[&] { c.sendText("{}"); }, "invalid_message"},
        {[&] { c.sendText("{\"type\":5}"); }, "invalid_message"},
        {[&] { c.sendText("{\"type\":\"bogus\"}"); }, "unknown_type"},
        {[&] { c.sendText(std::string(500, '[') + std::string(500, ']')); }, "invalid_json"},
        {[&] { c.sendText("{\"type\":\"ping\",\"pad\":\"" + std::string(5000, 'x') + "\"}"); },
         "message_too_large"},
        {[&] { c.sendText(std::string(200000, ' ')); }, "message_too_large"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].send();
        EXPECT_EQ(errorOf(c.next()), cases[i].error) << "case " << i;
    }
    // Still usable, and the other desk never noticed.
    c.send(Json{{"type", "ping"}});
    EXPECT_EQ((*c.next())["type"], "pong");
    bystander->send(Json{{"type", "ping"}});
    EXPECT_EQ((*bystander->next())["type"], "pong");
    // An empty result after 100 ms shows that no stray message followed the pong.
    EXPECT_FALSE(bystander->next(100ms));
}

TEST_F(SignalServerTest, RateLimitRefusesExcessWithOneError) {
    // The window of 60 seconds is far longer than the test, so the allowance cannot renew halfway.
    // Of 12 pings, 5 are answered, and the 7 beyond the limit yield a single error between them.
    auto server = start({"--rate-limit", "5", "--rate-window-ms", "60000"});
    Client flood;
    ASSERT_TRUE(flood.connect(server->port()));
    for (int i = 0; i < 12; ++i) flood.send(Json{{"type", "ping"}});
    int pongs = 0, limited = 0;
    // The number of answers is what is being tested, so the loop reads until 300 ms pass without a
    // message instead of expecting a fixed count.
    while (auto m = flood.next(300ms)) {
        if ((*m)["type"] == "pong") ++pongs;
        if ((*m)["type"] == "error" && (*m)["error"] == "rate_limited") ++limited;
    }
    EXPECT_EQ(pongs, 5);
    EXPECT_EQ(limited, 1);
    // Limits are per connection.
    Client other;
    ASSERT_TRUE(other.connect(server->port()));
    other.send(Json{{"type", "ping"}});
    EXPECT_EQ((*other.next())["type"], "pong");
}

TEST_F(SignalServerTest, ConnectionCapRefusesWithServerFull) {
    auto server = start({"--max-connections", "2"});
    Client a, b, c;
    ASSERT_TRUE(a.connect(server->port()));
    ASSERT_TRUE(b.connect(server->port()));
    a.send(Json{{"type", "ping"}});  // both admitted before the third arrives
    ASSERT_TRUE(a.next());
    b.send(Json{{"type", "ping"}});
    ASSERT_TRUE(b.next());
    // The third client still completes its WebSocket handshake, so connect() succeeds; the refusal
    // comes as a message, followed by the close.
    ASSERT_TRUE(c.connect(server->port()));
    EXPECT_EQ(errorOf(c.next()), "server_full");
    EXPECT_TRUE(c.waitClosed());
    a.send(Json{{"type", "ping"}});
    EXPECT_EQ((*a.next())["type"], "pong");
    // A freed slot is usable again.
    a.close();
    bool admitted = false;
    // The server frees the slot some time after a.close(), so early tries may still be refused.
    // Each try uses a new client, because a refused one is closed. The sleeps alone allow the
    // server a second over 50 tries.
    for (int i = 0; i < 50 && !admitted; ++i) {
        Client d;
        ASSERT_TRUE(d.connect(server->port()));
        d.send(Json{{"type", "ping"}});
        auto m = d.next();
        admitted = m && (*m)["type"] == "pong";
        if (!admitted) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(admitted);
}

TEST_F(SignalServerTest, SilentConnectionsAreClosedActiveOnesKept) {
    // Generous margins: the active clients stay well inside the limit even on a busy machine.
    auto server = start({"--idle-timeout-ms", "1000"});
    Client silent, chatty, control;
    ASSERT_TRUE(silent.connect(server->port()));
    ASSERT_TRUE(chatty.connect(server->port()));
    ASSERT_TRUE(control.connect(server->port()));
    // The loop lasts two and a half times the idle limit, with signs of life about every 100 ms.
    // The silent client therefore runs well past its limit, while the other two stay at about a
    // tenth of theirs.
    auto until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < until) {
        chatty.send(Json{{"type", "ping"}});
        ASSERT_TRUE(chatty.next());
        control.sendProtocolPing();  // protocol pings count as signs of life too
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(silent.waitClosed(5s));
    EXPECT_FALSE(chatty.isClosed());
    EXPECT_FALSE(control.isClosed());
}

TEST_F(SignalServerTest, IceServersCarryStunAndTimeLimitedTurn) {
    const std::string secretPath = _dir.file("turn-secret");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server starts and reads it.
    std::ofstream(secretPath) << "north-wind\n";
    auto server = start({"--stun", "stun:stun.example:3478", "--stun", "stun:b.example", "--turn",
                         "turn:turn.example:3478?transport=udp", "--turn-secret-file", secretPath,
                         "--turn-ttl", "3600"});
    Client c;
    ASSERT_TRUE(c.connect(server->port()));
    c.send(registerMessage(kAlice, secretFor('a')));
    auto reply = c.next();
    ASSERT_TRUE(reply);
    auto& ice = (*reply)["iceServers"];
    // Both STUN URLs share one entry, and TURN gets its own because only it carries a username and
    // credential.
    ASSERT_EQ(ice.size(), 2u);
    EXPECT_EQ(ice[0].dump(), R"({"urls":["stun:stun.example:3478","stun:b.example"]})");
    EXPECT_EQ(ice[1]["urls"].dump(), R"(["turn:turn.example:3478?transport=udp"])");
    std::string username = ice[1]["username"];
    // The username is the expiry in Unix seconds, a colon and the device ID, for example
    // 1700003600:123456789 for a reply made at 1700000000 with a lifetime of 3600.
    auto colon = username.find(':');
    ASSERT_NE(colon, std::string::npos);
    EXPECT_EQ(username.substr(colon + 1), kAlice);
    long long expiry = std::stoll(username.substr(0, colon));
    long long now = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The server read its clock a little before this line does, so the two may differ by a few
    // seconds; 30 leaves room for a slow machine.
    EXPECT_NEAR(static_cast<double>(expiry), static_cast<double>(now + 3600), 30.0);
    // What the TURN server will compute from the username and its copy of the secret.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The key is 10 bytes long, without the newline that ends the file, so this matches only if
    // the server strips that newline before signing.
    HMAC(EVP_sha1(), "north-wind", 10, reinterpret_cast<const unsigned char*>(username.data()),
         username.size(), mac, &len);
    EXPECT_EQ(ice[1]["credential"], base64Encode(mac, len));
}

TEST_F(SignalServerTest, OwnershipSurvivesARestartWithTheSameDatabase) {
    const std::string db = _dir.file("owners.db");
    {
        auto server = start({"--db", db}, "first");
        auto alice = registered(*server, kAlice, 'a');
        alice->close();
        // The first server has to be gone before the second opens the same file. Exit code 0 also
        // shows that it ended in good order and was not killed.
        EXPECT_EQ(server->terminate(), 0);
    }
    auto server = start({"--db", db}, "second");
    Client thief;
    ASSERT_TRUE(thief.connect(server->port()));
    // The second server has seen no registration yet, so it can refuse this one only from what the
    // database holds.
    thief.send(registerMessage(kAlice, secretFor('b')));
    EXPECT_EQ(errorOf(thief.next()), "id_owned");
    // The returned client is dropped at once; the checks inside registered() are the point of the
    // call.
    registered(*server, kAlice, 'a');
    // The database holds no secret in the clear.
    EXPECT_EQ(readFile(db).find(secretFor('a')), std::string::npos);
}

TEST_F(SignalServerTest, SigtermClosesConnectionsCleanlyAndExitsZero) {
    auto server = start();
    auto alice = registered(*server, kAlice, 'a');
    Client idle;
    ASSERT_TRUE(idle.connect(server->port()));
    // The answered ping proves that the server has taken in this connection before the signal is
    // sent. It never registers, so the test covers a connection without an ID as well as Alice's.
    idle.send(Json{{"type", "ping"}});
    ASSERT_TRUE(idle.next());
    // The signal is sent without waiting for the exit, so that the close codes can be checked
    // first and the exit code last.
    server->sendTerminate();
    EXPECT_TRUE(alice->waitClosed());
    EXPECT_EQ(alice->closeCode(), 1001);  // going away
    EXPECT_TRUE(idle.waitClosed());
    EXPECT_EQ(idle.closeCode(), 1001);
    EXPECT_EQ(server->waitExit(), 0);
}

TEST_F(SignalServerTest, LogsHoldNoSecretsSdpOrCandidates) {
    auto server = start({"--verbose"});
    auto alice = registered(*server, kAlice, 'a');
    auto bob = registered(*server, kBob, 'b');
    Client thief;
    ASSERT_TRUE(thief.connect(server->port()));
    // A refused registration is included because an error path could log the secret it was given
    // just as well as a successful one.
    thief.send(registerMessage(kAlice, secretFor('e')));
    ASSERT_TRUE(thief.next());
    alice->send(
        relay("webrtc_offer", kBob, "s", Json{{"sdp", "v=0 o=SDP-MARKER"}, {"type", "offer"}}));
    ASSERT_TRUE(bob->next());
    bob->send(relay("ice_candidate", kAlice, "s",
                    Json{{"candidate", "candidate:CANDIDATE-MARKER 1 udp"}, {"sdpMid", "0"}}));
    ASSERT_TRUE(alice->next());
    // Dropping Alice while the session is open and closing Bob normally puts both ways of leaving
    // into the log that is searched.
    alice->drop();
    ASSERT_TRUE(bob->next());
    bob->close();
    thief.close();
    // The log is read only after the server has exited, so lines written during shutdown are
    // searched too.
    EXPECT_EQ(server->terminate(), 0);
    std::string log = server->log();
    // An empty log would pass the search below without proving anything. Finding Alice's ID first
    // shows that the verbose lines are there.
    EXPECT_NE(log.find(kAlice), std::string::npos) << "verbose log should name desks";
    for (const std::string& secret : {secretFor('a'), secretFor('b'), secretFor('e'),
                                      std::string("SDP-MARKER"), std::string("CANDIDATE-MARKER")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(SignalServerTest, OnlyTheWebSocketPathIsServed) {
    auto server = start();
    Client wrongPath;
    EXPECT_FALSE(wrongPath.connect(server->port(), "/other"));
    Client right;
    // The query string is not part of the path comparison, so /ws?v=1 counts as /ws.
    EXPECT_TRUE(right.connect(server->port(), "/ws?v=1"));
}

TEST_F(SignalServerTest, ServesWssWithTheGivenCertificate) {
    const std::string cert = _dir.file("cert.pem"), key = _dir.file("key.pem");
    // Makes a self-signed certificate and an unencrypted key, valid for one day, in the test's own
    // directory. A nonzero exit status skips the test, since it depends on a command the machine
    // may not have.
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-nodes -days 1 -subj /CN=localhost -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "openssl command not available";
    auto server = start({"--tls-cert", cert, "--tls-key", key});
    TlsClient alice, bob;
    ASSERT_TRUE(alice.connect(server->port()));
    ASSERT_TRUE(bob.connect(server->port()));
    alice.send(registerMessage(kAlice, secretFor('a')));
    bob.send(registerMessage(kBob, secretFor('b')));
    ASSERT_EQ((*alice.next())["type"], "registered");
    ASSERT_EQ((*bob.next())["type"], "registered");
    alice.send(relay("connect_request", kBob, "tls"));
    auto m = bob.next();
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["fromId"], kAlice);
    // A plain client cannot talk to the TLS port.
    Client plain;
    // The client sends its HTTP upgrade where the server expects a TLS handshake, so connect()
    // must fail.
    EXPECT_FALSE(plain.connect(server->port()));
}

TEST_F(SignalServerTest, VersionAndConfigFileFromTheRealProgram) {
    {
        ChildProcess version({PELLORA_SIGNAL_BINARY, "--version"}, _dir.file("version.log"));
        EXPECT_EQ(version.readLine(10s), std::string("pellora-signal ") + PELLORA_VERSION);
        EXPECT_EQ(version.waitExit(10s), 0);
    }

    // Everything from the file: address, database (its directory made on the way), STUN.
    const std::string config = _dir.file("signal.conf");
    // The "state" directory does not exist yet, so the server can open its database only after
    // creating it.
    const std::string db = _dir.file("state") + "/ownership.db";
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // program prints the port it got.
    std::ofstream(config) << "# as an operator writes it\nlisten = 127.0.0.1:0\ndb = " << db
                          << "\nstun = stun:from-file.example\n";
    {
        ChildProcess server({PELLORA_SIGNAL_BINARY, "--config", config}, _dir.file("server.log"));
        auto line = server.readLine(10s);
        ASSERT_TRUE(line && line->starts_with("listening on 127.0.0.1:"))
            << readFile(_dir.file("server.log"));
        Client c;
        ASSERT_TRUE(c.connect(std::stoi(line->substr(line->rfind(':') + 1))));
        c.send(registerMessage(kAlice, secretFor('a')));
        auto reply = c.next();
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["iceServers"].dump(), R"([{"urls":["stun:from-file.example"]}])");
        c.close();
        server.signal(SIGTERM);
        EXPECT_EQ(server.waitExit(10s), 0);
        EXPECT_TRUE(std::filesystem::exists(db));
    }

    // A bad line: the reason with file and line, exit code 2, nothing served.
    std::ofstream(config, std::ios::trunc) << "listen = 127.0.0.1:0\nidle-timeout-ms = soon\n";
    ChildProcess bad({PELLORA_SIGNAL_BINARY, "--config", config}, _dir.file("bad.log"));
    // No output line at all means that the program gave up before announcing an address; the
    // reason appears in the log file instead.
    EXPECT_EQ(bad.readLine(10s), std::nullopt);
    EXPECT_EQ(bad.waitExit(10s), 2);
    EXPECT_EQ(readFile(_dir.file("bad.log")),
              "pellora-signal: " + config + ":2: invalid value for idle-timeout-ms: soon\n");
}

}  // namespace
}  // namespace pellora::testing

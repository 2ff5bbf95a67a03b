// SignalingService against a scripted WebSocket server, for what a real signaling server
// does not do on purpose: never answer "register", go silent, refuse every ID, send odd
// frames. Also the rules that need no server at all.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <memory>
#include <string>
#include <vector>

#include "protocol/device_id.h"
#include "services/signaling_service.h"
#include "services/testing/scripted_signal_server.h"
#include "services/testing/test_desk.h"
#include "services/testing/wait_until.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test_support::ScriptedSignalServer;
using test_support::spinFor;
using test_support::TestDesk;
using test_support::TestDeskOptions;
using test_support::waitUntil;

// Periodic traffic off unless a test turns it on.
SignalingTiming quietTiming() {
    // One hour outlasts every test here, so these timers stay silent unless a test shortens them.
    // The dead-link check follows its limit: with the default interval it runs every 1 h / 9 = 400
    // s. The waits of ensureConnected() and onAppResumed() keep their defaults.
    SignalingTiming timing;
    timing.pingInterval = 1h;
    timing.presenceInterval = 1h;
    timing.registrationDeadline = 1h;
    timing.deadLinkLimit = 1h;
    return timing;
}

// The server numbers its connections from 0 in the order they arrive, and the tests use that
// number to tell one attempt from the next. Desks are locals of the test body, so they are gone
// before this fixture destroys the server.
class SignalingServiceScriptedTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test waits on a server
    // that never opened its port.
    void SetUp() override { ASSERT_TRUE(server.isListening()); }

    // The desk comes back unconnected. That leaves the test free to set the server's answers first
    // and to choose what starts the attempt: connect() or ensureConnected().
    std::unique_ptr<TestDesk> desk(SignalingTiming timing = quietTiming(),
                                   QStringList savedDeskIds = {}) {
        TestDeskOptions options;
        options.signalingUrl = server.url().toString();
        options.savedDeskIds = std::move(savedDeskIds);
        return std::make_unique<TestDesk>(std::move(options), std::move(timing));
    }

    // Looks only at the state of the moment, at each check. The order of states passed through has
    // to be read from TestDesk::states() instead.
    bool waitForState(TestDesk& d, SignalingState state) {
        return waitUntil([&] { return d.service().state() == state; });
    }

    ScriptedSignalServer server;
};

// The server leaves "register" unanswered, and the ping and dead-link timers are at 1 h, so the
// 200 ms registration deadline is what ends the first attempt.
TEST_F(SignalingServiceScriptedTest, UnansweredRegistrationFailsAndIsRetried) {
    SignalingTiming timing = quietTiming();
    timing.registrationDeadline = 200ms;
    auto d = desk(timing);
    d->service().connect();
    ASSERT_TRUE(waitUntil([&] { return server.countOfType("register", 0) == 1; }));

    // connect() was called once, so a "register" on connection 1 can only come from the service's
    // own retry.
    ASSERT_TRUE(waitUntil([&] { return server.countOfType("register", 1) == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !server.isOpen(0); }));  // the failed attempt was closed
    const std::vector<SignalingState> expected{
        SignalingState::connecting, SignalingState::disconnected, SignalingState::connecting};
    // The second attempt goes unanswered too and may already have added more states. Hence at
    // least three are required and only the first three are compared.
    ASSERT_GE(d->states().size(), 3u);
    EXPECT_EQ(std::vector<SignalingState>(d->states().begin(), d->states().begin() + 3), expected);
    EXPECT_EQ(d->backoffAttempts().front(), 0);
}

// A limit of 400 ms gives a check interval of 400 / 9 = 44 ms, which is raised to the minimum of
// 100 ms. The drop is therefore due roughly 400 to 500 ms after the last message.
TEST_F(SignalingServiceScriptedTest, SilentLinkIsDroppedAfterTheLimitAndRetried) {
    server.answerRegister = true;
    SignalingTiming timing = quietTiming();
    timing.pingInterval = 50ms;
    timing.deadLinkLimit = 400ms;
    auto d = desk(timing);
    d->service().connect();
    ASSERT_TRUE(waitForState(*d, SignalingState::connected));
    QElapsedTimer sinceLastMessage;
    sinceLastMessage.start();

    ASSERT_TRUE(waitForState(*d, SignalingState::disconnected));
    // Never before the limit: pings went out, but nothing came back. (This clock started a
    // moment after the last message came, so it reads a little short.)
    EXPECT_GE(sinceLastMessage.elapsed(), 380);
    EXPECT_GE(server.countOfType("ping", 0), 1);
    ASSERT_TRUE(waitUntil([&] { return server.countOfType("register", 1) == 1; }));
    // Dropping a link must also close its socket. Without that the server would keep the dead
    // connection next to the new one.
    EXPECT_TRUE(waitUntil([&] { return !server.isOpen(0); }));
}

// Pongs arrive about every 100 ms against a limit of 1000 ms. The 2500 ms of waiting cover two and
// a half limits, so a link whose pongs did not count would be dropped well within the test.
TEST_F(SignalingServiceScriptedTest, AnswersKeepTheLinkAlive) {
    server.answerRegister = true;
    server.answerPing = true;
    SignalingTiming timing = quietTiming();
    timing.pingInterval = 100ms;
    timing.deadLinkLimit = 1000ms;
    auto d = desk(timing);
    d->service().connect();
    ASSERT_TRUE(waitForState(*d, SignalingState::connected));
    spinFor(2500ms);
    EXPECT_EQ(d->service().state(), SignalingState::connected);
    // The state alone could read connected again after a quick reconnect. One connection in total
    // shows that the first link lasted.
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(d->countOfType("pong"), 0);  // consumed, not passed on
}

// The server does not answer by itself here, so both calls stay pending until the test sends
// "registered" by hand.
TEST_F(SignalingServiceScriptedTest, EnsureConnectedWaitersAllGetTheAnswer) {
    auto d = desk();
    // Not connected yet: the first call starts an attempt.
    auto first = d->service().ensureConnected();
    auto second = d->service().ensureConnected();
    // No event loop has run since the two calls. QCoro tasks start running when they are called,
    // so the attempt has already begun before anything is awaited.
    EXPECT_EQ(d->service().state(), SignalingState::connecting);
    // Once "register" has reached the server the socket is open, yet neither call may be ready:
    // they wait for the registration, not for the socket.
    ASSERT_TRUE(waitUntil([&] { return server.countOfType("register") == 1; }));
    EXPECT_FALSE(first.isReady());
    EXPECT_FALSE(second.isReady());
    EXPECT_EQ(server.connectionCount(), 1);  // the second call did not start another

    server.sendJson(0, Json{{"type", "registered"}});
    EXPECT_TRUE(QCoro::waitFor(first));
    EXPECT_TRUE(QCoro::waitFor(second));
}

// Each wait counts from its own call. The first ends about 150 ms after the start, the second,
// called 50 ms later, at about 200 ms.
TEST_F(SignalingServiceScriptedTest, EnsureConnectedWaitersTimeOutEachOnItsOwn) {
    SignalingTiming timing = quietTiming();
    timing.ensureConnectedWait = 150ms;
    auto d = desk(timing);
    d->service().connect();
    auto first = d->service().ensureConnected();
    spinFor(50ms);
    auto second = d->service().ensureConnected();
    EXPECT_FALSE(QCoro::waitFor(first));
    EXPECT_FALSE(QCoro::waitFor(second));
    // A late "registered" still connects; it finds no waiter left to answer.
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 1; }));
    // The timed-out waits did not end the attempt itself. Its registration deadline is 1 h, so
    // connection 0 is still waiting for this answer.
    server.sendJson(0, Json{{"type", "registered"}});
    EXPECT_TRUE(waitForState(*d, SignalingState::connected));
}

// The saved desk is needed because a presence query goes out only for saved desks, and the test
// counts those queries to see what resuming sends.
TEST_F(SignalingServiceScriptedTest, ResumeProbeReconnectsOnlyWhenNothingAnswers) {
    server.answerRegister = true;
    SignalingTiming timing = quietTiming();
    timing.resumeProbeDeadline = 200ms;
    auto d = desk(timing, {QStringLiteral("123456789")});
    d->service().connect();
    ASSERT_TRUE(waitForState(*d, SignalingState::connected));
    // Waiting for the query that follows registration fixes the count at 1. The next periodic one
    // is an hour away, so a second query on connection 0 must come from onAppResumed().
    ASSERT_TRUE(waitUntil([&] { return server.countOfType("presence_query", 0) == 1; }));

    // No answer to the probe: a fresh connection.
    d->service().onAppResumed();
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 2; }));
    EXPECT_TRUE(waitUntil([&] { return server.countOfType("presence_query", 0) == 2; }));
    // Periodic pings are off as well, so this single ping is the probe.
    EXPECT_EQ(server.countOfType("ping", 0), 1);
    ASSERT_TRUE(waitForState(*d, SignalingState::connected));

    // An answer within the deadline keeps the link.
    server.answerPing = true;
    d->service().onAppResumed();
    ASSERT_TRUE(waitUntil([&] { return server.countOfType("ping", 1) == 1; }));
    // Three times the probe deadline of 200 ms: a probe that ignored the pong would have opened a
    // third connection by now.
    spinFor(600ms);
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(d->service().state(), SignalingState::connected);
}

// The registration deadline is 1 h, so nothing but the second onAppResumed() can restart the
// unanswered attempt.
TEST_F(SignalingServiceScriptedTest, ResumeLeavesAFreshAttemptAloneAndRestartsAStaleOne) {
    SignalingTiming timing = quietTiming();
    timing.resumeFreshWindow = 500ms;
    auto d = desk(timing);
    d->service().connect();
    d->service().onAppResumed();  // the attempt is brand new
    ASSERT_TRUE(waitUntil([&] { return server.countOfType("register") == 1; }));
    // Gives a wrongly started second connection time to show up at the server before the count is
    // checked.
    spinFor(100ms);
    EXPECT_EQ(server.connectionCount(), 1);

    // Together with the 100 ms above, the attempt is now at least 700 ms old, past the window of
    // 500 ms.
    spinFor(600ms);
    d->service().onAppResumed();  // still no "registered" after the window
    ASSERT_TRUE(waitUntil([&] { return server.countOfType("register", 1) == 1; }));
    EXPECT_EQ(d->service().state(), SignalingState::connecting);
}

// All frames go over one connection and arrive in the order sent. "replaced" comes last and serves
// as the end mark: once the state shows it, the frames before it have been handled.
TEST_F(SignalingServiceScriptedTest, MessagesArePassedOnOrConsumed) {
    server.answerRegister = true;
    auto d = desk(quietTiming(), {QStringLiteral("123456789"), QStringLiteral("987654321")});
    d->service().connect();
    ASSERT_TRUE(waitForState(*d, SignalingState::connected));

    server.sendJson(0, Json{{"type", "pong"}});
    // This text, the JSON array and the binary frame after it are no envelopes. They must vanish
    // without a message and without ending the link.
    server.sendText(0, QStringLiteral("not json"));
    server.sendText(0, QStringLiteral("[1,2]"));
    server.sendBinary(0, QByteArray("\x01\x02", 2));
    server.sendJson(0, Json{{"type", 5}});
    server.sendJson(0, Json{{"type", "peer_offline"}, {"sessionId", "s1"}});
    server.sendJson(0, Json{{"type", "error"}, {"sessionId", "s1"}, {"error", "rate_limited"}});
    // Only the second saved desk is named. The first is missing from the answer and has to stay
    // offline.
    server.sendJson(
        0, Json{{"type", "presence_result"},
                {"statuses", {{"987654321", {{"online", true}, {"unattendedEnabled", true}}}}}});
    // The payload is JSON text inside a string, not an object. Reading "sdp" from it further down
    // works only when that text is parsed.
    server.sendJson(0, Json{{"type", "webrtc_answer"},
                            {"fromId", "987654321"},
                            {"sessionId", "s1"},
                            {"payload", "{\"sdp\":\"v=0\",\"type\":\"answer\"}"}});
    server.sendJson(0, Json{{"type", "replaced"}});
    ASSERT_TRUE(waitForState(*d, SignalingState::replaced));

    std::vector<std::string> types;
    for (const SignalingEnvelope& m : d->messages()) types.push_back(m.type);
    // Ten frames were sent and five of them passed on, after the "registered" that the server sent
    // by itself. The empty type stands for the frame whose "type" was the number 5.
    EXPECT_EQ(types, (std::vector<std::string>{"registered", "", "peer_offline", "error",
                                               "presence_result", "webrtc_answer"}));
    EXPECT_EQ(d->messages()[3].error, "rate_limited");
    EXPECT_EQ(d->messages()[5].payloadString("sdp"), "v=0");
    const QList<SavedDesk>& desks = d->settings().savedDesks();
    EXPECT_FALSE(desks[0].isOnline);
    EXPECT_TRUE(desks[1].isOnline);
    EXPECT_TRUE(desks[1].unattendedEnabled);
}

// No registration ever succeeds here, so the desk may change its identity. Conflicts 0, 1 and 2
// each lead to a new ID on the next connection; the fourth, on connection 3, ends the attempts.
TEST_F(SignalingServiceScriptedTest, FourthIdConflictInARowStops) {
    auto d = desk();
    d->service().connect();
    std::vector<std::string> ids;
    for (int conflict = 0; conflict < 4; ++conflict) {
        ASSERT_TRUE(waitUntil([&] { return server.countOfType("register", conflict) == 1; }))
            << "registration " << conflict;
        const Json registration = server.messagesOfType("register", conflict).front();
        ids.push_back(registration["deviceId"].get<std::string>());
        // The notice for a conflict is looked for once the next "register" has arrived, because by
        // then the new identity exists. The first round has no earlier conflict and so no notice.
        if (conflict > 0) {
            // Each new ID comes with one notice naming the refused and the new ID.
            const QString previous = QString::fromStdString(formatDeviceId(ids[ids.size() - 2]));
            const QString current = QString::fromStdString(formatDeviceId(ids.back()));
            EXPECT_EQ(d->service().takeNotice(), idChangedNotice(previous, current));
            EXPECT_EQ(d->service().takeNotice(), std::nullopt);
            EXPECT_NE(ids.back(), ids[ids.size() - 2]);
        }
        server.sendJson(conflict, Json{{"type", "error"}, {"error", "id_owned"}});
    }

    ASSERT_TRUE(waitForState(*d, SignalingState::disconnected));
    spinFor(300ms);
    EXPECT_EQ(server.connectionCount(), 4);  // no retry of its own
    // A new identity connects directly instead of through the back-off, and the final stop
    // schedules nothing, so no step was ever recorded.
    EXPECT_TRUE(d->backoffAttempts().empty());
    // The loop took the three notices. The fourth refusal changes no ID and must not add another.
    EXPECT_FALSE(d->service().hasNotice());
    EXPECT_EQ(d->settings().deviceId().toStdString(), ids.back());
    EXPECT_EQ(d->countOfType("error"), 0);

    // The user's reconnect starts again, with the last ID.
    d->service().reconnectNow();
    ASSERT_TRUE(waitUntil([&] { return server.countOfType("register", 4) == 1; }));
    EXPECT_EQ(server.messagesOfType("register", 4).front()["deviceId"], ids.back());
}

// A desk whose ID registered before keeps it when a server (one that lost its records, or
// gave the ID to whoever asked first) calls it another device's: it shows the conflict and
// tries again with the back-off, never taking a new identity.
TEST_F(SignalingServiceScriptedTest, RegisteredIdIsKeptThroughConflictsAndRetried) {
    auto d = desk();
    const QString id = d->settings().deviceId();
    EXPECT_FALSE(d->settings().idRegistered());
    d->service().connect();
    ASSERT_TRUE(waitUntil([&] { return server.countOfType("register", 0) == 1; }));
    // This answer marks the ID as registered in the settings. From here on "id_owned" means keep
    // the ID and retry.
    server.sendJson(0, Json{{"type", "registered"}});
    ASSERT_TRUE(waitForState(*d, SignalingState::connected));
    EXPECT_TRUE(d->settings().idRegistered());

    // Opens connection 1, which is why the loop counts from 1. It starts at once and adds no
    // back-off step, so the steps recorded later belong to the three refusals.
    d->service().reconnectNow();
    for (int conflict = 1; conflict <= 3; ++conflict) {
        ASSERT_TRUE(waitUntil([&] { return server.countOfType("register", conflict) == 1; }))
            << "attempt " << conflict;
        EXPECT_EQ(server.messagesOfType("register", conflict).front()["deviceId"],
                  id.toStdString());
        server.sendJson(conflict, Json{{"type", "error"}, {"error", "id_owned"}});
        // The text stays until the next "registered", so from the second conflict on this wait
        // passes at once. That the later refusals were handled shows in the "register" that
        // follows each of them.
        ASSERT_TRUE(waitUntil([&] { return !d->service().idConflict().isEmpty(); }));
        EXPECT_EQ(d->service().idConflict(), idConflictText(d->settings().formattedDeviceId()));
    }
    // Four registrations of the same ID (the fourth conflict would have stopped a desk that
    // renews its identity) and a growing back-off between the retries.
    ASSERT_TRUE(waitUntil([&] { return server.countOfType("register", 4) == 1; }));
    EXPECT_EQ(d->settings().deviceId(), id);
    EXPECT_FALSE(d->service().hasNotice());
    EXPECT_EQ(d->backoffAttempts(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(d->countOfType("error"), 0);

    server.sendJson(4, Json{{"type", "registered"}});
    ASSERT_TRUE(waitForState(*d, SignalingState::connected));
    EXPECT_TRUE(d->service().idConflict().isEmpty());
}

// The refusal ends the first connection but not the wait. The caller gets its answer from the
// registration of the new identity, within the one default wait of 6 s.
TEST_F(SignalingServiceScriptedTest, EnsureConnectedWaitsOutAnIdentityChange) {
    auto d = desk();
    auto answer = d->service().ensureConnected();
    ASSERT_TRUE(waitUntil([&] { return server.countOfType("register", 0) == 1; }));
    server.sendJson(0, Json{{"type", "error"}, {"error", "id_owned"}});
    ASSERT_TRUE(waitUntil([&] { return server.countOfType("register", 1) == 1; }));
    EXPECT_FALSE(answer.isReady());
    EXPECT_EQ(server.connectionCount(), 2);  // no extra attempt with the refused ID
    server.sendJson(1, Json{{"type", "registered"}});
    EXPECT_TRUE(QCoro::waitFor(answer));
}

TEST_F(SignalingServiceScriptedTest, RegistrationCarriesTheIdentity) {
    auto d = desk();
    d->service().connect();
    ASSERT_TRUE(waitUntil([&] { return server.countOfType("register") == 1; }));
    const Json registration = server.messagesOfType("register").front();
    EXPECT_EQ(registration["deviceId"], d->settings().deviceId().toStdString());
    EXPECT_EQ(registration["name"], "Test Desk");
    EXPECT_EQ(registration["platform"], "linux");
    // The JSON library compares types as well, so only a real boolean passes here, not 0 or the
    // text "false".
    EXPECT_EQ(registration["unattendedEnabled"], false);
    EXPECT_EQ(registration["secret"], d->settings().deviceSecret().toStdString());
}

// A URL of blanks counts as empty. The state is checked right after connect() without running the
// event loop, so the decision must fall inside the call.
TEST(SignalingServiceNoServerTest, EmptyUrlStaysDisconnectedWithoutRetry) {
    SignalingTiming timing = quietTiming();
    // With no server to answer, ensureConnected() runs its full wait before it gives false; only
    // `replaced` is answered at once. 100 ms replaces the default of 6 s.
    timing.ensureConnectedWait = 100ms;
    TestDeskOptions options;
    options.signalingUrl = QStringLiteral("   ");
    TestDesk d(options, timing);
    d.service().connect();
    EXPECT_EQ(d.service().state(), SignalingState::disconnected);
    EXPECT_FALSE(d.service().hasChannel());
    EXPECT_FALSE(QCoro::waitFor(d.service().ensureConnected()));
    spinFor(200ms);
    EXPECT_EQ(d.service().state(), SignalingState::disconnected);
    EXPECT_TRUE(d.backoffAttempts().empty());
    d.service().sendRaw(Json{{"type", "ping"}});  // no link: nothing happens
}

// Each attempt fails at the socket, long before the registration deadline of 1 h. Seven failures
// give the steps 0 to 5 and then 5 again, because the step stops growing there.
TEST(SignalingServiceNoServerTest, NothingListeningBacksOffStepByStep) {
    TestDeskOptions options;
    options.signalingUrl = QStringLiteral("ws://127.0.0.1:1/ws");
    TestDesk d(options, quietTiming());
    d.service().connect();
    ASSERT_TRUE(waitUntil([&] { return d.backoffAttempts().size() >= 7; }));
    EXPECT_EQ(std::vector<int>(d.backoffAttempts().begin(), d.backoffAttempts().begin() + 7),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 5}));

    // Resuming starts over at the first step.
    d.service().onAppResumed();
    // The size now is the index of the next entry, so the entry read below is the first back-off
    // recorded after resuming.
    const std::size_t before = d.backoffAttempts().size();
    ASSERT_TRUE(waitUntil([&] { return d.backoffAttempts().size() > before; }));
    EXPECT_EQ(d.backoffAttempts()[before], 0);
}

}  // namespace
}  // namespace pellora

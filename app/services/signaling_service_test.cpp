// SignalingService against the real pellora-signal binary, started on a free loopback port.

#include "services/signaling_service.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>

#include "protocol/device_id.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/test_desk.h"
#include "services/testing/wait_until.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::SignalServerProcess;
using test_support::spinFor;
using test_support::TestDesk;
using test_support::TestDeskOptions;
using test_support::waitUntil;

// The same letter gives two desks the same secret, so that they count as one owner of an ID;
// different letters make them rivals for it.
QString secretOf(char c) {
    return QString(64, QLatin1Char(c));
}

// Each test gets its own server process and its own directory, so registrations of one test cannot
// cause conflicts in another.
class SignalingServiceServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        // The one STUN address given here is what RegistersTakesIceServersAndRelays expects back
        // in the desk's ICE servers.
        _server = std::make_unique<SignalServerProcess>(
            QStringLiteral(PELLORA_SIGNAL_BINARY), _dir.path(),
            QStringList{QStringLiteral("--stun"), QStringLiteral("stun:stun.example.org:3478")});
        ASSERT_TRUE(_server->start()) << _server->log().toStdString();
    }

    QString url() const { return _server->url().toString(); }

    // A desk on this server, connected and registered.
    std::unique_ptr<TestDesk> connectedDesk(TestDeskOptions options, SignalingTiming timing = {}) {
        // Replaces whatever URL the caller's options hold, so the options of one desk can be
        // copied for another.
        options.signalingUrl = url();
        auto desk = std::make_unique<TestDesk>(std::move(options), std::move(timing));
        desk->service().connect();
        // An EXPECT because ASSERT macros work only in functions returning void. After a failure
        // the unconnected desk is still returned, and the test goes on with it.
        EXPECT_TRUE(waitUntil([&] { return desk->service().state() == SignalingState::connected; }))
            << _server->log().toStdString();
        return desk;
    }

    // Declared before the server and so destroyed after it: the directory is removed only once the
    // process object that uses it is gone.
    QTemporaryDir _dir;
    std::unique_ptr<SignalServerProcess> _server;
};

TEST_F(SignalingServiceServerTest, RegistersTakesIceServersAndRelays) {
    auto host = connectedDesk({});
    auto client = connectedDesk({});

    // "registered" is passed on, and its ICE servers are kept.
    EXPECT_EQ(host->countOfType("registered"), 1);
    ASSERT_EQ(host->service().iceServers().size(), 1u);
    EXPECT_EQ(host->service().iceServers()[0].urls,
              std::vector<std::string>{"stun:stun.example.org:3478"});
    // The desk is registered already, so the task must be complete on return, without a turn of
    // the event loop.
    auto ready = host->service().ensureConnected();
    ASSERT_TRUE(ready.isReady());
    EXPECT_TRUE(QCoro::waitFor(ready));

    // A relay addressed with the grouped form of the ID reaches the other desk, from us.
    const QString hostId = host->settings().deviceId();
    const QString grouped = QString::fromStdString(formatDeviceId(hostId.toStdString()));
    // The target goes in with its grouping characters. Delivery shows that sendRelay() brings it
    // to the plain form under which the host registered.
    client->service().sendRelay(QStringLiteral("ab12"), grouped, QStringLiteral("connect_request"),
                                nlohmann::ordered_json{{"hasPassword", false}});
    ASSERT_TRUE(waitUntil([&] { return host->countOfType("connect_request") == 1; }));
    // The wait above guarantees one such message, so the search cannot come back empty-handed.
    const auto request = std::find_if(host->messages().begin(), host->messages().end(),
                                      [](const auto& m) { return m.type == "connect_request"; });
    EXPECT_EQ(request->fromId, client->settings().deviceId().toStdString());
    EXPECT_EQ(request->sessionId, "ab12");
    ASSERT_TRUE(request->payload.has_value());
    EXPECT_EQ((*request->payload)["hasPassword"], false);
    EXPECT_EQ(host->service().state(), SignalingState::connected);
}

// 450 saved desks at no more than 200 per query make three messages: 200, 200 and 50.
TEST_F(SignalingServiceServerTest, PresenceOfSavedDesksGoesOutInChunksOf200) {
    auto online = connectedDesk({});
    QStringList saved;
    for (int i = 0; i < 450; ++i) saved.append(QString::number(200000000 + i));
    // Index 300 lies in the second chunk (200 to 399), so the one online desk also checks that
    // answers after the first are applied.
    saved[300] = online->settings().deviceId();

    SignalingTiming timing;
    timing.presenceInterval = 1h;  // only the round that follows registration
    TestDeskOptions options;
    options.savedDeskIds = saved;
    auto desk = connectedDesk(options, timing);

    ASSERT_TRUE(waitUntil([&] { return desk->countOfType("presence_result") == 3; }));
    std::vector<std::size_t> sizes;
    QStringList answeredIds;
    for (const SignalingEnvelope& m : desk->messages()) {
        if (m.type != "presence_result") continue;
        ASSERT_TRUE(m.statuses.has_value());
        sizes.push_back(m.statuses->size());
        for (const auto& [id, status] : m.statuses->items()) {
            answeredIds.append(QString::fromStdString(id));
        }
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
    // Compares order as well as content. Answers arrive in the order of the queries and
    // ordered_json keeps the order of keys, so a lost, repeated or misplaced ID would show.
    EXPECT_EQ(answeredIds, saved);

    // The answers were applied to the address book.
    const QList<SavedDesk>& desks = desk->settings().savedDesks();
    ASSERT_EQ(desks.size(), 450);
    for (int i = 0; i < desks.size(); ++i) {
        EXPECT_EQ(desks[i].isOnline, i == 300) << "desk " << i;
    }
}

TEST_F(SignalingServiceServerTest, ReplacedStopsUntilReconnectNow) {
    SignalingTiming timing;
    // With pings and queries every 100 ms, a timer left running after "replaced" would fire about
    // five times in the 500 ms of waiting below.
    timing.pingInterval = 100ms;
    timing.presenceInterval = 100ms;
    TestDeskOptions first;
    first.deviceSecret = secretOf('a');
    // Without a saved desk there would be no presence query to send, and its silence would show
    // nothing.
    first.savedDeskIds = {QStringLiteral("300000001")};
    auto older = connectedDesk(first, timing);

    // The copy keeps the secret, and the next line takes over the ID that the older desk
    // registered. Same ID and same secret make the server replace the older connection instead of
    // answering "id_owned".
    TestDeskOptions same = first;
    same.deviceId = older->settings().deviceId();
    auto newer = connectedDesk(same, timing);

    ASSERT_TRUE(waitUntil([&] { return older->service().state() == SignalingState::replaced; }));
    EXPECT_FALSE(older->service().hasChannel());
    EXPECT_EQ(older->countOfType("replaced"), 0);
    auto answer = older->service().ensureConnected();
    ASSERT_TRUE(answer.isReady());  // no wait at all
    EXPECT_FALSE(QCoro::waitFor(answer));

    // The older desk stays quiet: had it pinged, queried or re-registered, the server would
    // have dropped it again or taken the ID back from the newer desk.
    spinFor(500ms);
    EXPECT_EQ(older->service().state(), SignalingState::replaced);
    EXPECT_EQ(newer->service().state(), SignalingState::connected);
    // Being replaced is not a lost link: no retry may be scheduled, or the two desks would keep
    // taking the ID from each other.
    EXPECT_TRUE(older->backoffAttempts().empty());

    older->service().reconnectNow();
    EXPECT_EQ(older->service().state(), SignalingState::connecting);
    ASSERT_TRUE(waitUntil([&] { return older->service().state() == SignalingState::connected; }));
    // The roles are now swapped: the server keeps one connection per ID, so the return of the
    // older desk replaces the newer one.
    ASSERT_TRUE(waitUntil([&] { return newer->service().state() == SignalingState::replaced; }));
}

TEST_F(SignalingServiceServerTest, OwnedIdIsReplacedByANewIdentityWithANotice) {
    TestDeskOptions owner;
    owner.deviceSecret = secretOf('a');
    auto first = connectedDesk(owner);
    const QString ownedId = first->settings().deviceId();
    const QString ownedGrouped = first->settings().formattedDeviceId();

    // The same ID with another secret is what the server refuses. This ID never registered from
    // this desk's settings, so the desk may give it up.
    TestDeskOptions intruder;
    intruder.deviceId = ownedId;
    intruder.deviceSecret = secretOf('b');
    // Returns only when the desk is connected, which here means after the refusal, the new
    // identity and the second registration.
    auto second = connectedDesk(intruder);

    const QString newId = second->settings().deviceId();
    EXPECT_NE(newId, ownedId);
    EXPECT_TRUE(isValidDeviceId(newId.toStdString()));
    EXPECT_NE(second->settings().deviceSecret(), secretOf('b'));
    // The full wording is spelled out here instead of calling idChangedNotice(), so a change of
    // the text itself is noticed too.
    EXPECT_EQ(second->service().takeNotice(),
              QStringLiteral("Your Pellora ID ") + ownedGrouped +
                  QStringLiteral(" is registered to another device, so this device got a new "
                                 "ID: ") +
                  second->settings().formattedDeviceId() + QStringLiteral("."));
    EXPECT_EQ(second->service().takeNotice(), std::nullopt);  // shown once
    EXPECT_EQ(second->countOfType("error"), 0);               // not passed on
    EXPECT_EQ(first->service().state(), SignalingState::connected);
}

TEST_F(SignalingServiceServerTest, ServerRestartIsSurvivedWithBackOff) {
    auto desk = connectedDesk({});
    // Read before the kill, because the desk keeps the URL it was given: the server has to come
    // back on the same port to be found again.
    const quint16 port = _server->port();
    const QString id = desk->settings().deviceId();

    _server->kill();
    ASSERT_TRUE(waitUntil([&] { return desk->service().state() != SignalingState::connected; }));
    // While the server is away every attempt fails and backs off a step further.
    ASSERT_TRUE(waitUntil([&] { return desk->backoffAttempts().size() >= 4; }));
    // Attempts go on while the test runs and the list may grow, so only the first four steps are
    // copied and compared.
    const std::vector<int> whileDown(desk->backoffAttempts().begin(),
                                     desk->backoffAttempts().begin() + 4);
    EXPECT_EQ(whileDown, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_NE(std::find(desk->states().begin(), desk->states().end(), SignalingState::disconnected),
              desk->states().end());

    ASSERT_TRUE(_server->start(port)) << _server->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return desk->service().state() == SignalingState::connected; }));
    EXPECT_EQ(desk->settings().deviceId(), id);
    // One from the first connection and one from after the restart; the failed attempts in between
    // deliver none.
    EXPECT_EQ(desk->countOfType("registered"), 2);

    // Registration reset the back-off: the next outage starts at the first step again.
    const std::size_t before = desk->backoffAttempts().size();
    _server->kill();
    ASSERT_TRUE(waitUntil([&] { return desk->backoffAttempts().size() > before; }));
    // Without the reset on registration the steps would carry on from the first outage, at 4 or 5.
    EXPECT_EQ(desk->backoffAttempts()[before], 0);
}

}  // namespace
}  // namespace pellora

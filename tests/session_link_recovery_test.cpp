// A running session whose peer link is cut (every packet between the peers' addresses dropped)
// and restored: the client's restarts and their schedule, the seamless reconnect and the host
// that lets its lost client back, the host's wait for a vanished client, the probe after a
// resume and a change of this machine's addresses. Time constants are scaled down per test.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <chrono>
#include <cstdio>

#include "protocol/input_protocol.h"
#include "protocol/random_hex.h"
#include "protocol/signaling_messages.h"
#include "services/session_texts.h"
#include "services/signaling_service.h"
#include "session_loopback_fixture.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::Desk;
using test_support::runTask;
using test_support::spinFor;
using test_support::waitUntil;
using webrtc::testing::runProgram;
using webrtc::testing::setTestLinkDropped;

// Every status text a desk showed, in order, without repeats.
struct StatusLog {
    explicit StatusLog(Desk& desk) {
        WebRtcSessionManager* session = desk.manager.get();
        QObject::connect(session, &WebRtcSessionManager::changed, session, [this, session] {
            const QString status = session->statusTextOrEmpty();
            if (texts.isEmpty() || texts.back() != status) texts << status;
            sawPendingRequest = sawPendingRequest || session->hasPendingRequest();
        });
    }
    bool saw(const QString& text) const { return texts.contains(text); }
    QStringList texts;
    bool sawPendingRequest = false;
};

// A time constant of these tests, stretched like every wait when the whole run is slower (the
// sanitizer run), so that a slow machine does not read as a silent link.
std::chrono::milliseconds scaled(std::chrono::milliseconds value) {
    return value * test_support::waitScale();
}

// The link's thresholds in milliseconds instead of seconds; each test sets what it looks at.
SessionTiming scaledTiming() {
    SessionTiming timing = test_support::loopbackSessionTiming();
    timing.linkSilence = scaled(400ms);
    timing.linkFailed = scaled(1'500ms);
    timing.iceRestartDelay = scaled(600ms);
    timing.iceRestartInterval = scaled(1'500ms);
    timing.hostLinkLostTimeout = scaled(60s);
    return timing;
}

class SessionLinkRecoveryTest : public test_support::SessionLoopbackFixture {
  protected:
    void TearDown() override {
        setTestLinkDropped(false);
        SessionLoopbackFixture::TearDown();
    }

    // Video frames and a control-channel round trip flow again after a restored link.
    static ::testing::AssertionResult flowsAgain(Desk& client) {
        const std::uint64_t frames = client.frames();
        if (!waitUntil([&] { return client.frames() > frames + 3; }, 15s)) {
            return ::testing::AssertionFailure() << "no new video frames";
        }
        const int pongs = client->pongCount();
        runTask(client->sendControlMessage(InputProtocol::encodePing()));
        if (!waitUntil([&] { return client->pongCount() > pongs; }, 10s)) {
            return ::testing::AssertionFailure() << "no pong on the control channel";
        }
        return ::testing::AssertionSuccess();
    }

    // Two desks, the client asking the host, whose user accepts.
    std::pair<Desk&, Desk&> connectAttended(SessionTiming hostTiming, SessionTiming clientTiming) {
        Desk& host = makeDesk(hostTiming);
        Desk& client = makeDesk(clientTiming);
        host.acceptRequestsAutomatically();
        runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
        return {host, client};
    }
    std::pair<Desk&, Desk&> connectAttended(SessionTiming timing) {
        return connectAttended(timing, timing);
    }

    static bool restored(Desk& client, Desk& host) {
        return client.connected() && host.connected() && client->linkUp() && host->linkUp() &&
               client->statusText() == session_text::kConnected;
    }
};

TEST_F(SessionLinkRecoveryTest, ABriefSilenceComesBackWithoutARestart) {
    SessionTiming timing = scaledTiming();
    timing.iceRestartDelay = scaled(4s);
    timing.linkFailed = scaled(10s);
    auto [host, client] = connectAttended(timing);
    ASSERT_TRUE(reachVideo(client, host));
    StatusLog status(client);
    const int offers = host.received("webrtc_offer");

    ASSERT_TRUE(setTestLinkDropped(true));
    ASSERT_TRUE(waitUntil([&] { return !client->linkUp(); }, 5s));
    EXPECT_EQ(client->statusText(), session_text::kInterrupted);
    spinFor(500ms);
    ASSERT_TRUE(setTestLinkDropped(false));

    ASSERT_TRUE(waitUntil([&] { return restored(client, host); }, 10s))
        << status.texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(flowsAgain(client));
    spinFor(timing.iceRestartDelay);
    EXPECT_EQ(host.received("webrtc_offer"), offers) << "a restart was sent";
    EXPECT_EQ(client->statusText(), session_text::kConnected);
}

TEST_F(SessionLinkRecoveryTest, AFailedLinkRestartsAtOnceAndALongCutIsRestored) {
    SessionTiming timing = scaledTiming();
    timing.iceRestartDelay = scaled(60s);  // only the failure may start the restarts
    timing.iceRestartInterval = scaled(2s);
    auto [host, client] = connectAttended(timing);
    ASSERT_TRUE(reachVideo(client, host));
    StatusLog status(client);
    const int offers = host.received("webrtc_offer");

    ASSERT_TRUE(setTestLinkDropped(true));
    ASSERT_TRUE(waitUntil([&] { return host.received("webrtc_offer") > offers; }, 8s));
    EXPECT_TRUE(status.saw(session_text::reconnectingAttempt(1, 6)))
        << status.texts.join(QStringLiteral(" | ")).toStdString();
    // The cut lasts through several restarts; the session stays.
    ASSERT_TRUE(waitUntil([&] { return host.received("webrtc_offer") >= offers + 2; }, 10s));
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(host.connected());
    ASSERT_TRUE(setTestLinkDropped(false));

    ASSERT_TRUE(waitUntil([&] { return restored(client, host); }, 15s))
        << status.texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(flowsAgain(client));
    EXPECT_FALSE(client->lastError().has_value());
}

TEST_F(SessionLinkRecoveryTest, WhileSignalingIsDownTheRestartWaitsForIt) {
    SessionTiming timing = scaledTiming();
    auto [host, client] = connectAttended(timing);
    ASSERT_TRUE(reachVideo(client, host));
    StatusLog status(client);

    ASSERT_TRUE(setTestLinkDropped(true));
    server->kill();
    ASSERT_TRUE(
        waitUntil([&] { return client->statusText() == session_text::kWaitingForNetwork; }, 10s))
        << status.texts.join(QStringLiteral(" | ")).toStdString();
    const int offers = host.received("webrtc_offer");
    spinFor(timing.iceRestartInterval);
    EXPECT_EQ(host.received("webrtc_offer"), offers);

    // The restart goes out once the client is registered again (the cut still on, so only a
    // restart can bring the link back).
    ASSERT_TRUE(server->start(server->port())) << server->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return host.received("webrtc_offer") > offers; }, 20s))
        << status.texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(client.registered());
    ASSERT_TRUE(setTestLinkDropped(false));
    ASSERT_TRUE(waitUntil([&] { return restored(client, host); }, 15s))
        << status.texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(flowsAgain(client));
}

TEST_F(SessionLinkRecoveryTest, WithoutRecoverySixRestartsThenTheSessionEnds) {
    SessionTiming timing = scaledTiming();
    timing.iceRestartInterval = scaled(500ms);
    timing.linkFailed = scaled(800ms);
    Desk& host = makeDesk(timing);
    Desk& client = makeDesk(timing);
    host.acceptRequestsAutomatically();
    // A host that gives no resume ticket (as one from before tickets): with no password
    // either, nothing is left to reconnect with.
    host->setResumeTicketsOffered(false);
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(reachVideo(client, host));
    StatusLog status(client);
    const int offers = host.received("webrtc_offer");

    ASSERT_TRUE(setTestLinkDropped(true));
    ASSERT_TRUE(waitUntil([&] { return client.idle() && !client->isEnding(); }, 20s))
        << status.texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(client->lastError(), session_text::kLinkNotRestored);
    EXPECT_EQ(host.received("webrtc_offer"), offers + 6);
    for (int attempt = 1; attempt <= 6; ++attempt) {
        EXPECT_TRUE(status.saw(session_text::reconnectingAttempt(attempt, 6))) << attempt;
    }
    // No new request was made.
    EXPECT_EQ(host.received("connect_request"), 1);
    EXPECT_TRUE(waitUntil([&] { return host.idle(); }, 10s));
}

TEST_F(SessionLinkRecoveryTest, AnUnattendedClientReplacesItsLostSessionOnTheWaitingHost) {
    SessionTiming timing = scaledTiming();
    timing.linkFailed = scaled(800ms);
    timing.iceRestartInterval = scaled(800ms);
    Desk& host = makeDesk(timing);
    Desk& client = makeDesk(timing);
    enableUnattended(host, QStringLiteral("correct horse"));
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id(),
                                  QStringLiteral("correct horse")));
    ASSERT_TRUE(reachVideo(client, host));
    StatusLog status(client);
    client->toggleMuteAudio();
    ASSERT_TRUE(waitUntil([&] { return host->hostAudioMuted(); }, 5s));
    const QString lostSession = client->sessionIdText();
    const int shows = static_cast<int>(fakeHost->log.count(QStringLiteral("showCursor")));

    ASSERT_TRUE(setTestLinkDropped(true));
    // After two restarts in vain the client asks the same desk for a new session.
    ASSERT_TRUE(waitUntil([&] { return host.received("connect_request") == 2; }, 15s))
        << status.texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(status.saw(session_text::kRestoringSession));
    EXPECT_TRUE(status.saw(session_text::reconnectingAttempt(2, 6)));
    ASSERT_TRUE(setTestLinkDropped(false));

    ASSERT_TRUE(waitUntil([&] { return restored(client, host); }, 20s))
        << status.texts.join(QStringLiteral(" | ")).toStdString() << " / "
        << client->lastErrorOrEmpty().toStdString();
    EXPECT_NE(client->sessionIdText(), lostSession);
    EXPECT_EQ(host->sessionIdText(), client->sessionIdText());
    EXPECT_TRUE(flowsAgain(client));
    // The old session was left, not ended: no "session_end", and the host's pointer was not
    // shown in between.
    EXPECT_EQ(host.received("session_end"), 0);
    EXPECT_EQ(fakeHost->log.count(QStringLiteral("showCursor")), shows);
    // The user's mute holds across the reconnect made for them.
    EXPECT_TRUE(client->audioMuted());
}

TEST_F(SessionLinkRecoveryTest, AnAttendedClientComesBackWithItsTicketWithoutAsking) {
    SessionTiming timing = scaledTiming();
    timing.linkFailed = scaled(800ms);
    timing.iceRestartInterval = scaled(800ms);
    Desk& host = makeDesk(timing);
    Desk& client = makeDesk(timing);
    bool autoAccept = true;
    WebRtcSessionManager* hostSession = host.manager.get();
    QObject::connect(hostSession, &WebRtcSessionManager::changed, hostSession, [&] {
        if (autoAccept && hostSession->pendingRequest()) hostSession->acceptPendingRequest();
    });
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(reachVideo(client, host));
    spinFor(300ms);  // the ticket follows the control channel's opening
    autoAccept = false;
    StatusLog hostStatus(host);
    StatusLog status(client);

    ASSERT_TRUE(setTestLinkDropped(true));
    ASSERT_TRUE(waitUntil([&] { return host.received("connect_request") == 2; }, 15s))
        << status.texts.join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(setTestLinkDropped(false));
    ASSERT_TRUE(waitUntil([&] { return restored(client, host); }, 20s))
        << status.texts.join(QStringLiteral(" | ")).toStdString() << " / "
        << client->lastErrorOrEmpty().toStdString();
    EXPECT_FALSE(hostStatus.sawPendingRequest) << "the host's user was asked again";
    EXPECT_TRUE(flowsAgain(client));

    // The link is lost again, and a request comes from the same desk with a ticket that is
    // not this session's (a wrong one, or the one already used): the host's user decides.
    spinFor(300ms);
    ASSERT_TRUE(setTestLinkDropped(true));
    ASSERT_TRUE(waitUntil([&] { return !host->linkUp(); }, 5s));
    nlohmann::ordered_json payload = connectRequestPayload(false, "balanced", false);
    payload[std::string(kResumeTicketField)] = generateRandomHex(32);
    client.desk->service().sendRelay(QString::fromStdString(generateRandomHex(16)), host.id(),
                                     QStringLiteral("connect_request"), payload);
    EXPECT_TRUE(waitUntil([&] { return host->hasPendingRequest(); }, 10s))
        << hostStatus.texts.join(QStringLiteral(" | ")).toStdString();
    runTask(host->endSession());
}

TEST_F(SessionLinkRecoveryTest, TheHostEndsAfterItsWaitWithHeldKeysReleasedAtTheLoss) {
    SessionTiming hostTiming = scaledTiming();
    hostTiming.hostLinkLostTimeout = scaled(3s);
    SessionTiming clientTiming = scaledTiming();
    // The client stays quiet: its restarts could not get through anyway.
    clientTiming.iceRestartDelay = scaled(60s);
    clientTiming.linkFailed = scaled(60s);
    auto [host, client] = connectAttended(hostTiming, clientTiming);
    ASSERT_TRUE(reachVideo(client, host));
    const int hidden = fakeHost->systemHideCount;
    ASSERT_TRUE(waitUntil(
        [&] {
            return client->sendReliableInputMessage(InputProtocol::encodeKeyEvent(
                "shiftleft", 0x700E1, std::nullopt, true, false, false, false, false));
        },
        5s));
    const auto held = [&] { return fakeHost->log.filter(QStringLiteral(" down ")).size(); };
    ASSERT_TRUE(waitUntil([&] { return held() > 0; }, 5s))
        << fakeHost->log.join(QStringLiteral(" | ")).toStdString();
    const auto released = [&] { return fakeHost->log.filter(QStringLiteral(" up ")).size(); };
    const auto releasedBefore = released();

    ASSERT_TRUE(setTestLinkDropped(true));
    ASSERT_TRUE(waitUntil([&] { return !host->linkUp(); }, 5s));
    EXPECT_TRUE(waitUntil([&] { return released() > releasedBefore; }, 2s))
        << "the held key was not released at the loss: "
        << fakeHost->log.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(host.connected());
    EXPECT_EQ(host->statusText(), session_text::kInterrupted);

    ASSERT_TRUE(waitUntil([&] { return host.idle() && !host->isEnding(); }, 10s));
    EXPECT_EQ(host->lastError(), session_text::kClientLinkLost);
    EXPECT_EQ(fakeHost->systemHideCount, hidden - 1);  // the pointer is shown again
    // The client hears of it over signaling.
    EXPECT_TRUE(waitUntil([&] { return client.idle(); }, 10s));
}

TEST_F(SessionLinkRecoveryTest, AResumeWithAFrozenLinkRestartsIce) {
    SessionTiming timing = scaledTiming();
    timing.linkSilence = scaled(30s);  // nothing notices the cut but the probe
    timing.linkFailed = scaled(60s);
    timing.resumeProbeWindow = scaled(600ms);
    timing.iceRestartInterval = scaled(3s);
    auto [host, client] = connectAttended(timing);
    ASSERT_TRUE(reachVideo(client, host));
    ASSERT_TRUE(waitUntil([&] { return client->statsKbps() > 0; }, 10s));
    StatusLog status(client);
    const int offers = host.received("webrtc_offer");

    ASSERT_TRUE(setTestLinkDropped(true));
    spinFor(300ms);
    client->onAppResumed();
    client->onAppResumed();  // a second call right after is one resume
    ASSERT_TRUE(waitUntil([&] { return host.received("webrtc_offer") > offers; }, 5s))
        << status.texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(status.saw(session_text::reconnectingAttempt(1, 6)));
    spinFor(200ms);
    EXPECT_EQ(host.received("webrtc_offer"), offers + 1);
    ASSERT_TRUE(setTestLinkDropped(false));
    // The host's agent has the new credentials; the link comes back with the next restart.
    ASSERT_TRUE(waitUntil([&] { return restored(client, host); }, 15s))
        << status.texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(flowsAgain(client));
}

TEST_F(SessionLinkRecoveryTest, AChangeOfTheClientsAddressesRestoresTheLinkAtOnce) {
    auto [host, client] = connectAttended(scaledTiming());
    ASSERT_TRUE(reachVideo(client, host));
    spinFor(300ms);  // the resume ticket follows the control channel's opening
    const int offers = host.received("webrtc_offer");

    // A new address: the link is checked again at once (a restart on the same connection).
    ASSERT_EQ(runProgram({"ip", "addr", "add", "10.88.0.7/24", "dev", "pel1"}), 0);
    const bool restarted = waitUntil([&] { return host.received("webrtc_offer") > offers; }, 5s);
    runProgram({"ip", "addr", "del", "10.88.0.7/24", "dev", "pel1"});
    ASSERT_TRUE(restarted) << "no restart after an address came";
    ASSERT_TRUE(waitUntil([&] { return restored(client, host); }, 10s));
    EXPECT_TRUE(flowsAgain(client));

    // An address replaced: a fresh session to the same desk, which the host lets in with the
    // ticket although its side of the link still looked up.
    const QString before = client->sessionIdText();
    QElapsedTimer replaced;
    replaced.start();
    ASSERT_EQ(runProgram({"ip", "addr", "add", "10.88.0.3/24", "dev", "pel1"}), 0);
    ASSERT_EQ(runProgram({"ip", "addr", "del", "10.88.0.2/24", "dev", "pel1"}), 0);
    const bool renewed =
        waitUntil([&] { return client->sessionIdText() != before && restored(client, host); }, 20s);
    const qint64 ms = replaced.elapsed();
    runProgram({"ip", "addr", "add", "10.88.0.2/24", "dev", "pel1"});
    runProgram({"ip", "addr", "del", "10.88.0.3/24", "dev", "pel1"});
    ASSERT_TRUE(renewed) << client->statusTextOrEmpty().toStdString() << " / "
                         << client->lastErrorOrEmpty().toStdString();
    EXPECT_EQ(host->sessionIdText(), client->sessionIdText());
    EXPECT_TRUE(flowsAgain(client));
    std::printf("address replaced: connected again after %lld ms\n", static_cast<long long>(ms));
}

}  // namespace
}  // namespace pellora

// Whole sessions between two WebRtcSessionManagers in one process: each desk has its own
// settings store and SignalingService registered with a real pellora-signal, the peers are
// real webrtcbin connections over the test's private veth pair, and the host captures an Xvfb
// screen and talks to the fake host-bridge platform.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/app_settings.h"
#include "core/testing/run_task.h"
#include "host_bridge/host_bridge_plugin.h"
#include "host_bridge/method_channel.h"
#include "host_bridge/platform/fake/fake_platform.h"
#include "protocol/signaling_messages.h"
#include "services/file_transfer_service.h"
#include "services/session_texts.h"
#include "services/testing/session_test_desk.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/test_desk.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"
#include "session_loopback_fixture.h"
#include "webrtc/peer_connection.h"
#include "webrtc/test_support/test_environment.h"
#include "webrtc/test_support/x_test_screen.h"
#include "webrtc/video_renderer.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::Desk;
using test_support::kLinkLimit;
using test_support::runTask;
using test_support::SignalServerProcess;
using test_support::spinFor;
using test_support::TestDesk;
using test_support::TestDeskOptions;
using test_support::waitUntil;

class SessionLoopbackTest : public test_support::SessionLoopbackFixture {
  protected:
    // Milliseconds from connectToDesk to the client's first decoded frame.
    double timeToFirstFrame(Desk& client, Desk& host, std::optional<QString> password) {
        // The renderer outlives sessions: count this session's frames only.
        const std::uint64_t before = client.frames();
        QElapsedTimer timer;
        timer.start();
        runTask(client->connectToDesk(QStringLiteral("Office"), host.id(), std::move(password)));
        const bool ok = waitUntil([&] { return client.frames() > before; }, kLinkLimit);
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        EXPECT_TRUE(ok) << client->lastErrorOrEmpty().toStdString();
        runTask(client->endSession());
        EXPECT_TRUE(waitUntil([&] { return host.idle() && !host->isEnding(); }));
        return ms;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- Connected sessions ----------------------------------------------------------------------

TEST_F(SessionLoopbackTest, AttendedSessionConnectsShowsVideoAndClientEndsIt) {
    Desk& host = makeDesk();
    Desk& client = makeDesk();
    host.acceptRequestsAutomatically();
    const int hiddenBefore = fakeHost->systemHideCount;

    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(reachVideo(client, host));
    for (Desk* desk : {&client, &host}) {
        EXPECT_EQ(desk->manager->statusText(), session_text::kConnected);
        EXPECT_TRUE(desk->manager->linkUp());
        EXPECT_TRUE(desk->manager->connectedAt().has_value());
        EXPECT_FALSE(desk->manager->lastError().has_value());
    }
    EXPECT_EQ(client->role(), SessionRole::client);
    EXPECT_EQ(host->role(), SessionRole::host);
    // The host hid its pointer from the picture (the client did not ask for it).
    EXPECT_EQ(fakeHost->systemHideCount, hiddenBefore + 1);
    // Statistics: the client sees the picture's size and a bit rate.
    ASSERT_TRUE(
        waitUntil([&] { return client->statsFrameWidth() > 0 && client->statsKbps() > 0; }, 10s));
    EXPECT_EQ(client->statsFrameWidth(), 1280);
    EXPECT_EQ(client->statsFrameHeight(), 720);
    // The four channels are open on the client; input goes out on them.
    EXPECT_TRUE(
        waitUntil([&] { return client->sendReliableInputMessage(R"({"t":"tt","x":"a"})"); }));
    EXPECT_TRUE(client->sendInputMessage(R"({"t":"mm","x":0.5,"y":0.5})"));
    EXPECT_TRUE(runTask(client->sendControlMessage(R"({"t":"ping"})")));
    ASSERT_TRUE(waitUntil([&] { return client->pongCount() == 1; }));

    runTask(client->endSession());
    EXPECT_TRUE(client.idle());
    EXPECT_FALSE(client->linkUp());
    EXPECT_EQ(client->peerConnection(), nullptr);
    EXPECT_FALSE(client->sendInputMessage(R"({"t":"mm","x":0.5,"y":0.5})"));
    EXPECT_FALSE(runTask(client->sendControlMessage(R"({"t":"ping"})")));
    ASSERT_TRUE(waitUntil([&] { return host.idle() && !host->isEnding(); }));
    EXPECT_EQ(host->statusText(), session_text::kRemotePeerDisconnected);
    EXPECT_FALSE(host->lastError().has_value());
    EXPECT_EQ(fakeHost->systemHideCount, hiddenBefore);  // the pointer is back
    spinFor(300ms);
    EXPECT_EQ(host.received("session_end"), 1);
    EXPECT_EQ(client.received("session_end"), 0);
}

TEST_F(SessionLoopbackTest, AResolutionRequestMadeBeforeTheLinkIsUpReachesTheHost) {
    // A tap on the resolution button as the picture appears: the request must not be lost
    // to a control channel that is not open yet.
    fakeHost->modes[1] = {{10, 1920, 1080, 1920, 1080, 60, true},
                          {11, 1280, 720, 1280, 720, 60, true}};
    fakeHost->currentModes[1] = fakeHost->modes[1][0];
    Desk& host = makeDesk();
    Desk& client = makeDesk();
    host.acceptRequestsAutomatically();

    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    runTask(client->sendResolutionAdaptRequest(true, 720, 1280));
    ASSERT_TRUE(reachVideo(client, host));
    EXPECT_TRUE(
        waitUntil([&] { return fakeHost->log.contains(QStringLiteral("setMode 1 1280x720")); }));

    runTask(client->endSession());
    ASSERT_TRUE(waitUntil([&] { return host.idle() && !host->isEnding(); }));
    EXPECT_EQ(fakeHost->currentModes[1].width, 1920);  // put back at the end
    fakeHost->modes.clear();
    fakeHost->currentModes.clear();
}

TEST_F(SessionLoopbackTest, UnattendedSessionWithTheRightPasswordConnects) {
    Desk& host = makeDesk();
    Desk& client = makeDesk();
    enableUnattended(host, QStringLiteral("correct horse"));

    runTask(client->connectToDesk(QStringLiteral("Office"), host.id(),
                                  QStringLiteral("correct horse")));
    ASSERT_TRUE(reachVideo(client, host));
    EXPECT_FALSE(client->awaitingPassword());
    EXPECT_EQ(client.received("auth_challenge"), 1);
    EXPECT_EQ(client->statusText(), session_text::kConnected);
    EXPECT_EQ(host->statusText(), session_text::kConnected);
}

TEST_F(SessionLoopbackTest, FilesTravelOverTheSessionControlChannel) {
    Desk& host = makeDesk();
    Desk& client = makeDesk();
    host.acceptRequestsAutomatically();
    FileTransferService* receiver = host.transfers.get();
    QObject::connect(receiver, &FileTransferService::changed, receiver, [receiver] {
        for (const FileOffer& offer : receiver->pendingOffers()) {
            QCoro::Task<> accepting = receiver->acceptOffer(offer.id);
        }
    });
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(reachVideo(client, host));

    // Large enough to fill the control channel past its 1 MiB limit.
    QByteArray content(3 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(8);
    generator.fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);
    const FileTransferItem sent =
        runTask(client->sendFileBytes(QStringLiteral("desk.bin"), content));
    EXPECT_EQ(sent.status, TransferStatus::completed) << sent.reason.toStdString();
    ASSERT_TRUE(waitUntil([&] {
        const auto items = receiver->transfers();
        return !items.isEmpty() && items.front().status != TransferStatus::active;
    }));
    const FileTransferItem received = receiver->transfers().front();
    EXPECT_EQ(received.status, TransferStatus::completed) << received.reason.toStdString();

    // The session's end clears the transfer lists on both sides.
    runTask(client->endSession());
    EXPECT_TRUE(client.transfers->transfers().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return host.idle(); }));
    EXPECT_TRUE(receiver->transfers().isEmpty());
}

TEST_F(SessionLoopbackTest, TwoEndSessionsAtOnceOnAConnectedHostRunOneTearDown) {
    Desk& host = makeDesk();
    Desk& client = makeDesk();
    host.acceptRequestsAutomatically();
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(reachVideo(client, host));

    QCoro::Task<> first = host->endSession();
    QCoro::Task<> second = host->endSession({.notifyPeer = true, .keepError = true});
    runTask(std::move(second));
    runTask(std::move(first));
    EXPECT_TRUE(host.idle());
    EXPECT_FALSE(host->isEnding());
    EXPECT_EQ(host->peerConnection(), nullptr);

    ASSERT_TRUE(waitUntil([&] { return client.idle(); }));
    EXPECT_EQ(client->lastError(), QStringLiteral("Remote desk ended the session"));
    spinFor(300ms);
    EXPECT_EQ(client.received("session_end"), 1);

    // The host takes the next request once the tear-down is over.
    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(reachVideo(client, host));
}

TEST_F(SessionLoopbackTest, AnswerForAnEarlierAttemptIsIgnored) {
    Desk& client = makeDesk();
    Desk& host = makeDesk();  // played by hand: its manager never sees the requests
    host.manager.reset();
    const auto sessionOf = [&](int request) {
        int seen = 0;
        for (const SignalingEnvelope& m : host.desk->messages()) {
            if (m.type == "connect_request" && ++seen == request) {
                return QString::fromStdString(*m.sessionId);
            }
        }
        return QString();
    };
    const auto accepted = sessionAcceptedPayload(kLocalPlatform);

    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(waitUntil([&] { return host.received("connect_request") == 1; }));
    const QString first = sessionOf(1);
    host.desk->service().sendRelay(first, client.id(), QStringLiteral("session_accepted"),
                                   accepted);
    ASSERT_TRUE(waitUntil([&] { return host.received("webrtc_offer") == 1; }));

    runTask(client->connectToDesk(QStringLiteral("Office"), host.id()));
    ASSERT_TRUE(waitUntil([&] { return host.received("connect_request") == 2; }));
    const QString second = sessionOf(2);
    host.desk->service().sendRelay(second, client.id(), QStringLiteral("session_accepted"),
                                   accepted);
    ASSERT_TRUE(waitUntil([&] { return host.received("webrtc_offer") == 2; }));

    // An answer that cannot be applied: ignored for the old attempt, fatal for the current.
    const auto broken = webRtcAnswerPayload("v=0\r\nnot an answer\r\n");
    host.desk->service().sendRelay(first, client.id(), QStringLiteral("webrtc_answer"), broken);
    host.desk->service().sendRelay(first, client.id(), QStringLiteral("session_end"));
    spinFor(500ms);
    EXPECT_EQ(client->phase(), SessionPhase::negotiating);
    EXPECT_EQ(client->sessionId(), second);
    EXPECT_FALSE(client->lastError().has_value());

    host.desk->service().sendRelay(second, client.id(), QStringLiteral("webrtc_answer"), broken);
    ASSERT_TRUE(waitUntil([&] { return client.idle(); }));
    ASSERT_TRUE(client->lastError().has_value());
    EXPECT_TRUE(client->lastError()->startsWith(QStringLiteral("Failed to apply remote answer: ")))
        << client->lastError()->toStdString();
}

// Prints the time from connectToDesk to the first decoded frame (median of 10 runs) for an
// attended session accepted at once and for an unattended one with the PBKDF2 proof.
TEST_F(SessionLoopbackTest, TimeToFirstFrameFigures) {
    Desk& host = makeDesk();
    Desk& client = makeDesk();
    host.acceptRequestsAutomatically();
    std::vector<double> attended;
    for (int i = 0; i < 10; ++i) attended.push_back(timeToFirstFrame(client, host, std::nullopt));

    enableUnattended(host, QStringLiteral("correct horse"));
    std::vector<double> unattended;
    for (int i = 0; i < 10; ++i) {
        unattended.push_back(timeToFirstFrame(client, host, QStringLiteral("correct horse")));
    }
    std::printf(
        "connectToDesk to first decoded frame, median of 10: attended %.0f ms, "
        "unattended (PBKDF2) %.0f ms\n",
        median(attended), median(unattended));
}

}  // namespace
}  // namespace pellora

// A session between whole programs on two networks, the host's and the client's, joined by a
// veth pair, that lives through what networks do to a laptop: every packet of the client's
// dropped for 15 s, then the client's address replaced. Each time the client's window must
// show the host's screen changing again and a pointer move must reach the host.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <cstdio>

#include "e2e_fixture.h"
#include "host_bridge/test_support/x_event_probe.h"
#include "services/testing/wait_until.h"
#include "split_network.h"
#include "x_screen.h"

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;

// The outage itself: long enough that the link is given up for lost, not a blip.
constexpr auto kCut = 15s;
// How long a recovery may take before the test calls it lost (it ends as soon as it is back):
// the client's whole restart schedule, 4 s and six restarts 6 s apart, and some more.
constexpr auto kRecoveryLimit = 45s;

class LinkRecoveryTest : public E2eTest {
  protected:
    void SetUp() override {
        QString whyNot;
        _network = SplitNetwork::create(&whyNot);
        if (!_network) GTEST_SKIP() << whyNot.toStdString();
        E2eTest::SetUp();
        if (HasFatalFailure()) return;
        _client->setNetworkNamespace(_network->clientNamespace());
        ASSERT_TRUE(_network->forwardToLoopback(_server->port()))
            << _network->error().toStdString();
    }

    std::unique_ptr<test_support::XvfbServer> startClientScreen() override {
        QString error;
        auto screen = SplitNetwork::startClientScreen(1280, 800, &error);
        if (!screen) ADD_FAILURE() << error.toStdString();
        return screen;
    }

    void TearDown() override {
        // Where each side's session stood when it went wrong, beside the programs' logs.
        if (HasFailure()) {
            for (DeskProcess* desk : {_host.get(), _client.get()}) {
                if (!desk) continue;
                std::fprintf(stderr, "---- %s session state\n%s\n", qPrintable(desk->name()),
                             QJsonDocument(desk->state(QStringLiteral("session")))
                                 .toJson(QJsonDocument::Indented)
                                 .constData());
            }
        }
        E2eTest::TearDown();
        _network.reset();
    }

    // The signaling server as the client reaches it, over the veth pair.
    QString clientUrl() const {
        return QStringLiteral("ws://%1:%2/ws").arg(_network->hostAddress()).arg(_server->port());
    }

    QImage hostScreen() const {
        return grabScreen(_hostScreen->displayName(), QRect(0, 0, kHostWidth, kHostHeight));
    }

    QString clientStatus() {
        return _client->state(QStringLiteral("session"))
            .value(QStringLiteral("statusText"))
            .toString();
    }

    std::unique_ptr<SplitNetwork> _network;
};

TEST_F(LinkRecoveryTest, TheSessionComesBackAfterA15SecondCutAndAfterANewClientAddress) {
    connectClientToHost(_server->url().toString(), clientUrl());
    if (HasFatalFailure()) return;
    test::XEventProbe cover(_hostScreen->displayName());
    ASSERT_TRUE(cover.ready());
    int turn = 0;
    ASSERT_TRUE(paintQuarters(_hostScreen->displayName(), cover.window(), turn));
    expectClientShows(hostScreen());
    ASSERT_TRUE(_client->focusWindow());
    expectPointerMoveReachesHost({0.30, 0.60});
    if (HasFailure()) return;

    {
        SCOPED_TRACE("every packet of the client's dropped for 15 s");
        ASSERT_TRUE(_network->cut()) << _network->error().toStdString();
        ASSERT_TRUE(paintQuarters(_hostScreen->displayName(), cover.window(), ++turn));
        test_support::spinFor(kCut);
        // Nothing got through: otherwise the rest would prove nothing.
        QString report;
        EXPECT_FALSE(clientShows(hostScreen(), &report))
            << "the new picture reached the client through the cut: " << report.toStdString();
        const QString statusInTheCut = clientStatus();
        ASSERT_TRUE(_network->restore()) << _network->error().toStdString();
        expectClientShows(hostScreen(), kRecoveryLimit);
        expectPointerMoveReachesHost({0.85, 0.15}, kRecoveryLimit);
        EXPECT_TRUE(_client->waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                          QStringLiteral("connected"), 1s))
            << "status in the cut: " << statusInTheCut.toStdString();
    }
    if (HasFailure()) return;
    {
        SCOPED_TRACE("the client's address replaced");
        const QString before = _network->clientAddress();
        ASSERT_TRUE(_network->replaceClientAddress()) << _network->error().toStdString();
        ASSERT_NE(_network->clientAddress(), before);
        ASSERT_TRUE(paintQuarters(_hostScreen->displayName(), cover.window(), ++turn));
        expectClientShows(hostScreen(), kRecoveryLimit);
        expectPointerMoveReachesHost({0.50, 0.50}, kRecoveryLimit);
        EXPECT_TRUE(_client->waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                          QStringLiteral("connected"), 1s));
    }
}

}  // namespace
}  // namespace pellora::e2e

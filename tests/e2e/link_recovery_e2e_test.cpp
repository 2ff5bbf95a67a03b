// A session between whole programs on two networks, the host's and the client's, joined by a
// veth pair, that lives through what networks do to a laptop: every packet of the client's
// dropped for 15 s, then the client's address replaced. Each time the client's window must
// show the host's screen changing again and a pointer move must reach the host.

#include <gtest/gtest.h>

#include <cstdio>

#include "e2e_fixture.h"
#include "host_bridge/test_support/x_event_probe.h"
#include "services/testing/wait_until.h"
#include "split_network_test.h"
#include "x_screen.h"

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;

// The outage itself: long enough that the link is given up for lost, not a blip.
constexpr auto kCut = 15s;
// How long a recovery may take before the test calls it lost (it ends as soon as it is back):
// the client's whole restart schedule, 4 s and six restarts 6 s apart, and some more.
constexpr auto kRecoveryLimit = 45s;

class LinkRecoveryTest : public SplitNetworkTest {
  protected:
    QImage hostScreen() const {
        return grabScreen(_hostScreen->displayName(), QRect(0, 0, kHostWidth, kHostHeight));
    }

    QString clientStatus() {
        return _client->state(QStringLiteral("session"))
            .value(QStringLiteral("statusText"))
            .toString();
    }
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

// The client's picture of a host screen that does not change while it is watched: painted
// before the client starts and left alone, it must still reach the client's window, with
// every Qt Quick renderer the client can draw with, and again after a monitor switch.

#include <gtest/gtest.h>

#include <thread>

#include "e2e_fixture.h"
#include "host_bridge/test_support/x_event_probe.h"
#include "services/testing/wait_until.h"
#include "webrtc/test_support/x_test_screen.h"
#include "x_screen.h"

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;

class StillPictureTest : public E2eTest {
  protected:
    // Starts the host, covers its screen with four still coloured quarters and lets it rest
    // before the client connects.
    void connectToStillHost() {
        startHost(_server->url().toString());
        if (HasFatalFailure()) return;
        _cover = std::make_unique<test::XEventProbe>(_hostScreen->displayName());
        ASSERT_TRUE(_cover->ready());
        ASSERT_TRUE(paintQuarters(_hostScreen->displayName(), _cover->window()));
        std::this_thread::sleep_for(1500ms);  // past the capture's trailing frames
        startClient(_server->url().toString(),
                    {QStringLiteral("--connect"), _hostId, QStringLiteral("--password-stdin")},
                    kHostPassword.toUtf8() + '\n');
        if (HasFatalFailure()) return;
        ASSERT_TRUE(_client->waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                          QStringLiteral("connected"), 30s));
    }

    QImage hostScreen(const QRect& area = QRect(0, 0, kHostWidth, kHostHeight)) {
        return grabScreen(_hostScreen->displayName(), area);
    }

    std::unique_ptr<test::XEventProbe> _cover;
};

TEST_F(StillPictureTest, AStillScreenShowsOnTheClient) {
    connectToStillHost();
    if (HasFatalFailure()) return;
    expectClientShows(hostScreen());
}

TEST_F(StillPictureTest, AStillScreenShowsUnderTheSoftwareRenderer) {
    _client->setEnvironment(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    connectToStillHost();
    if (HasFatalFailure()) return;
    expectClientShows(hostScreen());
}

TEST_F(StillPictureTest, AStillScreenShowsAfterAMonitorSwitch) {
    // Two monitors side by side: the left one shows the red and blue quarters, the right one
    // the green and yellow ones.
    const int half = kHostWidth / 2;
    auto monitors = webrtc::testing::XTestScreen::open(_hostScreen->displayName().toStdString());
    ASSERT_TRUE(monitors && monitors->splitIntoTwoMonitors(half, kHostWidth, kHostHeight));
    connectToStillHost();
    if (HasFatalFailure()) return;
    expectClientShows(hostScreen(QRect(0, 0, half, kHostHeight)));

    ASSERT_TRUE(_client->chooseFromMenu(QStringLiteral("monitorPicker"), QStringLiteral("right")));
    expectClientShows(hostScreen(QRect(half, 0, half, kHostHeight)));
}

}  // namespace
}  // namespace pellora::e2e

// The session screen's resolution button between whole programs: the client's window asks the
// host to switch its display to a mode shaped like the window, the host's X server changes
// mode, and ending the session puts the host's mode back.

#include <gtest/gtest.h>

#include <QJsonObject>

#include "e2e_fixture.h"
#include "protocol/mobile_resolution.h"
#include "screen_modes.h"
#include "services/testing/wait_until.h"

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;
using test_support::waitUntil;

TEST_F(E2eTest, ResolutionButtonSwitchesTheHostsDisplayAndEndingTheSessionRestoresIt) {
    // The client window is made 820 × 480 logical pixels at ratio 1: the host is asked for
    // 1025 × 600, brought to multiples of 8 (a mode must fit in the host's Xvfb screen, which
    // offers only its own size; the test adds this one).
    const MobileResolution target = computeMobileTargetResolution(1.0, 480, 820);
    ASSERT_EQ(target, (MobileResolution{600, 1024}));
    ScreenModes modes(_hostScreen->displayName(), {QSize(target.width, target.height)});
    const QSize sizeBefore = modes.currentSize();
    ASSERT_EQ(sizeBefore, QSize(kHostWidth, kHostHeight));

    connectClientToHost(_server->url().toString());
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_client->resizeWindow(820, 480));

    // The resolution button is a touch screen's: it shows once the screen is in touch use,
    // which switching the touch mode also means.
    EXPECT_TRUE(_client->item(QStringLiteral("adaptButton")).isEmpty());
    // The toolbar settles once the first statistics are in: a click before may miss.
    ASSERT_TRUE(_client->chooseFromMenu(QStringLiteral("touchModeButton"),
                                        QStringLiteral("adaptButton"), 3s));
    EXPECT_TRUE(waitUntil([&] { return modes.currentSize() == QSize(1024, 600); }, 15s))
        << "the host's screen is " << modes.currentSize().width() << "x"
        << modes.currentSize().height();

    ASSERT_TRUE(_client->clickItem(QStringLiteral("endButton")));
    EXPECT_TRUE(waitUntil([&] { return modes.currentSize() == sizeBefore; }, 15s))
        << "the host's screen is " << modes.currentSize().width() << "x"
        << modes.currentSize().height();
}

}  // namespace
}  // namespace pellora::e2e

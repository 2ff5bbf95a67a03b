// Faults in the middle of a session between whole programs: the signaling server going away
// and coming back (the session lives on the peer link, which does not need it), and the client
// killed outright (the host must not keep its keys pressed, ends at its link-lost time-out,
// puts its display back and takes the next session).

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <csignal>

#include "e2e_fixture.h"
#include "host_bridge/test_support/x_event_probe.h"
#include "protocol/mobile_resolution.h"
#include "screen_modes.h"
#include "services/testing/wait_until.h"
#include "x_screen.h"

// Last: X's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;
using test_support::waitUntil;

QString sessionPhase(DeskProcess& desk) {
    return desk.state(QStringLiteral("session")).value(QStringLiteral("phase")).toString();
}

// The keycodes that `display`'s X server has down; empty also when it cannot be opened.
QList<int> keysDown(const QString& display) {
    QList<int> down;
    Display* x = XOpenDisplay(display.toLocal8Bit().constData());
    if (!x) return down;
    char keys[32] = {};
    XQueryKeymap(x, keys);
    XCloseDisplay(x);
    for (int code = 0; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8))) down.append(code);
    }
    return down;
}

class SessionFaultTest : public E2eTest {
  protected:
    QImage hostScreen() const {
        return grabScreen(_hostScreen->displayName(), QRect(0, 0, kHostWidth, kHostHeight));
    }

    // A new picture on the host's cover reaches the client's window and a pointer move over
    // the client's window reaches the host.
    void expectPictureAndInputFlow(test::XEventProbe& cover, int turn, const QPointF& pointer) {
        ASSERT_TRUE(paintQuarters(_hostScreen->displayName(), cover.window(), turn));
        expectClientShows(hostScreen());
        ASSERT_TRUE(_client->focusWindow());
        expectPointerMoveReachesHost(pointer);
    }
};

TEST_F(SessionFaultTest, TheSessionGoesOnWhileTheServerRestartsAndANewOneWorksAfterwards) {
    const QString url = _server->url().toString();
    connectClientToHost(url);
    if (HasFatalFailure()) return;
    test::XEventProbe cover(_hostScreen->displayName());
    ASSERT_TRUE(cover.ready());
    expectPictureAndInputFlow(cover, 0, {0.30, 0.60});
    if (HasFailure()) return;

    const quint16 port = _server->port();
    _server->kill();
    ASSERT_TRUE(_host->waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                                    QStringLiteral("disconnected"), 10s));
    ASSERT_TRUE(_client->waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                                      QStringLiteral("disconnected"), 10s));
    {
        SCOPED_TRACE("while the server is away");
        expectPictureAndInputFlow(cover, 1, {0.85, 0.15});
        EXPECT_EQ(sessionPhase(*_host), QStringLiteral("connected"));
        EXPECT_EQ(sessionPhase(*_client), QStringLiteral("connected"));
    }

    ASSERT_TRUE(_server->start(port)) << _server->log().toStdString();
    EXPECT_TRUE(_host->waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                                    QStringLiteral("connected"), 30s));
    EXPECT_TRUE(_client->waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                                      QStringLiteral("connected"), 30s));
    {
        SCOPED_TRACE("both registered again");
        expectPictureAndInputFlow(cover, 2, {0.50, 0.50});
        EXPECT_EQ(sessionPhase(*_host), QStringLiteral("connected"));
        EXPECT_EQ(sessionPhase(*_client), QStringLiteral("connected"));
    }
    if (HasFailure()) return;

    ASSERT_TRUE(_client->clickItem(QStringLiteral("endButton")));
    expectBothIdle();
    connectFromDashboard();
}

// How long the host waits for a vanished client in this test (the program's own wait is two
// minutes); long enough that a release of the held keys at once is told apart from the end.
constexpr int kHostLinkLostMs = 8'000;

TEST_F(SessionFaultTest, AClientKilledMidSessionLeavesTheHostWithNoKeyDownItsModeBackAndReady) {
    _host->setEnvironment(QStringLiteral("PELLORA_TEST_HOST_LINK_LOST_MS"),
                          QString::number(kHostLinkLostMs));
    // The client's window at 820 × 480 asks for 1024 × 600 (see the resolution test).
    const MobileResolution target = computeMobileTargetResolution(1.0, 480, 820);
    ScreenModes modes(_hostScreen->displayName(), {QSize(target.width, target.height)});
    const QSize sizeBefore = modes.currentSize();
    const QString url = _server->url().toString();
    connectClientToHost(url);
    if (HasFatalFailure()) return;

    // The client switches the host's display to its window's shape.
    ASSERT_TRUE(_client->resizeWindow(820, 480));
    ASSERT_TRUE(_client->chooseFromMenu(QStringLiteral("touchModeButton"),
                                        QStringLiteral("adaptButton"), 3s));
    ASSERT_TRUE(waitUntil([&] { return modes.currentSize() == QSize(1024, 600); }, 15s));

    // Keys held down in the client's window are down on the host's X server (over a cover
    // that takes them, not the host program's own window).
    test::XEventProbe cover(_hostScreen->displayName());
    ASSERT_TRUE(cover.ready());
    // The focus can still be settling after the window's resize and the adapt click; keys
    // pressed before it lands go nowhere, so they are released and pressed again.
    bool held = false;
    for (int attempt = 0; attempt < 3 && !held; ++attempt) {
        ASSERT_TRUE(_client->focusWindow());
        ASSERT_TRUE(_client->xdotool(
            {QStringLiteral("keydown"), QStringLiteral("shift"), QStringLiteral("a")}));
        held = waitUntil([&] { return !keysDown(_hostScreen->displayName()).isEmpty(); }, 5s);
        if (!held) {
            ASSERT_TRUE(_client->xdotool(
                {QStringLiteral("keyup"), QStringLiteral("a"), QStringLiteral("shift")}));
        }
    }
    ASSERT_TRUE(held) << "no key down on the host";

    QElapsedTimer sinceKill;
    sinceKill.start();
    ASSERT_TRUE(_client->sendSignal(SIGKILL));
    ASSERT_TRUE(_client->waitForEnd(5s));
    // Released as soon as the link falls silent, well before the host gives up on it.
    EXPECT_TRUE(waitUntil([&] { return keysDown(_hostScreen->displayName()).isEmpty(); },
                          std::chrono::milliseconds(kHostLinkLostMs - 1'000)))
        << keysDown(_hostScreen->displayName()).size() << " keys still down on the host";
    EXPECT_LT(sinceKill.elapsed(), kHostLinkLostMs);
    EXPECT_EQ(sessionPhase(*_host), QStringLiteral("connected"))
        << "the host gave up on its client before its time-out";

    EXPECT_TRUE(_host->waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                    QStringLiteral("idle"), 20s));
    EXPECT_GE(sinceKill.elapsed(), kHostLinkLostMs);
    EXPECT_TRUE(waitUntil([&] { return modes.currentSize() == sizeBefore; }, 5s))
        << "the host's screen is " << modes.currentSize().width() << "x"
        << modes.currentSize().height();
    EXPECT_TRUE(keysDown(_hostScreen->displayName()).isEmpty());

    // A client started anew (over what the killed one left behind) gets the next session.
    startClient(url, {QStringLiteral("--connect"), _hostId, QStringLiteral("--password-stdin")},
                kHostPassword.toUtf8() + '\n');
    if (HasFatalFailure()) return;
    waitForSession();
}

}  // namespace
}  // namespace pellora::e2e

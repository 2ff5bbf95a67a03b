// The session screen's connected layers in the real window on the offscreen platform, failing
// on any QML warning or error: the bars menu and the "Hide Upper Bar" button, the hidden
// toolbar with its unhide pill, and the reconnect banner once the host is gone. The desks are
// whole applications on the real pellora-signal; the host captures a private Xvfb.
// With PELLORA_SCREENSHOT_DIR set, each step also saves the window as a PNG there.

#include <gtest/gtest.h>

#include <QQuickWindow>
#include <memory>

#include "core/app_settings.h"
#include "core/testing/run_task.h"
#include "features/shell/app_services.h"
#include "features/shell/root_controller.h"
#include "features/shell/shell_controller.h"
#include "features/shell/testing/qml_window_test.h"
#include "services/session_texts.h"
#include "services/signaling_service.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::spinFor;
using test_support::waitUntil;

class SessionScreenQmlTest : public test_support::QmlWindowTest {
  protected:
    static bool shown(QObject* item) { return item && item->property("visible").toBool(); }
};

TEST_F(SessionScreenQmlTest, ConnectedLayersLoadWithoutWarnings) {
    auto app = start(QStringLiteral("app"));
    auto peer = start(QStringLiteral("peer"));
    ShellController shell;
    QQuickWindow* window = open(shell, *app);
    ASSERT_NE(window, nullptr) << problems.join(QLatin1Char('\n')).toStdString();

    WebRtcSessionManager& manager = app->sessionManager();
    runTask(manager.connectToDesk(QStringLiteral("Office PC"), peer->settings().deviceId()));
    ASSERT_TRUE(shell.root()->showSession());
    ASSERT_TRUE(waitUntil([&] { return peer->sessionManager().hasPendingRequest(); }));
    runTask(peer->sessionManager().acceptIncomingRequest(*peer->sessionManager().pendingRequest()));
    ASSERT_TRUE(waitUntil([&] { return manager.phase() == SessionPhase::connected; }, 20s))
        << manager.statusTextOrEmpty().toStdString();
    QObject* toolbar = find("sessionToolbar");
    ASSERT_TRUE(waitUntil([&] { return shown(find("barsButton")); }));
    EXPECT_TRUE(shown(find("hideTopBarButton")));
    EXPECT_FALSE(shown(find("unhideTopPill")));
    EXPECT_FALSE(shown(find("reconnectBanner")));
    render(window, QStringLiteral("31-session-connected"));

    QObject* barsMenu = find("barsMenu");
    ASSERT_NE(barsMenu, nullptr);
    QMetaObject::invokeMethod(barsMenu, "open");
    render(window, QStringLiteral("32-session-bars-menu"));
    QMetaObject::invokeMethod(barsMenu, "close");

    QMetaObject::invokeMethod(find("hideTopBarButton"), "clicked");
    ASSERT_TRUE(waitUntil([&] { return !manager.showTopBar(); }));
    EXPECT_FALSE(shown(toolbar));
    EXPECT_TRUE(shown(find("unhideTopPill")));
    render(window, QStringLiteral("33-session-bar-hidden"));

    // The host goes silently; the resume probe hears nothing and the banner appears.
    peer.reset();
    spinFor(300ms);  // past the resume debounce
    manager.onAppResumed();
    ASSERT_TRUE(waitUntil([&] { return !manager.linkUp(); }));
    EXPECT_TRUE(shown(find("reconnectBanner")));
    render(window, QStringLiteral("34-session-reconnect-hidden-bar"));

    QMetaObject::invokeMethod(find("unhideTopPill"), "clicked");
    ASSERT_TRUE(waitUntil([&] { return manager.showTopBar(); }));
    EXPECT_TRUE(shown(toolbar));
    EXPECT_FALSE(shown(find("unhideTopPill")));
    render(window, QStringLiteral("35-session-reconnect"));

    // "Reconnect" asks the vanished desk again: it is offline, and the dashboard returns.
    QMetaObject::invokeMethod(find("reconnectButton"), "clicked");
    ASSERT_TRUE(waitUntil([&] { return !shell.root()->showSession(); }, 15s))
        << manager.statusTextOrEmpty().toStdString();
    EXPECT_EQ(manager.lastErrorOrEmpty(), session_text::kTargetOffline);
    render(window, QStringLiteral("36-dashboard-after-reconnect"));
    engine.reset();  // the views go before the controllers and services they show
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace pellora

// The real session screen (offscreen window, connected to a whole host application on the
// real pellora-signal) driven as a user would: touch sequences and pinches through the window
// system, Ctrl+= and input-method text, and what reaches the host checked at the host's
// bridge (its mouse, scroll, key and typed-text calls). Also the narrow window's overflow
// menu and the touch layout. With PELLORA_SCREENSHOT_DIR set, each step is saved as a PNG.

#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QNativeGestureEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

#include "core/app_settings.h"
#include "core/testing/run_task.h"
#include "features/session/screen/session_screen_controller.h"
#include "features/shell/app_services.h"
#include "features/shell/root_controller.h"
#include "features/shell/shell_controller.h"
#include "features/shell/testing/qml_window_test.h"
#include "protocol/input_protocol.h"
#include "services/signaling_service.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::spinFor;
using test_support::waitUntil;

class SessionScreenTouchQmlTest : public test_support::QmlWindowTest {
  protected:
    static bool shown(QObject* item) { return item && item->property("visible").toBool(); }

    // Connects the window's client to a host and waits for the session screen.
    void connect() {
        app = start(QStringLiteral("app"));
        peer = start(QStringLiteral("peer"));
        window = open(shell, *app);
        ASSERT_NE(window, nullptr) << problems.join(QLatin1Char('\n')).toStdString();
        WebRtcSessionManager& manager = app->sessionManager();
        runTask(manager.connectToDesk(QStringLiteral("Office PC"), peer->settings().deviceId()));
        ASSERT_TRUE(waitUntil([&] { return peer->sessionManager().hasPendingRequest(); }));
        runTask(
            peer->sessionManager().acceptIncomingRequest(*peer->sessionManager().pendingRequest()));
        ASSERT_TRUE(waitUntil([&] { return manager.phase() == SessionPhase::connected; }, 20s))
            << manager.statusTextOrEmpty().toStdString();
        screen = qobject_cast<SessionScreenController*>(
            find("sessionScreen")->property("controller").value<QObject*>());
        ASSERT_NE(screen, nullptr);
        area = qobject_cast<QQuickItem*>(find("remoteInputArea"));
        ASSERT_NE(area, nullptr);
        ASSERT_TRUE(waitUntil([&] { return area->isVisible() && area->height() > 100; }));
        // Input reaches the host once both desks have their input channel open, a moment after
        // the session counts as connected (longer on a slow machine): scrolls of nothing until
        // one arrives.
        const std::string nothing = InputProtocol::encodeMouseScroll(0, 0);
        ASSERT_TRUE(waitUntil([&] {
            manager.sendInputMessage(nothing);
            return bridge.count(QStringLiteral("mouseScroll")) > 0;
        }));
    }

    // A point of the input area in window coordinates.
    QPoint at(double x, double y) const { return area->mapToScene({x, y}).toPoint(); }
    QPoint centre() const { return at(area->width() / 2, area->height() / 2); }

    // The host's bridge calls of `method` since the last clear, once they stop arriving.
    std::vector<test_support::BridgeRecorder::Call> hostCalls(const char* method, int atLeast) {
        const QString name = QString::fromLatin1(method);
        waitUntil([&] { return bridge.count(name) >= atLeast; }, 5s);
        spinFor(150ms);
        return bridge.callsOf(name);
    }

    ShellController shell;
    std::unique_ptr<AppServices> app;
    std::unique_ptr<AppServices> peer;
    QQuickWindow* window = nullptr;
    SessionScreenController* screen = nullptr;
    QQuickItem* area = nullptr;
    // One for the whole run: Qt keeps what it learns of a device for as long as it lives.
    static QPointingDevice* touchDevice() {
        static QPointingDevice* device = QTest::createTouchDevice();
        return device;
    }
    QPointingDevice* touchscreen = touchDevice();
};

TEST_F(SessionScreenTouchQmlTest, TouchGesturesPinchAndZoomKeysReachTheHostAsTheyShould) {
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_FALSE(screen->touchLayout());
    const int downsBefore = bridge.count(QStringLiteral("mouseDown"));

    // A tap in trackpad mode clicks at the cursor (the picture's centre), left button. A tap
    // is judged by how long the finger stayed, so the release follows the press with no turn
    // of the event loop between them: one turn can outlast the tap's limit on a slow machine
    // (the sanitizer build decoding the picture).
    QTest::touchEvent(window, touchscreen).press(0, at(100, 100), window).commit(false);
    QTest::touchEvent(window, touchscreen).release(0, at(100, 100), window).commit(false);
    auto downs = hostCalls("mouseDown", downsBefore + 1);
    ASSERT_EQ(int(downs.size()), downsBefore + 1);
    EXPECT_EQ(downs.back().arguments.value(QStringLiteral("button")).toInt(), 0);
    EXPECT_NEAR(downs.back().arguments.value(QStringLiteral("x")).toDouble(), 0.5, 1e-6);
    EXPECT_EQ(bridge.count(QStringLiteral("mouseUp")), int(downs.size()));
    // The first touch switched the screen to the touch layout.
    EXPECT_TRUE(screen->touchUsed());
    ASSERT_TRUE(waitUntil([&] { return shown(find("bottomBar")); }));
    EXPECT_TRUE(shown(find("touchCursor")));
    EXPECT_TRUE(shown(find("adaptButton")) || shown(find("overflowButton")));
    render(window, QStringLiteral("41-touch-layout"));

    // A quick still two-finger touch is a right click (released at once, as above).
    QTest::touchEvent(window, touchscreen)
        .press(0, at(200, 200), window)
        .press(1, at(300, 200), window)
        .commit(false);
    QTest::touchEvent(window, touchscreen)
        .release(0, at(200, 200), window)
        .release(1, at(300, 200), window)
        .commit(false);
    downs = hostCalls("mouseDown", downsBefore + 2);
    ASSERT_EQ(int(downs.size()), downsBefore + 2);
    EXPECT_EQ(downs.back().arguments.value(QStringLiteral("button")).toInt(), 1);

    // Two fingers sliding down scroll up on the host (positive dy), in several steps.
    const int scrollsBefore = bridge.count(QStringLiteral("mouseScroll"));
    QTest::touchEvent(window, touchscreen)
        .press(0, at(200, 100), window)
        .press(1, at(300, 100), window);
    for (int y = 104; y <= 160; y += 4)
        QTest::touchEvent(window, touchscreen)
            .move(0, at(200, y), window)
            .move(1, at(300, y), window);
    QTest::touchEvent(window, touchscreen)
        .release(0, at(200, 160), window)
        .release(1, at(300, 160), window);
    const auto scrolls = hostCalls("mouseScroll", scrollsBefore + 1);
    ASSERT_GT(int(scrolls.size()), scrollsBefore);
    double total = 0;
    for (size_t i = scrollsBefore; i < scrolls.size(); ++i)
        total += scrolls[i].arguments.value(QStringLiteral("dy")).toDouble();
    EXPECT_GT(total, 60.0);  // 60 px of fingers, less the first 10, doubled
    EXPECT_EQ(int(bridge.callsOf(QStringLiteral("mouseDown")).size()), downsBefore + 2);

    // Spreading two fingers zooms the local view and sends nothing to the host.
    const int movesBefore = bridge.count(QStringLiteral("mouseDown"));
    QTest::touchEvent(window, touchscreen)
        .press(0, at(400, 300), window)
        .press(1, at(500, 300), window);
    for (int d = 10; d <= 150; d += 10)
        QTest::touchEvent(window, touchscreen)
            .move(0, at(400 - d, 300), window)
            .move(1, at(500 + d, 300), window);
    QTest::touchEvent(window, touchscreen)
        .release(0, at(250, 300), window)
        .release(1, at(650, 300), window);
    ASSERT_TRUE(waitUntil([&] { return screen->zoom() > 2.0; }));
    EXPECT_LE(screen->zoom(), 4.0);
    EXPECT_EQ(bridge.count(QStringLiteral("mouseDown")), movesBefore);
    // The content stays inside the viewport whatever the pan.
    EXPECT_LE(screen->panX(), 0.0);
    EXPECT_GE(screen->panX(), area->width() * (1 - screen->zoom()) - 1e-6);
    render(window, QStringLiteral("42-touch-zoomed"));

    // "1x" puts the picture back to fit.
    QMetaObject::invokeMethod(screen, "chipCommand", Q_ARG(QString, QStringLiteral("zoom_1x")));
    EXPECT_EQ(screen->zoom(), 1.0);

    // A touchpad's pinch gesture zooms about the pointer.
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                              QPointF(300, 200), area->mapToScene({300, 200}),
                              area->mapToGlobal(QPointF(300, 200)), 0.5, QPointF(), 1);
    QCoreApplication::sendEvent(area, &pinch);
    EXPECT_DOUBLE_EQ(screen->zoom(), 1.5);

    // Ctrl+= / Ctrl+- / Ctrl+0 are the window's; the host hears no key of them.
    const int keysBefore = bridge.count(QStringLiteral("keyEvent"));
    area->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(screen->zoom(), 1.5 * 1.25);
    QTest::keyClick(window, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(screen->zoom(), 1.5);
    QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(screen->zoom(), 1.0);
    spinFor(300ms);
    const auto keys = bridge.callsOf(QStringLiteral("keyEvent"));
    for (size_t i = keysBefore; i < keys.size(); ++i) {
        const QString key = keys[i].arguments.value(QStringLiteral("key")).toString();
        EXPECT_NE(key, QStringLiteral("equal"));
        EXPECT_NE(key, QStringLiteral("minus"));
        EXPECT_NE(key, QStringLiteral("0"));
    }
    // Ctrl+S still goes to the remote desk.
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    const auto afterS = hostCalls("keyEvent", keysBefore + 1);
    bool sentS = false;
    for (size_t i = keysBefore; i < afterS.size(); ++i)
        sentS = sentS || afterS[i].arguments.value(QStringLiteral("key")).toString() == u"s";
    EXPECT_TRUE(sentS);

    engine.reset();
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

// A click on the bars' buttons or a menu of theirs leaves the keyboard with the remote desk.
TEST_F(SessionScreenTouchQmlTest, KeysStillReachTheHostAfterTheBarsAreUsed) {
    ASSERT_NO_FATAL_FAILURE(connect());
    area->forceActiveFocus();
    auto clickOn = [&](const char* name) {
        auto* item = qobject_cast<QQuickItem*>(find(name));
        ASSERT_NE(item, nullptr) << name;
        QTest::mouseClick(window, Qt::LeftButton, {},
                          item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
        spinFor(100ms);
    };
    auto typedReachesHost = [&] {
        const int before = bridge.count(QStringLiteral("keyEvent"));
        QTest::keyClick(window, Qt::Key_K);

        return int(hostCalls("keyEvent", before + 1).size()) > before;
    };
    ASSERT_NO_FATAL_FAILURE(clickOn("muteButton"));
    EXPECT_TRUE(typedReachesHost()) << "after the mute button";
    ASSERT_NO_FATAL_FAILURE(clickOn("keysButton"));
    ASSERT_TRUE(waitUntil([&] { return shown(find("keysMenu")); }));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !shown(find("keysMenu")); }));
    EXPECT_TRUE(typedReachesHost()) << "after the keys menu";

    engine.reset();
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST_F(SessionScreenTouchQmlTest, InputMethodTextArrivesOnceAsTypedText) {
    ASSERT_NO_FATAL_FAILURE(connect());
    area->forceActiveFocus();
    const int typedBefore = bridge.count(QStringLiteral("typeText"));
    struct Case {
        QString preedit;
        QString commit;
    };
    const Case cases[] = {
        {QStringLiteral("nihao"), QStringLiteral("\u4F60\u597D")},   // 你好
        {QStringLiteral("\u304B"), QStringLiteral("\u304B\u306A")},  // かな
        {QStringLiteral("\u1100"), QStringLiteral("\uD55C\uAE00")},  // 한글
        {QString(), QStringLiteral("\U0001F600")},                   // 😀 (two units)
    };
    int expected = typedBefore;
    for (const Case& c : cases) {
        if (!c.preedit.isEmpty()) {
            // Composing shows the text over the view and sends nothing.
            QInputMethodEvent composing(c.preedit, {});
            QCoreApplication::sendEvent(area, &composing);
            EXPECT_EQ(screen->preeditText(), c.preedit);
            spinFor(100ms);
            EXPECT_EQ(bridge.count(QStringLiteral("typeText")), expected);
        }
        QInputMethodEvent committed;
        committed.setCommitString(c.commit);
        QCoreApplication::sendEvent(area, &committed);
        EXPECT_TRUE(screen->preeditText().isEmpty());
        ++expected;
        const auto typed = hostCalls("typeText", expected);
        ASSERT_EQ(int(typed.size()), expected) << c.commit.toStdString();
        EXPECT_EQ(typed.back().arguments.value(QStringLiteral("text")).toString(), c.commit);
    }
    render(window, QStringLiteral("43-ime-committed"));

    // The live keyboard's hidden field: an on-screen keyboard's edit is sent once, and the
    // field is back at its sentinel.
    QMetaObject::invokeMethod(screen, "toggleIme");
    auto* field = qobject_cast<QQuickItem*>(find("imeField"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
    QInputMethodEvent viaField;
    viaField.setCommitString(QStringLiteral("\u00E9t\u00E9"));
    QCoreApplication::sendEvent(field, &viaField);
    const auto typed = hostCalls("typeText", expected + 1);
    ASSERT_EQ(int(typed.size()), expected + 1);
    EXPECT_EQ(typed.back().arguments.value(QStringLiteral("text")).toString(), u"\u00E9t\u00E9");
    EXPECT_EQ(field->property("text").toString(), screen->imeSentinel());

    engine.reset();
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST_F(SessionScreenTouchQmlTest, NarrowWindowKeepsEveryControlInReach) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const char* tools[] = {"qualityButton", "touchModeButton", "cursorButton",   "clipboardButton",
                           "keysButton",    "keyboardButton",  "transferButton", "muteButton"};
    for (const int width : {1120, 1000, 800, 560, 400}) {
        window->resize(width, 780);
        spinFor(100ms);
        int inRow = 0;
        for (const char* name : tools) inRow += shown(find(name)) ? 1 : 0;
        const bool overflow = shown(find("overflowButton"));
        // Every control is in the row or, when some are not, the overflow menu is there.
        EXPECT_TRUE(inRow == int(std::size(tools)) || overflow) << width;
        EXPECT_TRUE(shown(find("endButton"))) << width;
        EXPECT_TRUE(shown(find("barsButton"))) << width;
        // The statistics line is whole somewhere: in the row or on its own line.
        EXPECT_TRUE(shown(find("statsLine")) || shown(find("statsLineBelow"))) << width;
        auto* end = qobject_cast<QQuickItem*>(find("endButton"));
        EXPECT_LE(end->mapToScene({end->width(), 0}).x(), width) << width;
        render(window, QStringLiteral("44-toolbar-%1").arg(width));
    }
    // At 400 px the touch layout shows the bottom bar without a touch.
    EXPECT_TRUE(screen->touchLayout());
    EXPECT_TRUE(shown(find("bottomBar")));
    EXPECT_FALSE(shown(find("hideTopBarButton")));
    EXPECT_FALSE(shown(find("adaptButton")));  // needs a touch
    QObject* overflowMenu = find("overflowMenu");
    ASSERT_NE(overflowMenu, nullptr);
    QMetaObject::invokeMethod(overflowMenu, "open");
    render(window, QStringLiteral("45-overflow-menu-400"));
    QMetaObject::invokeMethod(overflowMenu, "close");

    engine.reset();
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST_F(SessionScreenTouchQmlTest, ResolutionButtonAsksTheHostToAdaptAndEndingRestores) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // No resolution button before a touch.
    EXPECT_FALSE(shown(find("adaptButton")));
    QTest::touchEvent(window, touchscreen).press(0, centre(), window);
    QTest::touchEvent(window, touchscreen).release(0, centre(), window);
    ASSERT_TRUE(waitUntil([&] { return shown(find("adaptButton")); }));
    EXPECT_EQ(find("adaptButton")->property("text").toString(),
              QStringLiteral("Adapt Remote Resolution to Mobile View"));

    // 1120 × 780 logical pixels at ratio 1: 1366 × 900, sent as 1368 × 904.
    QMetaObject::invokeMethod(find("adaptButton"), "clicked");
    const auto modes = hostCalls("setDisplayResolution", 1);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].arguments.value(QStringLiteral("width")).toInt(), 1368);
    EXPECT_EQ(modes[0].arguments.value(QStringLiteral("height")).toInt(), 904);
    EXPECT_TRUE(app->settings().adaptMobileResolution());
    EXPECT_EQ(find("adaptButton")->property("text").toString(),
              QStringLiteral("Mobile Resolution Adapt ON (tap to restore)"));
    render(window, QStringLiteral("46-adapt-on"));

    // A resize of 20 px asks nothing; one of 100 px asks again after the quiet time.
    const int restoresBefore = bridge.count(QStringLiteral("restoreDisplayResolution"));
    window->resize(1140, 780);
    spinFor(600ms);
    EXPECT_EQ(bridge.count(QStringLiteral("setDisplayResolution")), 1);
    window->resize(1240, 780);
    const auto again = hostCalls("setDisplayResolution", 2);
    ASSERT_EQ(again.size(), 2u);

    // Ending the session puts the host's display back.
    QMetaObject::invokeMethod(find("endButton"), "clicked");
    EXPECT_EQ(hostCalls("restoreDisplayResolution", restoresBefore + 1).size(),
              size_t(restoresBefore + 1));
    engine.reset();
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace pellora

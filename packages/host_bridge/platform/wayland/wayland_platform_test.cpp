// The plug-in on a real wlroots compositor (headless sway, run by test_support's
// WaylandDesktop): what a separate Wayland client window sees of the posted pointer, wheel and
// keys, held keys released at the session's end, and what Wayland does not allow answered as
// not done.
#include "host_bridge/platform/wayland/wayland_platform.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <qcoro/qcorotask.h>

#include "host_bridge/host_bridge_plugin.h"
#include "host_bridge/platform_factory.h"
#include "host_bridge/test_support/wayland_plugin_suite.h"
#include "test_support/wayland_desktop.h"

namespace pellora {
namespace {

using test_support::WaylandDesktop;

class WaylandPluginTest : public test_support::WaylandPluginSuite {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startPlugin(messenger)); }

    MethodResponse call(const char* method, const QVariant& args = QVariantMap()) {
        return QCoro::waitFor(app.invokeMethod(s(method), args));
    }

    ChannelMessenger messenger;
    MethodChannel app{s("host_bridge"), ChannelSide::application, messenger};
};

TEST_F(WaylandPluginTest, PointerMovesButtonsAndWheelStepsReachTheWindow) {
    call("mouseMove", QVariantMap{{s("x"), 0.5}, {s("y"), 0.25}});
    ASSERT_TRUE(window->waitFor(s("motion 320 90")));

    const QVariantMap at{{s("x"), 0.25}, {s("y"), 0.75}};
    QVariantMap right = at;
    right[s("button")] = 1;
    QVariantMap middle = at;
    middle[s("button")] = 2;
    call("mouseDown", right);
    call("mouseUp", right);
    call("mouseDown", middle);
    call("mouseUp", middle);
    call("mouseDown", at);
    call("mouseMove", QVariantMap{{s("x"), 1.0}, {s("y"), 1.0}});  // a drag to the far corner
    call("mouseUp", QVariantMap{{s("x"), 1.0}, {s("y"), 1.0}});
    call("mouseScroll", QVariantMap{{s("dy"), 100.0}});  // up, two steps
    call("mouseScroll", QVariantMap{{s("dx"), -50.0}});  // right, one step
    call("mouseScroll", QVariantMap{{s("dy"), -30.0}});
    call("mouseScroll", QVariantMap{{s("dy"), -30.0}});  // down, one step once 50 add up
    ASSERT_TRUE(window->waitFor(s("wheel 0 1")));
    const QStringList expectedButtons = {s("%1 1").arg(BTN_RIGHT),  s("%1 0").arg(BTN_RIGHT),
                                         s("%1 1").arg(BTN_MIDDLE), s("%1 0").arg(BTN_MIDDLE),
                                         s("%1 1").arg(BTN_LEFT),   s("%1 0").arg(BTN_LEFT)};
    EXPECT_EQ(window->linesOf(s("button")).join(s(", ")).toStdString(),
              expectedButtons.join(s(", ")).toStdString());
    EXPECT_TRUE(window->linesOf(s("motion")).contains(s("160 269")))
        << window->linesOf(s("motion")).join(s(", ")).toStdString();
    EXPECT_TRUE(window->linesOf(s("motion")).contains(s("639 359")));
    // Wayland's axes grow down and right.
    EXPECT_EQ(window->linesOf(s("wheel")).join(s(", ")).toStdString(), "0 -2, 1 1, 0 1");
    EXPECT_EQ(plugin->input().pressedButtons().size(), 0u);
}

TEST_F(WaylandPluginTest, KeysCarryHeldModifiersAndHeldKeysAreReleasedAtTheEnd) {
    auto key = [this](qint64 hid, bool down, QVariantMap extra = {}) {
        extra[s("hid")] = hid;
        extra[s("down")] = down;
        call("keyEvent", extra);
    };
    key(0x000700E1, true);                       // Shift held
    key(0x00070004, true, {{s("ctrl"), true}});  // Ctrl+A (momentary Ctrl)
    key(0x00070004, false, {{s("ctrl"), true}});
    key(0x000700E1, false);
    key(0x00070005, true);  // b
    key(0x00070005, false);
    key(0x00070006, true);  // c, still down when the session ends
    key(0x000700E0, true);  // Ctrl, still down
    ASSERT_TRUE(window->waitFor(s("key 29 1")));
    call("releaseAll");
    ASSERT_TRUE(window->waitFor(s("key 46 0")));
    ASSERT_TRUE(window->waitFor(s("key 29 0")));
    // Code, state, keysym and text as the window's own keyboard state makes them: Shift and
    // Ctrl both apply to the A (a control character, no text), neither to the b. The momentary
    // Ctrl is held around each of the A's two events only.
    const QStringList expected = {
        s("42 1 Shift_L -"),   s("29 1 Control_L -"), s("30 1 A -"),         s("29 0 Control_L -"),
        s("29 1 Control_L -"), s("30 0 A -"),         s("29 0 Control_L -"), s("42 0 Shift_L -"),
        s("48 1 b b"),         s("48 0 b b"),         s("46 1 c c"),         s("29 1 Control_L -"),
        s("46 0 c -"),         s("29 0 Control_L -")};
    EXPECT_EQ(window->linesOf(s("key")).join(s(", ")).toStdString(),
              expected.join(s(", ")).toStdString());
    EXPECT_TRUE(plugin->input().pressedKeys().empty());
}

TEST_F(WaylandPluginTest, TypedTextArrivesCharacterByCharacter) {
    // Characters of the layout come from their keys, the others through a keymap of their own;
    // the layout is back for the key after them.
    const QString text = s("Hi é€ω!");
    call("typeText", QVariantMap{{s("text"), text}});
    call("keyEvent", QVariantMap{{s("hid"), 0x00070005}});  // b
    call("keyEvent", QVariantMap{{s("hid"), 0x00070005}, {s("down"), false}});
    ASSERT_TRUE(window->waitFor(s("key 48 0")));
    QString typed;
    for (const QString& line : window->linesOf(s("key"))) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.value(1) != s("1")) continue;
        if (parts.value(2) == s("space")) typed += QLatin1Char(' ');
        if (parts.value(3) != s("-")) typed += parts.value(3);
    }
    EXPECT_EQ(typed.toStdString(), (text + s("b")).toStdString());
}

TEST_F(WaylandPluginTest, WhatWaylandDoesNotAllowIsAnsweredAsNotDone) {
    // The factory picks this backend for the session; the output is the one display, where
    // the compositor placed it, with its mode.
    PlatformOptions options;
    options.withBackgroundService = false;
    PlatformChoice choice = createPlatform({s("wayland"), {}, desktop->waylandDisplay()}, options);
    EXPECT_TRUE(choice.error.isEmpty()) << choice.error.toStdString();
    PlatformSeams* seams = &choice.seams;
    const std::vector<DisplayInfo> displays = seams->displays->displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].name, WaylandDesktop::outputName());
    EXPECT_EQ(displays[0].bounds, QRect(0, 0, kWidth, kHeight));
    ASSERT_TRUE(seams->displays->currentMode(displays[0].id));
    EXPECT_EQ(seams->displays->currentMode(displays[0].id)->pixelWidth, kWidth);
    // No mode change, no hidden pointer: both refused, nothing pretends to be done.
    EXPECT_EQ(
        call("setDisplayResolution", QVariantMap{{s("width"), 800}, {s("height"), 600}}).value(),
        QVariant(false));
    call("setCursorVisible", QVariantMap{{s("visible"), false}});
    EXPECT_FALSE(plugin->cursorHidden());
    EXPECT_EQ(call("checkAccessibilityPermission").value(), QVariant(true));
}

TEST_F(WaylandPluginTest, ScreenCaptureIsAllowedWhereThePortalIsAndExplainedWhereNot) {
    const struct {
        const char* what;
        QString bus;
        bool allowed;
    } cases[] = {
        {"the desktop's bus with its portal", desktop->busAddress(), true},
        {"no bus there", s("unix:path=/nonexistent/pellora-bus"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<PlatformSeams> seams =
            createWaylandPlatform({desktop->waylandDisplay(), c.bus});
        ASSERT_TRUE(seams);
        EXPECT_EQ(seams->permissions->screenCaptureAllowed(), c.allowed);
        EXPECT_TRUE(seams->permissions->inputAllowed());
        EXPECT_EQ(seams->permissions->unavailableReason().isEmpty(), c.allowed)
            << seams->permissions->unavailableReason().toStdString();
    }
}

}  // namespace
}  // namespace pellora

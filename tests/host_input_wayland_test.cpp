// HostInputController on a Wayland desktop (headless sway, run by test_support's
// WaylandDesktop) over two real WebRTC peers in one process: what a client desk sends on
// "pel-input" and "pel-events" goes through the real host bridge plug-in with the Wayland
// backend (the compositor's virtual pointer and keyboard) and reaches a probe window that
// fills the output; held keys and buttons are released as on X11.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <string>

#include "host_bridge/test_support/wayland_plugin_suite.h"
#include "host_loopback_session.h"
#include "protocol/input_protocol.h"

namespace pellora {
namespace {

class HostInputWaylandTest : public test_support::WaylandPluginSuite, protected HostInputLoopback {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startPlugin(ChannelMessenger::instance()));
        ASSERT_NO_FATAL_FAILURE(connectHostInput());
    }

    void TearDown() override {
        disconnectHostInput();
        WaylandPluginSuite::TearDown();
    }

    // The normalized coordinate that lands on pixel `px` of an extent.
    static double at(int px, int extent) { return (px + 0.3) / (extent - 1); }

    static std::string key(int hid, bool down, bool shift = false) {
        return InputProtocol::encodeKeyEvent("", hid, std::nullopt, down, shift, false, false,
                                             false);
    }
};

TEST_F(HostInputWaylandTest, MovesClicksWheelAndKeysFromTheClientReachTheWindow) {
    // A burst of numbered moves ends where the last one points.
    for (int q = 0; q < 100; ++q) {
        const double x = at(64 + (480 - 64) * q / 99, kWidth);
        ASSERT_TRUE(
            input->sendText(InputProtocol::encodeMouseMove(0, q, x, at(180, kHeight))).ok());
    }
    ASSERT_TRUE(window->waitFor(s("motion 480 180")))
        << window->linesOf(s("motion")).join(s(", ")).toStdString();
    EXPECT_EQ(controller->lastMoveSeq(), 99);

    window->clear();
    ASSERT_TRUE(
        events->sendText(InputProtocol::encodeMouseDown(0, 0, at(320, kWidth), at(90, kHeight)))
            .ok());
    ASSERT_TRUE(
        events->sendText(InputProtocol::encodeMouseUp(0, 0, at(320, kWidth), at(90, kHeight)))
            .ok());
    ASSERT_TRUE(events->sendText(InputProtocol::encodeMouseScroll(0, 100)).ok());  // up, 2 steps
    ASSERT_TRUE(events->sendText(key(0x00070004, true, true)).ok());               // Shift+A
    ASSERT_TRUE(events->sendText(key(0x00070004, false, true)).ok());
    ASSERT_TRUE(events->sendText(InputProtocol::encodeTypeText("é")).ok());
    ASSERT_TRUE(window->waitFor(s("key 1 0")))  // the last key of the text's own keymap
        << window->linesOf(s("key")).join(s(", ")).toStdString();
    EXPECT_TRUE(window->linesOf(s("motion")).contains(s("320 90")));
    EXPECT_EQ(window->linesOf(s("button")).join(s(", ")).toStdString(),
              QString(s("%1 1, %1 0").arg(BTN_LEFT)).toStdString());
    EXPECT_EQ(window->linesOf(s("wheel")).join(s(", ")).toStdString(), "0 -2");
    QStringList typed;
    for (const QString& line : window->linesOf(s("key"))) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.value(1) == s("1") && parts.value(3) != s("-")) typed << parts.value(3);
    }
    EXPECT_EQ(typed.join(s("")).toStdString(), "Aé");
}

TEST_F(HostInputWaylandTest, ControlOffReleasesHeldKeysAndClosingTheChannelHeldButtons) {
    ASSERT_TRUE(events->sendText(key(0x000700E1, true)).ok());  // Shift, held
    ASSERT_TRUE(window->waitFor(s("key %1 1").arg(KEY_LEFTSHIFT)));
    controller->setHostAllowControl(false);
    EXPECT_TRUE(window->waitFor(s("key %1 0").arg(KEY_LEFTSHIFT)))
        << "the held shift key was not released";

    controller->setHostAllowControl(true);
    window->clear();
    ASSERT_TRUE(events->sendText(InputProtocol::encodeMouseDown(1, 0, 0.5, 0.5)).ok());
    ASSERT_TRUE(window->waitFor(s("button %1 1").arg(BTN_RIGHT)));
    input->close();
    EXPECT_TRUE(window->waitFor(s("button %1 0").arg(BTN_RIGHT)))
        << "the held button was not released when the channel closed";
}

}  // namespace
}  // namespace pellora

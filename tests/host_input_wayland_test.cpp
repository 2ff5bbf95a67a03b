// HostInputController on a Wayland desktop (headless sway, run by test_support's
// WaylandDesktop) over two real WebRTC peers in one process: what a client desk sends on
// "pel-input" and "pel-events" goes through the real host bridge plug-in with the Wayland
// backend (the compositor's virtual pointer and keyboard) and reaches a probe window that
// fills the output; held keys and buttons are released as on X11.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <QTemporaryDir>
#include <memory>

#include "host_bridge/host_bridge_plugin.h"
#include "host_bridge/method_channel.h"
#include "host_bridge/platform/wayland/wayland_platform.h"
#include "protocol/input_protocol.h"
#include "services/host_input_controller.h"
#include "services/testing/scripted_host_session.h"
#include "test_support/wayland_desktop.h"
#include "test_support/wayland_probe.h"
#include "webrtc/peer_connection.h"
#include "webrtc/test_support/loopback_pair.h"

namespace pellora {
namespace {

using Json = nlohmann::ordered_json;
using test_support::HostSessionScript;
using test_support::WaylandDesktop;
using test_support::WaylandProbe;
using webrtc::DataChannel;
using webrtc::DataChannelState;
using webrtc::testing::LoopbackPair;
using webrtc::testing::waitUntil;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

DataChannel* byLabel(const std::vector<DataChannel*>& channels, const std::string& label) {
    for (DataChannel* channel : channels) {
        if (channel->label() == label) return channel;
    }
    return nullptr;
}

QString s(const char* text) {
    return QString::fromUtf8(text);
}

class HostInputWaylandTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        WaylandDesktop::Options options;
        options.width = kWidth;
        options.height = kHeight;
        desktop = new WaylandDesktop(options);
    }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(desktop->running()) << desktop->error().toStdString();
        QString error;
        std::optional<PlatformSeams> seams =
            createWaylandPlatform({desktop->waylandDisplay(), {}}, &error);
        ASSERT_TRUE(seams) << error.toStdString();
        HostBridgePluginOptions pluginOptions;
        pluginOptions.displayRestoreFile = dataDir.path() + s("/display_restore.json");
        plugin = HostBridgePlugin::registerWith(ChannelMessenger::instance(), std::move(*seams),
                                                pluginOptions);
        window = std::make_unique<WaylandProbe>(*desktop, s("30c040"));
        ASSERT_TRUE(window->waitFor(s("ready %1 %2").arg(kWidth).arg(kHeight)));
        ASSERT_TRUE(window->waitFor(s("keyboard-enter")));

        HostSessionScript& hooks = session.script;
        hooks.role = [] { return SessionRole::host; };
        hooks.phase = [] { return SessionPhase::connected; };
        hooks.hasPeerConnection = [] { return true; };
        hooks.sendControlText = [this](std::string text) { sent.push_back(Json::parse(text)); };
        controller = std::make_unique<HostInputController>(session);

        pair = std::make_unique<LoopbackPair>();
        std::string rtcError;
        ASSERT_TRUE(pair->create(std::nullopt, &rtcError)) << rtcError;
        ASSERT_TRUE(pair->negotiate(false, &rtcError)) << rtcError;
        ASSERT_TRUE(pair->waitConnected(20000));
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const char* label : {"pel-input", "pel-events"}) {
                    DataChannel* host = byLabel(pair->hostChannels, label);
                    DataChannel* client = byLabel(pair->clientChannels, label);
                    if (!host || !client || host->state() != DataChannelState::open ||
                        client->state() != DataChannelState::open) {
                        return false;
                    }
                }
                return true;
            },
            20000));
        controller->bindInputChannel(byLabel(pair->hostChannels, "pel-input"));
        controller->bindInputChannel(byLabel(pair->hostChannels, "pel-events"));
        input = byLabel(pair->clientChannels, "pel-input");
        events = byLabel(pair->clientChannels, "pel-events");
    }

    void TearDown() override {
        pair.reset();
        controller.reset();
        window.reset();
        plugin.reset();
    }

    // The normalized coordinate that lands on pixel `px` of an extent.
    static double at(int px, int extent) { return (px + 0.3) / (extent - 1); }

    static std::string key(int hid, bool down, bool shift = false) {
        return InputProtocol::encodeKeyEvent("", hid, std::nullopt, down, shift, false, false,
                                             false);
    }

    static inline WaylandDesktop* desktop = nullptr;
    QTemporaryDir dataDir;
    std::unique_ptr<HostBridgePlugin> plugin;
    std::unique_ptr<WaylandProbe> window;
    test_support::ScriptedHostSession session;
    std::unique_ptr<HostInputController> controller;
    std::unique_ptr<LoopbackPair> pair;
    DataChannel* input = nullptr;
    DataChannel* events = nullptr;
    std::vector<Json> sent;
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

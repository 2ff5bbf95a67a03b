// The host half of whole sessions between two WebRtcSessionManagers: the client's input,
// display, quality and clipboard requests reach a host that captures an Xvfb screen split
// into two RandR monitors ("left" 640 x 360, "right" 400 x 360) and injects input through the
// real X11 host bridge plug-in, observed by a test X client.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <memory>
#include <vector>

#include "core/app_settings.h"
#include "core/testing/run_task.h"
#include "host_bridge/host_bridge_plugin.h"
#include "host_bridge/method_channel.h"
#include "host_bridge/platform/x11/x11_platform.h"
#include "host_bridge/test_support/x_event_probe.h"
#include "protocol/input_protocol.h"
#include "services/file_transfer_service.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/testing/session_test_desk.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/test_desk.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/peer_connection.h"
#include "webrtc/test_support/test_environment.h"
#include "webrtc/test_support/x_test_screen.h"
#include "webrtc/video_renderer.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::SignalServerProcess;
using test_support::spinFor;
using test_support::TestDesk;
using test_support::TestDeskOptions;
using test_support::waitUntil;

// X event types as the probe reports them (X.h's values; its macros clash with Qt).
constexpr int kKeyPress = 2;
constexpr int kKeyRelease = 3;
constexpr int kButtonPress = 4;
constexpr int kButtonRelease = 5;

constexpr int kScreenWidth = 1040;
constexpr int kLeftWidth = 640;
constexpr int kRightWidth = 400;
constexpr int kScreenHeight = 360;
constexpr auto kLinkLimit = 30s;

// The normalized coordinate that lands on pixel `px` of an extent (the plug-in maps 0..1 onto
// 0..extent-1; the third of a pixel added survives the wire's 5 decimals).
double at(int px, int extent) {
    return (px + 0.3) / (extent - 1);
}

std::vector<test::ProbeEvent> ofType(const std::vector<test::ProbeEvent>& events, int type) {
    std::vector<test::ProbeEvent> found;
    for (const test::ProbeEvent& e : events) {
        if (e.type == type) found.push_back(e);
    }
    return found;
}

using Desk = test_support::SessionTestDesk;

class SessionHostTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setupError.clear();
        const auto& network = webrtc::testing::networkSetup();
        if (!network.isolated) {
            setupError = "no private network: " + network.reason;
            return;
        }
        std::string error;
        xvfb = webrtc::testing::XvfbServer::start(kScreenWidth, kScreenHeight, &error).release();
        if (!xvfb) {
            setupError = "Xvfb: " + error;
            return;
        }
        qputenv("DISPLAY", QByteArray::fromStdString(xvfb->display()));
        screen = webrtc::testing::XTestScreen::open(xvfb->display()).release();
        if (!screen || !screen->splitIntoTwoMonitors(kLeftWidth, kScreenWidth, kScreenHeight)) {
            setupError = "cannot split the screen into two monitors";
            return;
        }
        scratch = new QTemporaryDir;
        X11PlatformOptions platformOptions;
        platformOptions.displayName = QString::fromStdString(xvfb->display());
        HostBridgePluginOptions options;
        options.displayRestoreFile = scratch->filePath(QStringLiteral("display_restore.json"));
        plugin = HostBridgePlugin::registerWith(ChannelMessenger::instance(),
                                                createX11Platform(platformOptions).value(), options)
                     .release();
        server = new SignalServerProcess(QStringLiteral(PELLORA_SIGNAL_BINARY), scratch->path());
        if (!server->start()) setupError = "pellora-signal: " + server->log().toStdString();
    }

    static void TearDownTestSuite() {
        delete server;
        delete plugin;
        delete scratch;
        delete screen;
        delete xvfb;
        server = nullptr;
        plugin = nullptr;
        scratch = nullptr;
        screen = nullptr;
        xvfb = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(setupError.empty()) << setupError;
        probe = std::make_unique<test::XEventProbe>(QString::fromStdString(xvfb->display()));
        ASSERT_TRUE(probe->ready());
        // The damage gate holds back an unchanged screen: keep it changing.
        painter.setInterval(100);
        QObject::connect(&painter, &QTimer::timeout, [] {
            screen->paintNoise(0, 0, kScreenWidth, kScreenHeight, 10);
            screen->flush();
        });
        painter.start();

        host = &makeDesk();
        client = &makeDesk();
        host->acceptRequestsAutomatically();
        runTask((*client)->connectToDesk(QStringLiteral("Office"), host->id()));
        ASSERT_TRUE(waitUntil([&] { return client->connected() && host->connected(); }, kLinkLimit))
            << "client: " << (*client)->lastErrorOrEmpty().toStdString()
            << " host: " << (*host)->lastErrorOrEmpty().toStdString();
        // Ready once the host's display list and the input channels reached the client.
        ASSERT_TRUE(waitUntil(
            [&] {
                return (*client)->monitors().size() == 2 &&
                       (*client)->sendReliableInputMessage(R"({"t":"ping"})");
            },
            kLinkLimit));
    }

    void TearDown() override {
        painter.stop();
        if (client) runTask((*client)->endSession());
        if (host) waitUntil([&] { return (*host)->phase() == SessionPhase::idle; });
        desks.clear();
        probe.reset();
        spinFor(200ms);
    }

    Desk& makeDesk() {
        desks.push_back(test_support::startSessionTestDesk(server->url().toString(),
                                                           test_support::loopbackSessionTiming()));
        EXPECT_TRUE(desks.back()->registered());
        return *desks.back();
    }

    // Runs the event loop (which carries the host bridge's calls) while the probe reads the
    // X server, until `done` holds over what arrived.
    bool observe(const std::function<bool(const std::vector<test::ProbeEvent>&)>& done) {
        return waitUntil([&] { return done(probe->drain(5)); }, 10s);
    }

    bool pointerAt(int x, int y) {
        return waitUntil([&] { return probe->pointer() == std::make_pair(x, y); }, 10s);
    }

    bool sendKey(const char* key, int hid, bool down) {
        return (*client)->sendReliableInputMessage(InputProtocol::encodeKeyEvent(
            key, hid, std::nullopt, down, false, false, false, false));
    }

    static inline webrtc::testing::XvfbServer* xvfb = nullptr;
    static inline webrtc::testing::XTestScreen* screen = nullptr;
    static inline QTemporaryDir* scratch = nullptr;
    static inline HostBridgePlugin* plugin = nullptr;
    static inline SignalServerProcess* server = nullptr;
    static inline std::string setupError;

    std::vector<std::unique_ptr<Desk>> desks;
    Desk* host = nullptr;
    Desk* client = nullptr;
    std::unique_ptr<test::XEventProbe> probe;
    QTimer painter;
};

TEST_F(SessionHostTest, ClientInputReachesTheHostsXServerInOrder) {
    // A burst of numbered moves on the left monitor ends where the last one points.
    for (int q = 0; q < 100; ++q) {
        const double x = at(40 + (600 - 40) * q / 99, kLeftWidth);
        ASSERT_TRUE((*client)->sendInputMessage(
            InputProtocol::encodeMouseMove(0, q, x, at(180, kScreenHeight))));
    }
    EXPECT_TRUE(pointerAt(600, 180)) << probe->pointer().first << "," << probe->pointer().second;
    EXPECT_EQ((*host)->hostInput().lastMoveSeq(), 99);

    // An old move is dropped, a newer one applied; display 1 starts at the right monitor.
    ASSERT_TRUE((*client)->sendInputMessage(
        InputProtocol::encodeMouseMove(0, 50, at(10, kLeftWidth), at(10, kScreenHeight))));
    ASSERT_TRUE((*client)->sendInputMessage(
        InputProtocol::encodeMouseMove(1, 200, at(100, kRightWidth), at(50, kScreenHeight))));
    EXPECT_TRUE(pointerAt(kLeftWidth + 100, 50));

    probe->clear();
    const double clickX = at(320, kLeftWidth);
    const double clickY = at(90, kScreenHeight);
    ASSERT_TRUE(
        (*client)->sendReliableInputMessage(InputProtocol::encodeMouseDown(0, 0, clickX, clickY)));
    ASSERT_TRUE(
        (*client)->sendReliableInputMessage(InputProtocol::encodeMouseUp(0, 0, clickX, clickY)));
    ASSERT_TRUE(sendKey("a", 0x00070004, true));
    ASSERT_TRUE(sendKey("a", 0x00070004, false));
    ASSERT_TRUE(observe([](const auto& seen) {
        return !ofType(seen, kButtonRelease).empty() && !ofType(seen, kKeyRelease).empty();
    }));
    const auto all = probe->drain(0);
    const auto presses = ofType(all, kButtonPress);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].detail, 1u);
    EXPECT_EQ(presses[0].x, 320);
    EXPECT_EQ(presses[0].y, 90);
    const auto keys = ofType(all, kKeyPress);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].text, QStringLiteral("a"));
}

TEST_F(SessionHostTest, ControlOffReleasesHeldKeysDropsInputAndClipboard) {
    QStringList clipboard;
    (*host)->setClipboard(
        {.readText = {}, .writeText = [&](const QString& text) { clipboard.push_back(text); }});
    ASSERT_TRUE(sendKey("shift", 0x000700E1, true));
    ASSERT_TRUE(observe([](const auto& seen) { return !ofType(seen, kKeyPress).empty(); }));
    probe->clear();

    (*host)->setHostAllowControl(false);
    EXPECT_FALSE((*host)->hostAllowControl());
    EXPECT_TRUE(observe([](const auto& seen) { return !ofType(seen, kKeyRelease).empty(); }))
        << "the held shift key was not released";

    probe->clear();
    ASSERT_TRUE((*client)->sendReliableInputMessage(InputProtocol::encodeTypeText("zz")));
    ASSERT_TRUE(
        (*client)->sendReliableInputMessage(InputProtocol::encodeMouseDown(0, 0, 0.5, 0.5)));
    EXPECT_TRUE(runTask((*client)->syncLocalClipboardToRemote(QStringLiteral("dropped"))));
    spinFor(700ms);
    const auto after = probe->drain(100);
    EXPECT_TRUE(ofType(after, kKeyPress).empty());
    EXPECT_TRUE(ofType(after, kButtonPress).empty());
    EXPECT_TRUE(clipboard.isEmpty());

    // On again: the next message is applied, the dropped ones are not replayed.
    (*host)->setHostAllowControl(true);
    probe->clear();
    ASSERT_TRUE((*client)->sendReliableInputMessage(InputProtocol::encodeTypeText("k")));
    ASSERT_TRUE(observe([](const auto& seen) { return !ofType(seen, kKeyPress).empty(); }));
    spinFor(200ms);
    const auto typed = ofType(probe->drain(100), kKeyPress);
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_EQ(typed[0].text, QStringLiteral("k"));

    // Clipboard text reaches the host's clipboard; an empty clipboard sends nothing.
    EXPECT_TRUE(runTask((*client)->syncLocalClipboardToRemote(QStringLiteral("Grüße\nzeile 2"))));
    EXPECT_TRUE(waitUntil([&] { return !clipboard.isEmpty(); }));
    EXPECT_EQ(clipboard, QStringList{QStringLiteral("Grüße\nzeile 2")});
    EXPECT_FALSE(runTask((*client)->syncLocalClipboardToRemote(QString())));
}

TEST_F(SessionHostTest, MonitorQualityAndCursorRequestsReachTheHostsCapture) {
    ASSERT_EQ((*client)->monitors().size(), 2u);
    EXPECT_EQ((*client)->hostMonitorIndex(), 0);
    ASSERT_TRUE(waitUntil([&] { return (*client)->statsFrameWidth() == kLeftWidth; }, kLinkLimit))
        << (*client)->statsFrameWidth();

    // "sm" sent by hand: the client's index only changes when the host's "ml" says so.
    ASSERT_TRUE(runTask((*client)->sendControlMessage(InputProtocol::encodeSwitchMonitor(1))));
    EXPECT_TRUE(waitUntil([&] { return (*client)->hostMonitorIndex() == 1; }, kLinkLimit));
    EXPECT_EQ((*host)->hostMonitorIndex(), 1);
    EXPECT_TRUE(waitUntil(
        [&] {
            return (*client)->statsFrameWidth() == kRightWidth &&
                   (*client)->statsFrameHeight() == kScreenHeight;
        },
        kLinkLimit))
        << (*client)->statsFrameWidth() << "x" << (*client)->statsFrameHeight();
    // Pointer messages for display 1 land on the right monitor.
    ASSERT_TRUE((*client)->sendInputMessage(
        InputProtocol::encodeMouseMove(1, 1, at(200, kRightWidth), at(100, kScreenHeight))));
    EXPECT_TRUE(pointerAt(kLeftWidth + 200, 100));

    // The client's own operation goes back.
    runTask((*client)->switchRemoteMonitor(0));
    EXPECT_TRUE(waitUntil([&] { return (*client)->statsFrameWidth() == kLeftWidth; }, kLinkLimit));

    // "qm": the host's preset and its sender's limits follow the client's choice.
    EXPECT_NE((*host)->quality(), QualityPreset::speed);
    runTask((*client)->setQualityMode(QualityPreset::speed));
    ASSERT_TRUE(waitUntil([&] { return (*host)->quality() == QualityPreset::speed; }));
    const QualityPresetInfo& speed = qualityPresetInfo(QualityPreset::speed);
    const auto maxBitrate = [&] {
        webrtc::VideoSender* sender = (*host)->peerConnection()->videoSender();
        const auto parameters = sender->parameters();
        return parameters.encodings.empty() ? -1 : parameters.encodings[0].maxBitrate.value_or(-1);
    };
    EXPECT_TRUE(waitUntil([&] { return maxBitrate() == speed.maxKbps * 1000; })) << maxBitrate();
    EXPECT_EQ(client->desk->settings().qualityPreset(), QualityPreset::speed);

    // "cur": the drawn pointer follows the client's option; only a change recaptures.
    ASSERT_FALSE((*host)->hostShowCursor());
    const int captures = (*host)->hostCapture().captureCount();
    runTask((*client)->setShowRemoteCursor(true));
    ASSERT_TRUE(waitUntil([&] { return (*host)->hostCapture().captureCount() == captures + 1; }));
    EXPECT_TRUE((*host)->hostShowCursor());
    ASSERT_TRUE(runTask((*client)->sendControlMessage(InputProtocol::encodeCursorOption(true))));
    spinFor(500ms);
    EXPECT_EQ((*host)->hostCapture().captureCount(), captures + 1);
}

}  // namespace
}  // namespace pellora

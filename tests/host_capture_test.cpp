// The host's capture and input controllers over two real WebRTC peers in one process, on an
// Xvfb screen split into two RandR monitors ("left" 640 x 360 and "right" 400 x 360):
//  - HostCaptureController puts the capture on the host's video sender, switches monitors,
//    follows the quality preset and the drawn-pointer option and adapts the display mode,
//    with the host bridge answered by a recording stand-in;
//  - HostInputController applies what the client sends on "pel-input" and "pel-events"
//    through the real X11 host bridge plug-in, observed by a test X client.

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <memory>

#include "core/testing/run_task.h"
#include "core/utf8.h"
#include "host_bridge/host_bridge.h"
#include "host_bridge/host_bridge_plugin.h"
#include "host_bridge/method_channel.h"
#include "host_bridge/platform/x11/x11_platform.h"
#include "host_bridge/test_support/x_event_probe.h"
#include "host_loopback_session.h"
#include "protocol/input_protocol.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/testing/scripted_host_session.h"
#include "webrtc/peer_connection.h"
#include "webrtc/test_support/loopback_pair.h"
#include "webrtc/test_support/x_test_screen.h"

namespace pellora {
namespace {

using Json = nlohmann::ordered_json;
using test_support::HostSessionScript;
using test_support::runTask;
using webrtc::DataChannel;
using webrtc::DegradationPreference;
using webrtc::testing::LoopbackPair;
using webrtc::testing::spinFor;
using webrtc::testing::waitUntil;
using webrtc::testing::XTestScreen;
using webrtc::testing::XvfbServer;

// X event types as the probe reports them (X.h's values; its macros clash with Qt).
constexpr int kKeyPress = 2;
constexpr int kKeyRelease = 3;
constexpr int kButtonPress = 4;
constexpr int kButtonRelease = 5;
constexpr int kMotionNotify = 6;

// The right monitor's width is not stored: it is kScreenWidth - kLeftWidth, 1040 - 640 = 400.
// Changing one of these widths moves the sizes that the switching and quality tests expect.
constexpr int kScreenWidth = 1040;
constexpr int kLeftWidth = 640;
constexpr int kScreenHeight = 360;

struct BridgeCall {
    QString method;
    QVariantMap args;
};

// ---- Capture ----------------------------------------------------------------------------------

class HostCaptureTest : public ::testing::Test {
  protected:
    // The X server is started once and shared by the tests of this suite. A failed start is not
    // reported here: its text is kept in startError and SetUp fails with it. The pointers are raw
    // because they are static; TearDownTestSuite owns their deletion.
    static void SetUpTestSuite() {
        std::string error;
        xvfb = XvfbServer::start(kScreenWidth, kScreenHeight, &error).release();
        if (!xvfb) {
            startError = error;
            return;
        }
        screen = XTestScreen::open(xvfb->display()).release();
        // If the display cannot be opened, screen stays null and SetUp stops at its second
        // assertion.
        if (screen) screen->splitIntoTwoMonitors(kLeftWidth, kScreenWidth, kScreenHeight);
    }
    static void TearDownTestSuite() {
        // The client connection goes before the server it is connected to.
        delete screen;
        screen = nullptr;
        delete xvfb;
        xvfb = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(xvfb, nullptr) << startError;
        ASSERT_NE(screen, nullptr);
        ChannelMessenger::instance().setHandler(
            ChannelSide::platform, QString::fromLatin1(HostBridge::kChannelName),
            [this](const QString& method, const QVariant& args, const MethodReply& reply) {
                bridgeCalls.push_back({method, args.toMap()});
                // The display mode request is the one call answered with a value.
                // displayModeAnswer is read when the call comes in, so a test can flip it between
                // two requests.
                if (method == fromUtf8("setDisplayResolution")) {
                    reply.success(displayModeAnswer);
                } else {
                    reply.success();
                }
            });

        // A reference, not a copy: the hooks set below land in the session that the controller is
        // built on.
        HostSessionScript& hooks = session.script;
        // generation is passed by address, which is what lets a test play the end of a session by
        // incrementing the member.
        ASSERT_NO_FATAL_FAILURE(startCapturePair(&pair, &generation, hooks));
        // The hooks read the fixture's members at the moment of the call, so a test changes the
        // session's state by plain assignment. setQuality writes the same member that quality
        // returns, so a preset chosen by the controller is the one it reads back.
        hooks.phase = [this] { return phase; };
        hooks.quality = [this] { return quality; };
        hooks.setQuality = [this](QualityPreset preset) { quality = preset; };
        hooks.hostAllowControl = [this] { return allowControl; };
        // Json is the ordered variant, so the parsed message keeps its key order and dump() can be
        // compared with a literal string.
        hooks.sendControlText = [this](std::string text) { sent.push_back(Json::parse(text)); };
        hooks.notify = [this] { ++notifications; };
        HostCaptureOptions options;
        options.display = xvfb->display();
        // Short enough for the reapply test, which waits up to 2000 ms for a preset to come back
        // and 400 ms, four of these delays, to see that it does not.
        options.qualityReapplyDelay = std::chrono::milliseconds(100);
        controller = std::make_unique<HostCaptureController>(session, options);

        ASSERT_NO_FATAL_FAILURE(startCaptureSession(*controller, generation, *pair, renderer));
        phase = SessionPhase::connected;
        // A repaint each 40 ms is about 25 a second, and it happens only while the event loop
        // runs, as it does inside waitUntil and spinFor. The lambda needs no capture because
        // screen is static.
        painter.setInterval(40);
        QObject::connect(&painter, &QTimer::timeout, [] {
            screen->paintNoise(0, 0, kScreenWidth, kScreenHeight, 20);
            screen->flush();
        });
        painter.start();
        ASSERT_TRUE(waitUntil([&] { return renderer.framesRendered() >= 3; }, 20000));
    }

    // Explicit resets are needed because members are destroyed in reverse order of declaration:
    // renderer would otherwise go before the controller and the pair that feeds it. The controller
    // goes before the pair whose video sender it drives. The bridge handler captures this fixture,
    // so it must be replaced by an empty one before the fixture dies.
    void TearDown() override {
        painter.stop();
        controller.reset();
        pair.reset();
        ChannelMessenger::instance().setHandler(ChannelSide::platform,
                                                QString::fromLatin1(HostBridge::kChannelName), {});
    }

    // Reads the sender afresh on each call, so it can be polled. With no encodings it returns
    // default values, which lets an expectation fail instead of indexing an empty list.
    webrtc::RtpEncodingParameters encoding() const {
        const auto parameters = pair->host().videoSender()->parameters();
        return parameters.encodings.empty() ? webrtc::RtpEncodingParameters{}
                                            : parameters.encodings[0];
    }

    // Returns copies in order of arrival: [0] is the first call since bridgeCalls was last cleared
    // and back() the latest.
    std::vector<BridgeCall> callsOf(const char* method) const {
        std::vector<BridgeCall> found;
        for (const BridgeCall& call : bridgeCalls) {
            if (call.method == fromUtf8(method)) found.push_back(call);
        }
        return found;
    }

    // The size is that of the video the client renders, so it changes only after frames of the new
    // size have made their way through the connection. Hence a poll, which gives false after 15
    // seconds.
    bool videoSizeBecomes(QSize size) {
        return waitUntil([&] { return renderer.videoSize() == size; }, 15000);
    }

    static inline XvfbServer* xvfb = nullptr;
    static inline XTestScreen* screen = nullptr;
    static inline std::string startError;

    std::uint64_t generation = 7;
    SessionPhase phase = SessionPhase::negotiating;
    QualityPreset quality = QualityPreset::balanced;
    bool allowControl = true;
    // True means that the bridge switched the display mode, false that it refused.
    bool displayModeAnswer = true;
    int notifications = 0;
    std::vector<Json> sent;
    std::vector<BridgeCall> bridgeCalls;

    std::unique_ptr<LoopbackPair> pair;
    test_support::ScriptedHostSession session;
    std::unique_ptr<HostCaptureController> controller;
    webrtc::VideoRenderer renderer;
    QTimer painter;
};

TEST_F(HostCaptureTest, SessionStartCapturesTheFirstMonitorAndListsBoth) {
    ASSERT_FALSE(sent.empty());
    // The whole text is compared, so key order and the zero-based indexes are part of what is
    // checked, not just the values.
    EXPECT_EQ(sent[0].dump(), R"({"t":"ml","monitors":[{"index":0,"id":"left","name":"left"},)"
                              R"({"index":1,"id":"right","name":"right"}],"active":0})");
    ASSERT_TRUE(controller->currentCapture().has_value());
    EXPECT_EQ(controller->currentCapture()->source.id, "left");
    EXPECT_FALSE(controller->currentCapture()->showCursor);
    EXPECT_EQ(controller->currentCapture()->frameRate, 30);
    EXPECT_EQ(controller->captureFrameRate(), 30);

    // The balanced preset as the sender sees it: 1.5 to 6 Mbit/s at 30 fps, with resolution kept
    // when bandwidth is short. Nothing is scaled, so the video has the monitor's own 640 x 360.
    const webrtc::RtpEncodingParameters e = encoding();
    EXPECT_EQ(e.maxBitrate, 6'000'000);
    EXPECT_EQ(e.minBitrate, 1'500'000);
    EXPECT_EQ(e.maxFramerate, 30.0);
    EXPECT_EQ(pair->host().videoSender()->parameters().degradationPreference,
              DegradationPreference::maintainResolution);
    EXPECT_TRUE(videoSizeBecomes(QSize(kLeftWidth, kScreenHeight)));
}

TEST_F(HostCaptureTest, SwitchingMonitorChangesTheVideoAndReportsTheActiveOne) {
    // Drops the list sent at the start, so that sent.back() can only come from the switch.
    sent.clear();
    runTask(controller->handleSwitchMonitor(5));  // beyond the list: the last monitor
    EXPECT_EQ(controller->hostMonitorIndex(), 1);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["active"], 1);
    EXPECT_EQ(sent.back()["monitors"].size(), 2u);
    // The right monitor's size, 1040 - 640 = 400 by 360, which tells it apart from the left one by
    // width alone.
    EXPECT_TRUE(videoSizeBecomes(QSize(kScreenWidth - kLeftWidth, kScreenHeight)))
        << renderer.videoSize().width() << "x" << renderer.videoSize().height();
    EXPECT_EQ(encoding().maxBitrate, 6'000'000) << "the preset follows every recapture";

    runTask(controller->handleSwitchMonitor(0));
    EXPECT_EQ(sent.back()["active"], 0);
    EXPECT_TRUE(videoSizeBecomes(QSize(kLeftWidth, kScreenHeight)));
    EXPECT_EQ(pair->client().connectionState(), webrtc::PeerConnectionState::connected);
}

TEST_F(HostCaptureTest, QualityModeSetsTheLimitsAndRecapturesOnlyForANewFrameRate) {
    // The counts below are relative to this one, so they do not depend on how many captures the
    // start needed.
    const int captures = controller->captureCount();
    runTask(controller->handleQualityMode("fast"));  // unknown: balanced, as before
    EXPECT_EQ(quality, QualityPreset::balanced);
    EXPECT_EQ(controller->captureCount(), captures);
    EXPECT_EQ(notifications, 2);  // the start's capture, then "qm"

    runTask(controller->handleQualityMode("low"));  // speed: 60 fps, 3.5 Mbit/s, 1.25
    EXPECT_EQ(quality, QualityPreset::speed);
    EXPECT_EQ(controller->captureCount(), captures + 1);
    EXPECT_EQ(controller->currentCapture()->frameRate, 60);
    EXPECT_EQ(encoding().maxBitrate, 3'500'000);
    EXPECT_EQ(encoding().minBitrate, 800'000);
    EXPECT_EQ(encoding().scaleResolutionDownBy, 1.25);
    EXPECT_EQ(pair->host().videoSender()->parameters().degradationPreference,
              DegradationPreference::maintainFramerate);
    // The 640 x 360 capture divided by 1.25 is 512 x 288. The scaling is done by the encoder
    // settings; the captured monitor is the same.
    EXPECT_TRUE(videoSizeBecomes(QSize(512, 288)))
        << renderer.videoSize().width() << "x" << renderer.videoSize().height();

    // Speed and quality both run at 60 fps, so going from one to the other touches the sender's
    // limits alone. The scale must return to 1.0 as well, or the video would stay at 512 x 288.
    runTask(controller->handleQualityMode("high"));  // quality: 60 fps too, no recapture
    EXPECT_EQ(quality, QualityPreset::quality);
    EXPECT_EQ(controller->captureCount(), captures + 1);
    EXPECT_EQ(encoding().maxBitrate, 15'000'000);
    EXPECT_EQ(encoding().scaleResolutionDownBy, 1.0);
    EXPECT_TRUE(videoSizeBecomes(QSize(kLeftWidth, kScreenHeight)));
}

TEST_F(HostCaptureTest, CursorOptionRecapturesOnlyWhenItChanges) {
    const int captures = controller->captureCount();
    bridgeCalls.clear();
    runTask(controller->handleCursorOption(true));
    EXPECT_EQ(controller->captureCount(), captures + 1);
    EXPECT_TRUE(controller->currentCapture()->showCursor);
    ASSERT_EQ(callsOf("setCursorVisible").size(), 1u);
    EXPECT_EQ(callsOf("setCursorVisible")[0].args.value(fromUtf8("visible")), QVariant(true));

    runTask(controller->handleCursorOption(true));  // same value: the pointer only
    EXPECT_EQ(controller->captureCount(), captures + 1);
    EXPECT_EQ(callsOf("setCursorVisible").size(), 2u);

    // The drawn pointer and the host's real pointer are separate: turning the option off still
    // recaptures, which makes captures + 2, but the bridge's call count stays at 2.
    allowControl = false;  // without control the host's pointer is left alone
    runTask(controller->handleCursorOption(false));
    EXPECT_EQ(controller->captureCount(), captures + 2);
    EXPECT_FALSE(controller->currentCapture()->showCursor);
    EXPECT_EQ(callsOf("setCursorVisible").size(), 2u);
    EXPECT_TRUE(waitUntil([&] { return renderer.framesRendered() >= 10; }, 10000));
}

TEST_F(HostCaptureTest, ResolutionAdaptAsksTheHostBridgeAndRecapturesWhenItSwitched) {
    // On monitor 1 the requested displayIndex can be told from a default of 0. The bridge calls
    // are cleared after the switch, so the lists below start with the adaptation.
    runTask(controller->handleSwitchMonitor(1));
    const int captures = controller->captureCount();
    bridgeCalls.clear();

    displayModeAnswer = false;  // refused: nothing else happens
    // Without a size from the client the controller asks for 1280 x 720.
    runTask(controller->handleResolutionAdapt(true, std::nullopt, std::nullopt));
    ASSERT_EQ(callsOf("setDisplayResolution").size(), 1u);
    const QVariantMap asked = callsOf("setDisplayResolution")[0].args;
    EXPECT_EQ(asked.value(fromUtf8("displayIndex")).toInt(), 1);
    EXPECT_EQ(asked.value(fromUtf8("width")).toInt(), 1280);
    EXPECT_EQ(asked.value(fromUtf8("height")).toInt(), 720);
    EXPECT_EQ(controller->captureCount(), captures);

    displayModeAnswer = true;
    runTask(controller->handleResolutionAdapt(true, 800, 600));
    EXPECT_EQ(callsOf("setDisplayResolution").back().args.value(fromUtf8("width")).toInt(), 800);
    EXPECT_EQ(controller->captureCount(), captures + 1);

    // Turning adaptation off restores the mode and recaptures too, and the capture stays on the
    // second monitor rather than falling back to the first.
    runTask(controller->handleResolutionAdapt(false, std::nullopt, std::nullopt));
    EXPECT_EQ(callsOf("restoreDisplayResolution").size(), 1u);
    EXPECT_EQ(controller->captureCount(), captures + 2);
    EXPECT_EQ(controller->hostMonitorIndex(), 1);
}

TEST_F(HostCaptureTest, ThePresetIsAppliedAgainAfterConnectingUnlessTheSessionChanged) {
    // Puts the sender out of step with the preset, so that a return to 6 Mbit/s proves a new
    // application. The parameters are read, changed and written back so that the other fields keep
    // their values. A failed assertion in here leaves the lambda, not the test.
    auto lowerBitrate = [&] {
        auto parameters = pair->host().videoSender()->parameters();
        parameters.encodings[0].maxBitrate = 1'000'000;
        ASSERT_TRUE(pair->host().videoSender()->setParameters(parameters).ok());
    };
    lowerBitrate();
    controller->onSessionConnected();
    EXPECT_TRUE(waitUntil([&] { return encoding().maxBitrate == 6'000'000; }, 2000));
    // Lowered again without another onSessionConnected(): the value can only come back if the one
    // call leads to a second application.
    lowerBitrate();
    EXPECT_TRUE(waitUntil([&] { return encoding().maxBitrate == 6'000'000; }, 2000))
        << "the second application";

    controller->onSessionConnected();
    lowerBitrate();
    // This must come before spinFor runs the event loop. The bitrate is lowered after
    // onSessionConnected(), so anything applied during that call is already overwritten, and a
    // value still at 1 Mbit/s after the wait means that no later application took place.
    ++generation;  // the session ended before the timer fired
    spinFor(400);
    EXPECT_EQ(encoding().maxBitrate, 1'000'000);
}

// ---- Input through the real X11 host bridge ----------------------------------------------

class HostInputX11Test : public ::testing::Test, protected HostInputLoopback {
  protected:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 720;

    void SetUp() override {
        std::string error;
        // Unlike the capture suite, each test here has its own server, so pointer position and
        // held keys do not carry over from one test to the next.
        xvfb = XvfbServer::start(kWidth, kHeight, &error);
        ASSERT_NE(xvfb, nullptr) << error;
        X11PlatformOptions platformOptions;
        platformOptions.displayName = QString::fromStdString(xvfb->display());
        HostBridgePluginOptions pluginOptions;
        // The restore file lives in the temporary directory, which is removed together with the
        // fixture.
        pluginOptions.displayRestoreFile = dataDir.path() + fromUtf8("/display_restore.json");
        plugin = HostBridgePlugin::registerWith(ChannelMessenger::instance(),
                                                createX11Platform(platformOptions).value(),
                                                pluginOptions);
        probe = std::make_unique<test::XEventProbe>(QString::fromStdString(xvfb->display()));
        ASSERT_TRUE(probe->ready());

        ASSERT_NO_FATAL_FAILURE(connectHostInput());
    }

    // Input is disconnected while the plug-in is still registered. The X server goes last, as a
    // member declared before the plug-in and the probe, so both still have their display when they
    // are torn down.
    void TearDown() override {
        disconnectHostInput();
        probe.reset();
        plugin.reset();
    }

    // Runs the event loop (which carries the host bridge's calls) while the probe reads the
    // X server, until `done` holds over what arrived.
    bool observe(const std::function<bool(const std::vector<test::ProbeEvent>&)>& done,
                 int timeoutMs = 5000) {
        // The tests count on drain() returning what was gathered since the last clear(), so the
        // condition judges the whole record and not just the latest batch.
        return waitUntil([&] { return done(probe->drain(5)); }, timeoutMs);
    }

    static std::vector<test::ProbeEvent> ofType(const std::vector<test::ProbeEvent>& events,
                                                int type) {
        std::vector<test::ProbeEvent> found;
        for (const test::ProbeEvent& e : events) {
            if (e.type == type) found.push_back(e);
        }
        return found;
    }

    // The normalized coordinate that lands on pixel `px` of an extent (the plug-in maps 0..1
    // onto 0..extent-1; the third of a pixel added survives the wire's 5 decimals).
    static double at(int px, int extent) { return (px + 0.3) / (extent - 1); }

    // Asks for the pointer's position instead of waiting for a motion event, and polls because a
    // move crosses the data channel and the bridge before it reaches the server.
    bool pointerAt(int x, int y) {
        return waitUntil([&] { return probe->pointer() == std::make_pair(x, y); }, 5000);
    }

    QTemporaryDir dataDir;
    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<HostBridgePlugin> plugin;
    std::unique_ptr<test::XEventProbe> probe;
};

TEST_F(HostInputX11Test, MovesClicksAndKeysFromTheClientReachTheXServer) {
    // A burst of numbered moves ends where the last one points.
    for (int q = 0; q < 200; ++q) {
        // Integer steps from pixel 128 to 960: q = 0 gives 128, q = 100 gives 128 + 83200 / 199 =
        // 546, and q = 199 gives exactly 960.
        const double x = at(128 + (960 - 128) * q / 199, kWidth);
        ASSERT_TRUE(
            input->sendText(InputProtocol::encodeMouseMove(0, q, x, at(360, kHeight))).ok());
    }
    EXPECT_TRUE(pointerAt(960, 360)) << probe->pointer().first << "," << probe->pointer().second;
    EXPECT_EQ(controller->lastMoveSeq(), 199);

    // An old move is dropped; a newer one is applied.
    probe->clear();
    ASSERT_TRUE(
        input->sendText(InputProtocol::encodeMouseMove(0, 5, at(128, kWidth), at(72, kHeight)))
            .ok());
    // Here at(640, 1280) is 640.3 / 1279, or 0.50063 in five decimals, and 0.50063 x 1279 is
    // 640.3, inside pixel 640. A bare 640 / 1279 would be 0.50039, which comes back as 639.999,
    // just short of the pixel.
    ASSERT_TRUE(
        input->sendText(InputProtocol::encodeMouseMove(0, 300, at(640, kWidth), at(360, kHeight)))
            .ok());
    EXPECT_TRUE(pointerAt(640, 360));
    // The final position alone would not reveal a stale move that was applied and then overridden,
    // so the motion events are searched for its target.
    for (const test::ProbeEvent& e : ofType(probe->drain(100), kMotionNotify)) {
        EXPECT_FALSE(e.x == 128 && e.y == 72) << "the stale move reached the server";
    }

    probe->clear();
    const double clickX = at(320, kWidth);
    const double clickY = at(180, kHeight);
    // The pointer rests at 640, 360 when this is sent, so a press seen at 320, 180 shows that a
    // click carries its own position. The client's button 0 arrives as X button 1, the left one.
    ASSERT_TRUE(events->sendText(InputProtocol::encodeMouseDown(0, 0, clickX, clickY)).ok());
    ASSERT_TRUE(events->sendText(InputProtocol::encodeMouseUp(0, 0, clickX, clickY)).ok());
    ASSERT_TRUE(events
                    ->sendText(InputProtocol::encodeKeyEvent("a", 0x00070004, "a", true, false,
                                                             false, false, false))
                    .ok());
    ASSERT_TRUE(events
                    ->sendText(InputProtocol::encodeKeyEvent("a", 0x00070004, "a", false, false,
                                                             false, false, false))
                    .ok());
    // Waits for the releases, which come after their presses, so both presses are in the record
    // once this holds. Exact counts are then taken from that record.
    ASSERT_TRUE(observe([](const auto& seen) {
        return ofType(seen, kButtonRelease).size() >= 1 && ofType(seen, kKeyRelease).size() >= 1;
    })) << "events seen: "
        << probe->drain(0).size();
    const auto all = probe->drain(0);
    const auto presses = ofType(all, kButtonPress);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].detail, 1u);
    EXPECT_EQ(presses[0].x, 320);
    EXPECT_EQ(presses[0].y, 180);
    const auto keys = ofType(all, kKeyPress);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].text, fromUtf8("a"));
}

TEST_F(HostInputX11Test, ControlOffReleasesHeldKeysAndDropsLaterInput) {
    // Shift goes down and no release follows, which leaves a held key for the controller to let
    // go.
    ASSERT_TRUE(events
                    ->sendText(InputProtocol::encodeKeyEvent("shift", 0x000700E1, std::nullopt,
                                                             true, true, false, false, false))
                    .ok());
    ASSERT_TRUE(observe([](const auto& seen) { return ofType(seen, kKeyPress).size() >= 1; }));
    probe->clear();

    controller->setHostAllowControl(false);
    // The change is announced to the client in exactly one message, already there when
    // setHostAllowControl() returns.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dump(), R"({"t":"hp","ctl":false,"ft":true,"plat":"linux"})");
    EXPECT_TRUE(observe([](const auto& seen) { return ofType(seen, kKeyRelease).size() >= 1; }))
        << "the held shift key was not released";

    probe->clear();
    ASSERT_TRUE(events->sendText(InputProtocol::encodeTypeText("zz")).ok());
    ASSERT_TRUE(events->sendText(InputProtocol::encodeMouseDown(0, 0, 0.5, 0.5)).ok());
    // Nothing can be waited for when input should be dropped, so the loop runs for half a second
    // to let both messages arrive before the record is checked.
    spinFor(500);
    const auto after = probe->drain(100);
    EXPECT_TRUE(ofType(after, kKeyPress).empty());
    EXPECT_TRUE(ofType(after, kButtonPress).empty());

    // On again: the next message is applied, the dropped ones are not replayed.
    controller->setHostAllowControl(true);
    probe->clear();
    // A different letter from the dropped "zz", so a replayed keystroke would show up in the count
    // or in the text.
    ASSERT_TRUE(events->sendText(InputProtocol::encodeTypeText("k")).ok());
    ASSERT_TRUE(observe([](const auto& seen) { return ofType(seen, kKeyPress).size() >= 1; }));
    // The first key press ends the wait above; this extra time lets any further one arrive before
    // they are counted.
    spinFor(200);
    const auto typed = ofType(probe->drain(100), kKeyPress);
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_EQ(typed[0].text, fromUtf8("k"));
}

TEST_F(HostInputX11Test, ClosingAnInputChannelReleasesHeldButtons) {
    ASSERT_TRUE(events->sendText(InputProtocol::encodeMouseDown(0, 0, 0.5, 0.5)).ok());
    ASSERT_TRUE(observe([](const auto& seen) { return ofType(seen, kButtonPress).size() >= 1; }));
    probe->clear();
    // The button was pressed through events, yet input is the channel closed: what is held is
    // released whichever of the two brought it.
    input->close();
    EXPECT_TRUE(observe([](const auto& seen) { return ofType(seen, kButtonRelease).size() >= 1; }))
        << "the held button was not released when the channel closed";
}

}  // namespace
}  // namespace pellora

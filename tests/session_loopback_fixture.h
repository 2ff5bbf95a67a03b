/*
 * Builds the costly parts once per suite (display, scratch folder, host-bridge plugin, signal
 * server) and gives each test fresh desks on top of them. Suite setup stops at the first failure
 * and keeps its text; every test then fails on that text before its body runs. A test makes its
 * desks, starts a session between two of them and waits for the picture. Its desks go at the end
 * of the test, while the suite's objects stay until the last test is done.
 */
#pragma once
// The fixture of whole sessions between two WebRtcSessionManagers in one process: each desk has
// its own settings store and SignalingService registered with a real pellora-signal, the peers
// are real webrtcbin connections over the test's private veth pair, and the host captures an
// Xvfb screen and talks to the fake host-bridge platform.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/app_settings.h"
#include "core/testing/run_task.h"
#include "host_bridge/host_bridge_plugin.h"
#include "host_bridge/method_channel.h"
#include "host_bridge/platform/fake/fake_platform.h"
#include "services/testing/session_test_desk.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/test_support/test_environment.h"
#include "webrtc/test_support/x_test_screen.h"

namespace pellora::test_support {

using namespace std::chrono_literals;

// Applies to one wait, not a whole connection: reachVideo waits twice, so it can take up to 60 s
// before it fails.
constexpr auto kLinkLimit = 30s;

using Desk = SessionTestDesk;

class SessionLoopbackFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setupError.clear();
        const auto& network = webrtc::testing::networkSetup();
        if (!network.isolated) {
            setupError = "no private network: " + network.reason;
            return;
        }
        std::string error;
        xvfb = webrtc::testing::XvfbServer::start(1280, 720, &error).release();
        if (!xvfb) {
            setupError = "Xvfb: " + error;
            return;
        }
        // Set before the plugin and any desk exist, so whatever they open by DISPLAY is the Xvfb
        // screen.
        qputenv("DISPLAY", QByteArray::fromStdString(xvfb->display()));
        // Painting is optional: if the screen cannot be opened, setup goes on and no error is
        // recorded.
        if (auto screen = webrtc::testing::XTestScreen::open(xvfb->display())) {
            screen->paintNoise(0, 0, 1280, 720, 200);
            screen->flush();
        }

        scratch = new QTemporaryDir;
        // Received files land in the platform's downloads folder: a scratch home's.
        QDir(scratch->path()).mkpath(QStringLiteral("home"));
        qputenv("HOME", QFile::encodeName(scratch->filePath(QStringLiteral("home"))));
        fakeHost = std::make_shared<FakeHostState>();
        HostBridgePluginOptions options;
        options.displayRestoreFile = scratch->filePath(QStringLiteral("display_restore.json"));
        plugin = HostBridgePlugin::registerWith(ChannelMessenger::instance(),
                                                makeFakePlatform(fakeHost, false), options)
                     .release();

        server = new SignalServerProcess(QStringLiteral(PELLORA_SIGNAL_BINARY), scratch->path());
        if (!server->start()) setupError = "pellora-signal: " + server->log().toStdString();
    }

    // Also runs after a setup that stopped early, where the pointers not reached are still null
    // and delete does nothing. The server and the plugin were given paths inside scratch, so they
    // go before it.
    static void TearDownTestSuite() {
        delete server;
        delete plugin;
        delete scratch;
        delete xvfb;
        server = nullptr;
        plugin = nullptr;
        scratch = nullptr;
        xvfb = nullptr;
    }

    // A fatal failure here makes GoogleTest skip the test body, so makeDesk never meets a null
    // server.
    void SetUp() override { ASSERT_TRUE(setupError.empty()) << setupError; }

    void TearDown() override {
        desks.clear();
        spinFor(200ms);  // closed connections finish on the event loop
    }

    // The reference stays valid when more desks are added, since the vector may move its pointers
    // but not the desks. It ends with TearDown. A desk that failed to register is still returned,
    // with the failure recorded.
    Desk& makeDesk(SessionTiming timing = loopbackSessionTiming()) {
        desks.push_back(startSessionTestDesk(server->url().toString(), timing));
        EXPECT_TRUE(desks.back()->registered()) << server->log().toStdString();
        return *desks.back();
    }

    static void enableUnattended(Desk& host, const QString& password) {
        runTask(host.desk->settings().setUnattendedPassword(password, true));
        ASSERT_TRUE(host.desk->settings().unattendedEnabled());
    }

    // Both sides connected and the client shows the host's screen.
    static ::testing::AssertionResult reachVideo(Desk& client, Desk& host) {
        if (!waitUntil([&] { return client.connected() && host.connected(); }, kLinkLimit)) {
            return ::testing::AssertionFailure()
                   << "not connected: client " << sessionPhaseName(client->phase()).toStdString()
                   << " / " << client->lastErrorOrEmpty().toStdString() << ", host "
                   << sessionPhaseName(host->phase()).toStdString() << " / "
                   << host->lastErrorOrEmpty().toStdString();
        }
        if (!waitUntil([&] { return client.frames() > 0; }, kLinkLimit)) {
            return ::testing::AssertionFailure() << "no video frame reached the client";
        }
        return ::testing::AssertionSuccess();
    }

    static inline webrtc::testing::XvfbServer* xvfb = nullptr;
    static inline QTemporaryDir* scratch = nullptr;
    // Shared with the plugin's platform and kept from test to test: compare counters with their
    // value at the test's start, and clear any display modes you set.
    static inline std::shared_ptr<FakeHostState> fakeHost;
    static inline HostBridgePlugin* plugin = nullptr;
    static inline SignalServerProcess* server = nullptr;
    // Empty means the suite is ready.
    static inline std::string setupError;

    std::vector<std::unique_ptr<Desk>> desks;
};

}  // namespace pellora::test_support

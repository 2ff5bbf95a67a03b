// Start-up: the order of the host bridge calls, the login item winning over the stored
// setting, the tray tooltip, the run's own signaling server; and the root switch.

#include "features/shell/app_services.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "core/app_settings.h"
#include "core/fake_secret_backend.h"
#include "features/shell/root_controller.h"
#include "features/shell/testing/bridge_recorder.h"
#include "protocol/device_id.h"
#include "services/file_transfer_service.h"
#include "services/signaling_service.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/test_desk.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {
namespace {

using test_support::BridgeRecorder;
using test_support::runTask;
using test_support::waitUntil;

// Gives each test its own signaling server process and a recorder that answers and logs the host
// bridge calls. The services a test starts are locals of its body, so they are gone before these
// members are destroyed.
class AppServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        QDir().mkpath(_dir.path() + QStringLiteral("/server"));
        _server = std::make_unique<test_support::SignalServerProcess>(
            QStringLiteral(PELLORA_SIGNAL_BINARY), _dir.path() + QStringLiteral("/server"));
        ASSERT_TRUE(_server->start()) << _server->log().toStdString();
    }

    // Runs the whole start-up to its end. Settings live in configDir, so a second call with the
    // same directory finds what the first one stored; the secret backend is a fake made by the
    // factory, so the real keychain is not involved.
    std::unique_ptr<AppServices> start(const QString& configDir) {
        StartupOptions options;
        options.location = SettingsLocation(configDir);
        options.signalingUrl = _server->url();
        options.secretBackend = [](const QString&) {
            return std::make_unique<FakeSecretBackend>();
        };
        return runTask(AppServices::start(std::move(options)));
    }

    // Declared before the server and therefore destroyed after it: the directory is removed only
    // once the server object is gone.
    QTemporaryDir _dir;
    std::unique_ptr<test_support::SignalServerProcess> _server;
    BridgeRecorder bridge;
};

TEST_F(AppServicesTest, LoginItemWinsAndTrayTooltipCarriesTheId) {
    bridge.answer(QStringLiteral("getLaunchAtStartup"), true);
    auto services = start(_dir.path() + QStringLiteral("/a"));

    EXPECT_TRUE(services->settings().launchAtStartup());
    // Fatal, because the indexed reads below need both calls to exist.
    ASSERT_GE(bridge.calls().size(), 2u);
    EXPECT_EQ(bridge.calls()[0].method, QStringLiteral("getLaunchAtStartup"));
    EXPECT_EQ(bridge.calls()[1].method, QStringLiteral("configureBackgroundService"));
    const QString id = services->settings().deviceId();
    // An ID of 123456789 is expected as 123 456 789: left(3), mid(3, 3) and the rest from index 6.
    EXPECT_EQ(bridge.calls()[1].arguments.value(QStringLiteral("tooltip")).toString(),
              QStringLiteral("Pellora \u2014 ") + id.left(3) + QLatin1Char(' ') + id.mid(3, 3) +
                  QLatin1Char(' ') + id.mid(6));
    EXPECT_EQ(bridge.calls()[1].arguments.value(QStringLiteral("runInBackground")).toBool(),
              services->settings().runInBackground());

    // The run's server is used although the stored URL is the default one.
    EXPECT_NE(services->settings().signalingUrl(), _server->url().toString());
    ASSERT_TRUE(
        waitUntil([&] { return services->signaling().state() == SignalingState::connected; }));
}

TEST_F(AppServicesTest, SystemWithoutLoginItemTurnsTheSettingOff) {
    {
        // The block destroys the first services before the second start. Their destructor clears
        // the one shared tray listener, which would otherwise remove the listener the second start
        // sets. The setting is turned on after start-up because start-up itself overwrites it with
        // the login item's state.
        auto first = start(_dir.path() + QStringLiteral("/b"));
        runTask(first->settings().setLaunchAtStartup(true));
    }
    // This differs from the stored true, so start-up writes false to the settings.
    bridge.answer(QStringLiteral("getLaunchAtStartup"), false);
    auto services = start(_dir.path() + QStringLiteral("/b"));
    EXPECT_FALSE(services->settings().launchAtStartup());
}

TEST_F(AppServicesTest, RootShowsTheSessionScreenOnlyForClientSessions) {
    auto host = start(_dir.path() + QStringLiteral("/host"));
    auto client = start(_dir.path() + QStringLiteral("/client"));
    // Declared after the services, so the controllers are destroyed first and do not outlive the
    // session managers they were given.
    RootController hostRoot(host->sessionManager());
    RootController clientRoot(client->sessionManager());
    ASSERT_TRUE(waitUntil([&] {
        return host->signaling().state() == SignalingState::connected &&
               client->signaling().state() == SignalingState::connected;
    }));
    EXPECT_FALSE(clientRoot.showSession());

    runTask(client->sessionManager().connectToDesk(std::nullopt, host->settings().deviceId()));
    EXPECT_TRUE(clientRoot.showSession());  // from `requesting` on
    EXPECT_EQ(
        clientRoot.connectingText(),
        QStringLiteral("Connecting to ") +
            QString::fromStdString(formatDeviceId(host->settings().deviceId().toStdString())) +
            QStringLiteral("..."));
    // Waiting first gives the next check its meaning: the host has a request by then and still
    // shows no session.
    ASSERT_TRUE(waitUntil([&] { return host->sessionManager().hasPendingRequest(); }));
    EXPECT_FALSE(hostRoot.showSession());  // a host keeps the dashboard

    clientRoot.cancel();
    ASSERT_TRUE(waitUntil([&] { return !clientRoot.showSession(); }));
}

}  // namespace
}  // namespace pellora

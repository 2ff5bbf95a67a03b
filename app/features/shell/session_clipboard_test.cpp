// The program's clipboard hook: a client's "cb" lands on the host's application clipboard, and
// the client reads its own clipboard when no text is given. Two desks started like the program
// starts, talking through the real pellora-signal; the host captures a private Xvfb screen.
// On the offscreen platform the clipboard is the process's own, shared by both desks.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

#include "core/app_settings.h"
#include "core/fake_secret_backend.h"
#include "core/testing/run_task.h"
#include "features/shell/app_services.h"
#include "features/shell/testing/bridge_recorder.h"
#include "services/signaling_service.h"
#include "services/testing/session_x_display.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::BridgeRecorder;
using test_support::runTask;
using test_support::spinFor;
using test_support::waitUntil;

class SessionClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        const QString display = test_support::ensureSessionXDisplay();
        ASSERT_TRUE(display.isEmpty()) << display.toStdString();
        QDir().mkpath(_dir.path() + QStringLiteral("/server"));
        _server = std::make_unique<test_support::SignalServerProcess>(
            QStringLiteral(PELLORA_SIGNAL_BINARY), _dir.path() + QStringLiteral("/server"));
        ASSERT_TRUE(_server->start()) << _server->log().toStdString();
    }

    std::unique_ptr<AppServices> start(const QString& name) {
        StartupOptions options;
        options.location = SettingsLocation(_dir.path() + QLatin1Char('/') + name);
        options.signalingUrl = _server->url();
        options.secretBackend = [](const QString&) {
            return std::make_unique<FakeSecretBackend>();
        };
        return runTask(AppServices::start(std::move(options)));
    }

    QTemporaryDir _dir;
    std::unique_ptr<test_support::SignalServerProcess> _server;
    BridgeRecorder bridge;
};

TEST_F(SessionClipboardTest, ClientClipboardTextLandsOnTheHostsClipboard) {
    auto host = start(QStringLiteral("host"));
    auto client = start(QStringLiteral("client"));
    ASSERT_TRUE(waitUntil([&] {
        return host->signaling().state() == SignalingState::connected &&
               client->signaling().state() == SignalingState::connected;
    }));
    WebRtcSessionManager& hostManager = host->sessionManager();
    WebRtcSessionManager& clientManager = client->sessionManager();

    runTask(clientManager.connectToDesk(std::nullopt, host->settings().deviceId()));
    ASSERT_TRUE(waitUntil([&] { return hostManager.hasPendingRequest(); }));
    runTask(hostManager.acceptIncomingRequest(*hostManager.pendingRequest()));
    ASSERT_TRUE(waitUntil(
        [&] {
            return clientManager.phase() == SessionPhase::connected &&
                   hostManager.phase() == SessionPhase::connected;
        },
        20s))
        << clientManager.statusTextOrEmpty().toStdString() << " / "
        << clientManager.lastErrorOrEmpty().toStdString();

    // The host's display list arrives once its end of the control channel is bound.
    ASSERT_TRUE(waitUntil([&] { return !clientManager.monitors().empty(); }));

    QClipboard* clipboard = QGuiApplication::clipboard();
    guiSessionClipboard().writeText(QStringLiteral("probe"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("probe"));
    EXPECT_EQ(guiSessionClipboard().readText(), QStringLiteral("probe"));
    clipboard->clear();
    // An empty clipboard sends nothing (and says so); this also waits for the control channel.
    EXPECT_FALSE(runTask(clientManager.syncLocalClipboardToRemote()));

    const QString text = QStringLiteral("Grüße\nzeile 2");
    ASSERT_TRUE(waitUntil([&] { return runTask(clientManager.syncLocalClipboardToRemote(text)); }))
        << "the control channel never opened";
    EXPECT_TRUE(waitUntil([&] { return clipboard->text() == text; }))
        << clipboard->text().toStdString();

    // Without text the client sends what its clipboard holds; the host puts it back.
    clipboard->setText(QStringLiteral("from the clipboard"));
    EXPECT_TRUE(runTask(clientManager.syncLocalClipboardToRemote()));

    // With control switched off the host leaves its clipboard alone.
    hostManager.setHostAllowControl(false);
    clipboard->setText(QStringLiteral("kept"));
    EXPECT_TRUE(runTask(clientManager.syncLocalClipboardToRemote(QStringLiteral("dropped"))));
    spinFor(500ms);
    EXPECT_EQ(clipboard->text(), QStringLiteral("kept"));

    runTask(clientManager.endSession());
    EXPECT_TRUE(waitUntil([&] { return hostManager.phase() == SessionPhase::idle; }));
}

}  // namespace
}  // namespace pellora

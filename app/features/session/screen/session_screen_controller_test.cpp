// The session screen's controller over a real session manager: two desks on the real
// pellora-signal, the client asking the host. Most cases stay before the connected phase (the
// host's unattended password set): the overlay's views, the password prompt's rules, and input
// that must go nowhere while the session is not connected. One case brings a loopback WebRTC
// link up (the host captures a private Xvfb) for the bars and the reconnect banner.
#include "features/session/screen/session_screen_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QTemporaryDir>
#include <memory>

#include "core/app_settings.h"
#include "core/testing/run_task.h"
#include "features/shell/testing/bridge_recorder.h"
#include "services/file_transfer_service.h"
#include "services/signaling_service.h"
#include "services/testing/session_x_display.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/test_desk.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::SignalServerProcess;
using test_support::TestDesk;
using test_support::TestDeskOptions;
using test_support::waitUntil;

struct Desk {
    std::unique_ptr<TestDesk> desk;
    std::unique_ptr<FileTransferService> transfers;
    std::unique_ptr<WebRtcSessionManager> manager;
};

class SessionScreenControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        _server = std::make_unique<SignalServerProcess>(QStringLiteral(PELLORA_SIGNAL_BINARY),
                                                        _dir.path());
        ASSERT_TRUE(_server->start()) << _server->log().toStdString();
        client = makeDesk(QStringLiteral("Laptop"));
        host = makeDesk(QStringLiteral("Office PC"));
    }

    static SessionTiming relaxedTiming() {
        return SessionTiming{.handshakeTimeout = 20s, .approvalTimeout = 20s};
    }

    std::unique_ptr<Desk> makeDesk(const QString& name, SessionTiming timing = relaxedTiming()) {
        auto result = std::make_unique<Desk>();
        TestDeskOptions options;
        options.signalingUrl = _server->url().toString();
        options.deviceName = name;
        result->desk = std::make_unique<TestDesk>(std::move(options));
        result->transfers = std::make_unique<FileTransferService>();
        result->manager = std::make_unique<WebRtcSessionManager>(
            *result->transfers, result->desk->settings(), result->desk->service(), timing);
        result->desk->service().connect();
        EXPECT_TRUE(waitUntil(
            [&] { return result->desk->service().state() == SignalingState::connected; }));
        return result;
    }

    // The client asks the host, which wants its unattended password.
    void askForPassword() {
        runTask(
            host->desk->settings().setUnattendedPassword(QStringLiteral("correct horse"), true));
        host->desk->service().sendRegistration();
        runTask(client->manager->connectToDesk(std::nullopt, host->desk->settings().deviceId()));
        ASSERT_TRUE(waitUntil([&] { return client->manager->awaitingPassword(); }));
    }

    QTemporaryDir _dir;
    std::unique_ptr<SignalServerProcess> _server;
    std::unique_ptr<Desk> client;
    std::unique_ptr<Desk> host;
};

TEST_F(SessionScreenControllerTest, OverlayFollowsThePhaseAndThePasswordPrompt) {
    SessionScreenController screen(*client->manager, *client->transfers);
    EXPECT_FALSE(screen.isConnected());
    EXPECT_EQ(screen.overlayView(), QStringLiteral("progress"));
    EXPECT_EQ(screen.statusLine(), QStringLiteral("Connecting..."));  // idle: no status yet
    EXPECT_EQ(screen.peerTitle(), QStringLiteral("Remote Desk"));

    int changes = 0;
    QObject::connect(&screen, &SessionScreenController::changed, [&] { ++changes; });
    askForPassword();
    EXPECT_GT(changes, 0);
    EXPECT_EQ(screen.overlayView(), QStringLiteral("password"));
    EXPECT_TRUE(screen.passwordTitle().startsWith(QStringLiteral("Password for ")));
    EXPECT_EQ(screen.passwordNotice(), QString());

    // "Connect" with an empty field does nothing: the prompt stays.
    screen.submitPassword(QString(), true);
    EXPECT_TRUE(client->manager->awaitingPassword());
    EXPECT_EQ(screen.overlayView(), QStringLiteral("password"));

    // A wrong password goes to the host and the prompt falls back to the progress view.
    screen.submitPassword(QStringLiteral("wrong"), false);
    EXPECT_FALSE(client->manager->awaitingPassword());
    EXPECT_EQ(screen.overlayView(), QStringLiteral("progress"));
    EXPECT_FALSE(screen.statusLine().isEmpty());

    // The host's next challenge brings the prompt back, saying why.
    ASSERT_TRUE(waitUntil([&] { return client->manager->awaitingPassword(); }));
    EXPECT_EQ(screen.overlayView(), QStringLiteral("password"));
    EXPECT_EQ(screen.passwordNotice(),
              QStringLiteral("Wrong password. Please try again. 4 attempts left before this desk "
                             "is locked out for a while."));
}

TEST_F(SessionScreenControllerTest, CancellingThePasswordEndsTheAttempt) {
    SessionScreenController screen(*client->manager, *client->transfers);
    askForPassword();
    screen.cancelPassword();
    EXPECT_TRUE(waitUntil([&] { return client->manager->phase() == SessionPhase::idle; }));
}

TEST_F(SessionScreenControllerTest, InputGoesNowhereUntilConnected) {
    SessionScreenController screen(*client->manager, *client->transfers);
    askForPassword();
    ASSERT_FALSE(screen.isConnected());

    // The sink forwards to the manager, whose channels are not open yet.
    EXPECT_FALSE(screen.sendInputMessage(R"({"t":"mm","x":0.5,"y":0.5,"d":0,"s":1})"));
    EXPECT_FALSE(screen.sendReliableInputMessage(R"({"t":"tt","text":"x"})"));
    EXPECT_FALSE(screen.sendQuickText(QStringLiteral("hello there")));
    EXPECT_EQ(screen.hostMonitorIndex(), client->manager->hostMonitorIndex());

    // Events on the watched item: a press is not the session's, a key is left to the view.
    QQuickItem item;
    item.setSize(QSizeF(800, 450));
    screen.watchInputItem(&item);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(400, 225), QPointF(400, 225),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&item, &press);
    EXPECT_FALSE(screen.pointer().buttons().anyHeld());
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
    QCoreApplication::sendEvent(&item, &key);
    EXPECT_FALSE(screen.keyboard().anyHeld());
}

TEST_F(SessionScreenControllerTest, ViewStateStartsFreshAndMenusFollowTheHostOs) {
    SessionScreenController screen(*client->manager, *client->transfers);
    EXPECT_FALSE(screen.toolbarCompact());
    EXPECT_FALSE(screen.transferPanelOpen());
    EXPECT_FALSE(screen.audioMuted());
    screen.toggleMute();
    screen.setToolbarCompact(true);
    EXPECT_TRUE(screen.audioMuted());
    EXPECT_TRUE(screen.toolbarCompact());

    // Until the host names its platform the menus are the PC ones.
    EXPECT_EQ(screen.hostOs(), HostOs::pc);
    const QVariantList clipboard = screen.clipboardMenu();
    ASSERT_FALSE(clipboard.isEmpty());
    EXPECT_EQ(clipboard.first().toMap().value(QStringLiteral("hint")).toString(),
              QStringLiteral("Ctrl+C"));
    EXPECT_FALSE(screen.keysMenu().isEmpty());

    // No statistics yet: the short form; quality options in their fixed order.
    EXPECT_EQ(screen.statsLine(), QStringLiteral("0 FPS • 0 ms"));
    const QVariantList options = screen.qualityOptions();
    ASSERT_EQ(options.size(), 3);
    EXPECT_EQ(options[0].toMap().value(QStringLiteral("name")).toString(), QStringLiteral("speed"));
    EXPECT_EQ(options[2].toMap().value(QStringLiteral("label")).toString(),
              QStringLiteral("Quality"));
    EXPECT_DOUBLE_EQ(screen.videoAspect(), 16.0 / 9.0);  // no video yet
}

// Labels of the bars menu, with "✓" before a checked one ("-" for the divider).
QStringList barsMenuLabels(const SessionScreenController& screen) {
    QStringList labels;
    for (const QVariant& entry : screen.barsMenu()) {
        const QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("divider")).toBool()) {
            labels.append(QStringLiteral("-"));
            continue;
        }
        labels.append(
            (map.value(QStringLiteral("checked")).toBool() ? QStringLiteral("✓ ") : QString()) +
            map.value(QStringLiteral("label")).toString());
    }
    return labels;
}

TEST_F(SessionScreenControllerTest, BarsAndReconnectBannerFollowTheSession) {
    const QString display = test_support::ensureSessionXDisplay();
    ASSERT_TRUE(display.isEmpty()) << display.toStdString();
    test_support::BridgeRecorder bridge;  // grants the host's screen capture
    // The resume probe gives up quickly; the ICE restarts after the first wait long.
    SessionTiming timing = relaxedTiming();
    timing.resumeDebounce = 0ms;
    timing.resumeProbeWindow = 300ms;
    timing.iceRestartInterval = 30s;
    client = makeDesk(QStringLiteral("Laptop"), timing);
    WebRtcSessionManager& manager = *client->manager;
    SessionScreenController screen(manager, *client->transfers);
    const auto topBarIs = [&](bool shown) {
        return waitUntil([&] { return manager.showTopBar() == shown; });
    };

    // Not connected: the toolbar shows even with the bar hidden; no bar controls, no pill.
    screen.setShowTopBar(false);
    ASSERT_TRUE(topBarIs(false));
    EXPECT_FALSE(client->desk->settings().showTopBar());
    EXPECT_TRUE(screen.toolbarVisible());
    EXPECT_FALSE(screen.barControlsVisible());
    EXPECT_TRUE(screen.barsMenu().isEmpty());
    EXPECT_FALSE(screen.unhidePillVisible());
    EXPECT_FALSE(screen.reconnectBannerVisible());
    screen.setShowTopBar(true);
    ASSERT_TRUE(topBarIs(true));

    const QString hostId = host->desk->settings().deviceId();
    runTask(manager.connectToDesk(QStringLiteral("Office"), hostId));
    ASSERT_TRUE(waitUntil([&] { return host->manager->hasPendingRequest(); }));
    // While the host's user decides, the client is told so, with the time left.
    ASSERT_TRUE(waitUntil([&] {
        return screen.statusLine().startsWith(
            QStringLiteral("Asking Office to accept the connection... ("));
    })) << screen.statusLine().toStdString();
    EXPECT_TRUE(screen.statusLine().endsWith(QStringLiteral(" s left)")));
    runTask(host->manager->acceptIncomingRequest(*host->manager->pendingRequest()));
    ASSERT_TRUE(waitUntil(
        [&] { return screen.isConnected() && host->manager->phase() == SessionPhase::connected; },
        20s))
        << manager.statusTextOrEmpty().toStdString() << " / "
        << manager.lastErrorOrEmpty().toStdString();
    ASSERT_TRUE(manager.linkUp());

    // The host switches control off and on: the client is told, and its input controls follow.
    ASSERT_TRUE(waitUntil([&] { return screen.controlAllowed(); }));
    EXPECT_EQ(screen.controlNotice(), QString());
    host->manager->setHostAllowControl(false);
    ASSERT_TRUE(waitUntil([&] { return !screen.controlAllowed(); }));
    EXPECT_TRUE(screen.controlNotice().startsWith(
        QStringLiteral("The remote desk has switched off control")));
    host->manager->setHostAllowControl(true);
    ASSERT_TRUE(waitUntil([&] { return screen.controlAllowed(); }));
    EXPECT_EQ(screen.controlNotice(), QString());

    EXPECT_TRUE(screen.toolbarVisible());
    EXPECT_TRUE(screen.barControlsVisible());
    EXPECT_FALSE(screen.unhidePillVisible());
    EXPECT_FALSE(screen.reconnectBannerVisible());
    EXPECT_EQ(barsMenuLabels(screen),
              (QStringList{QStringLiteral("✓ Upper Bar"), QStringLiteral("Scroll Bar"),
                           QStringLiteral("1:1 Pixels"), QStringLiteral("-"),
                           QStringLiteral("Hide Upper Bar")}));

    // "Hide Upper Bar" in the menu; the pill brings the bar back; "Upper Bar" toggles.
    screen.barsCommand(QStringLiteral("hide_both"));
    ASSERT_TRUE(topBarIs(false));
    EXPECT_FALSE(screen.toolbarVisible());
    EXPECT_TRUE(screen.unhidePillVisible());
    EXPECT_EQ(screen.unhidePillText(), QStringLiteral("Show Bar"));
    EXPECT_EQ(barsMenuLabels(screen).first(), QStringLiteral("Upper Bar"));
    screen.setShowTopBar(true);  // the pill
    ASSERT_TRUE(topBarIs(true));
    EXPECT_TRUE(screen.toolbarVisible());
    EXPECT_FALSE(screen.unhidePillVisible());
    screen.barsCommand(QStringLiteral("top"));
    ASSERT_TRUE(topBarIs(false));
    screen.barsCommand(QStringLiteral("top"));
    ASSERT_TRUE(topBarIs(true));
    screen.barsCommand(QStringLiteral("scroll"));  // not in this layout: nothing changes
    EXPECT_TRUE(manager.showTopBar());

    // The host goes silently; the resume probe hears nothing and the banner shows the status.
    host->manager.reset();
    manager.onAppResumed();
    ASSERT_TRUE(waitUntil([&] { return !manager.linkUp(); }));
    EXPECT_TRUE(screen.isConnected());
    EXPECT_TRUE(screen.reconnectBannerVisible());
    ASSERT_TRUE(waitUntil([&] {
        return screen.reconnectText() == QStringLiteral("Reconnecting (attempt 1 of 6)...");
    })) << screen.reconnectText().toStdString();

    // "Reconnect": the same desk (back with a fresh manager) is asked again.
    host->manager = std::make_unique<WebRtcSessionManager>(*host->transfers, host->desk->settings(),
                                                           host->desk->service(), relaxedTiming());
    screen.forceReconnect();
    ASSERT_TRUE(waitUntil([&] { return host->manager->hasPendingRequest(); }));
    EXPECT_EQ(host->manager->pendingRequest()->fromId, client->desk->settings().deviceId());
    EXPECT_EQ(manager.peerName(), QStringLiteral("Office"));
    EXPECT_FALSE(screen.isConnected());
    EXPECT_FALSE(screen.reconnectBannerVisible());
    EXPECT_FALSE(screen.barControlsVisible());
    EXPECT_TRUE(screen.toolbarVisible());
}

}  // namespace
}  // namespace pellora

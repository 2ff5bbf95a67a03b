// Loads the main window with every screen and dialog on the offscreen platform and fails on
// any QML warning or error: the dashboard (wide and compact), each dialog opened through its
// controller, the approval dialog for a real request, the host session bar connecting and
// connected (wide and compact; the host captures a private Xvfb), the incoming-file and desk-link
// questions, and the session screen in its progress and password views with its toolbar menus,
// transfer panel, drop highlight and quick-type dialog. With PELLORA_SCREENSHOT_DIR set, each step
// also saves the window as a PNG there.

#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QTcpServer>
#include <memory>

#include "core/app_settings.h"
#include "core/testing/run_task.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/dashboard/desk_dialog_controller.h"
#include "features/settings/settings_dialog_controller.h"
#include "features/shell/app_services.h"
#include "features/shell/desk_link_prompt_controller.h"
#include "features/shell/file_offer_prompt_controller.h"
#include "features/shell/root_controller.h"
#include "features/shell/shell_controller.h"
#include "features/shell/testing/qml_window_test.h"
#include "services/file_transfer_service.h"
#include "services/signaling_service.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::spinFor;
using test_support::waitUntil;

class QmlScreensTest : public test_support::QmlWindowTest {};

TEST_F(QmlScreensTest, EveryScreenAndDialogLoadsWithoutWarnings) {
    auto app = start(QStringLiteral("app"));
    auto peer = start(QStringLiteral("peer"));
    SavedDesk saved;
    saved.deviceId = peer->settings().deviceId();
    saved.alias = QStringLiteral("Office PC");
    saved.savedPassword = QStringLiteral("remembered");
    runTask(app->settings().upsertSavedDesk(saved));
    SavedDesk other;
    other.deviceId = QStringLiteral("482910351");
    other.alias = QStringLiteral("Living Room");
    runTask(app->settings().upsertSavedDesk(other));
    app->signaling().queryPresence();

    ShellController shell;
    QQuickWindow* window = load(shell);
    ASSERT_NE(window, nullptr) << problems.join(QLatin1Char('\n')).toStdString();
    window->resize(1120, 780);
    render(window, QStringLiteral("01-starting"));

    shell.attachServices(*app);
    ASSERT_TRUE(waitUntil([&] { return shell.dashboard()->attached(); }));
    render(window, QStringLiteral("02-dashboard"));

    shell.settingsDialog()->openDialog();
    render(window, QStringLiteral("03-settings"));
    shell.settingsDialog()->setUnattendedEnabled(true);
    shell.settingsDialog()->setProperty("launchAtStartup", true);
    runTask(shell.settingsDialog()->saveSettings());  // shows the password error
    render(window, QStringLiteral("04-settings-errors"));
    shell.settingsDialog()->cancel();

    shell.dashboard()->deskDialog()->openNew();
    render(window, QStringLiteral("05-desk-new"));
    runTask(shell.dashboard()->deskDialog()->saveDesk(QStringLiteral("12345"), {}, {}, false));
    render(window, QStringLiteral("06-desk-invalid"));
    shell.dashboard()->deskDialog()->openEdit(saved.deviceId);
    render(window, QStringLiteral("07-desk-edit"));
    shell.dashboard()->deskDialog()->cancel();

    QObject* removeDialog = find("removeDeskDialog");
    ASSERT_NE(removeDialog, nullptr);
    QMetaObject::invokeMethod(removeDialog, "ask", Q_ARG(QVariant, QVariant(saved.deviceId)));
    render(window, QStringLiteral("08-remove-desk"));
    QMetaObject::invokeMethod(removeDialog, "close");

    // A real request from the peer: the approval dialog, then the host session bar.
    runTask(peer->sessionManager().connectToDesk(std::nullopt, app->settings().deviceId()));
    ASSERT_TRUE(waitUntil([&] { return shell.dashboard()->requestDialogOpen(); }));
    render(window, QStringLiteral("09-incoming-request"));
    shell.dashboard()->acceptRequest();
    ASSERT_TRUE(waitUntil([&] { return shell.dashboard()->hostBarVisible(); }));
    render(window, QStringLiteral("10-host-bar-connecting"));
    // Connected: the switches and "Send Files", which goes with the file-transfer switch.
    ASSERT_TRUE(waitUntil([&] { return shell.dashboard()->hostBarConnected(); }, 20s))
        << app->sessionManager().statusTextOrEmpty().toStdString();
    QObject* sendFilesButton = find("hostSendFilesButton");
    ASSERT_NE(sendFilesButton, nullptr);
    EXPECT_TRUE(sendFilesButton->property("visible").toBool());
    render(window, QStringLiteral("10-host-bar"));
    window->resize(400, 760);
    render(window, QStringLiteral("10-host-bar-compact"));
    shell.dashboard()->setHostAllowFileTransfer(false);
    EXPECT_FALSE(sendFilesButton->property("visible").toBool());
    render(window, QStringLiteral("10-host-bar-compact-no-files"));
    shell.dashboard()->setHostAllowFileTransfer(true);
    window->resize(1120, 780);

    runTask(app->fileTransfer().handleControlMessage({{"t", "fm"},
                                                      {"id", "f1"},
                                                      {"name", "quarterly report.pdf"},
                                                      {"size", 1572864},
                                                      {"v", 2}}));
    ASSERT_TRUE(waitUntil([&] { return shell.fileOfferPrompt()->isOpen(); }));
    render(window, QStringLiteral("11-incoming-file"));
    shell.fileOfferPrompt()->decline();
    runTask(app->sessionManager().endSession());
    ASSERT_TRUE(waitUntil([&] { return !shell.dashboard()->hostBarVisible(); }));

    shell.deskLinkPrompt()->ask(QStringLiteral("482910351"));
    render(window, QStringLiteral("11-desk-link"));
    window->resize(400, 760);
    render(window, QStringLiteral("11-desk-link-compact"));
    shell.deskLinkPrompt()->cancel();
    render(window, QStringLiteral("12-dashboard-compact"));
    shell.settingsDialog()->openDialog();
    render(window, QStringLiteral("13-settings-compact"));
    shell.settingsDialog()->cancel();
    window->resize(1120, 780);

    // This desk as client: the session page replaces the dashboard.
    runTask(peer->settings().setUnattendedPassword(QStringLiteral("peer password"), true));
    peer->signaling().sendRegistration();
    runTask(app->sessionManager().connectToDesk(std::nullopt, peer->settings().deviceId()));
    ASSERT_TRUE(shell.root()->showSession());
    render(window, QStringLiteral("14-session-connecting"));
    ASSERT_TRUE(waitUntil([&] { return shell.root()->awaitingPassword(); }));
    render(window, QStringLiteral("15-session-password"));
    // A link opened during a session asks over the session screen.
    shell.deskLinkPrompt()->ask(QStringLiteral("482910351"));
    render(window, QStringLiteral("15-session-desk-link"));
    shell.deskLinkPrompt()->cancel();
    // The session screen's own layers over the password view: the compact toolbar, the
    // transfer panel, the drop highlight, the menus and the
    // quick-type dialog.
    QObject* sessionScreen = find("sessionScreen");
    ASSERT_NE(sessionScreen, nullptr);
    auto* screenController = sessionScreen->property("controller").value<QObject*>();
    ASSERT_NE(screenController, nullptr);
    screenController->setProperty("transferPanelOpen", true);
    render(window, QStringLiteral("16-session-transfers"));
    screenController->setProperty("fileDragHover", true);
    screenController->setProperty("toolbarCompact", true);
    render(window, QStringLiteral("17-session-compact"));
    screenController->setProperty("fileDragHover", false);
    screenController->setProperty("toolbarCompact", false);
    screenController->setProperty("transferPanelOpen", false);
    for (const char* menu : {"qualityMenu", "clipboardMenu", "keysMenu", "quickType"}) {
        QObject* popup = find(menu);
        ASSERT_NE(popup, nullptr) << menu;
        QMetaObject::invokeMethod(popup, "open");
        render(window, QStringLiteral("18-session-") + QLatin1String(menu));
        QMetaObject::invokeMethod(popup, "close");
    }
    window->resize(600, 760);
    render(window, QStringLiteral("19-session-narrow"));
    window->resize(1120, 780);
    shell.root()->cancelPassword();
    ASSERT_TRUE(waitUntil([&] { return !shell.root()->showSession(); }));
    ASSERT_TRUE(waitUntil([&] { return shell.dashboard()->attached(); }));
    render(window, QStringLiteral("20-dashboard-again"));
    engine.reset();  // the views go before the controllers and services they show
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

// A peer's registered name is its own text: markup in it is shown as typed. Read as rich text,
// an image in it made the host fetch an address of the peer's choosing before anyone accepted,
// and an unclosed comment hid the real ID that follows the name.
TEST_F(QmlScreensTest, ApprovalDialogShowsThePeersNameAsPlainText) {
    QTcpServer imageHost;
    ASSERT_TRUE(imageHost.listen(QHostAddress::LocalHost));
    int fetches = 0;
    QObject::connect(&imageHost, &QTcpServer::newConnection, [&] { ++fetches; });
    const QString name = QStringLiteral("<b>x</b><img src=http://127.0.0.1:%1/i.png><!--")
                             .arg(imageHost.serverPort());

    auto app = start(QStringLiteral("app"));
    auto peer = start(QStringLiteral("peer"));
    ServerConfig config = peer->settings().serverConfig();
    config.deviceName = name;
    runTask(peer->settings().updateServerConfig(config));
    peer->signaling().sendRegistration();

    ShellController shell;
    QQuickWindow* window = open(shell, *app);
    ASSERT_NE(window, nullptr) << problems.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(waitUntil([&] { return shell.dashboard()->attached(); }));

    ASSERT_TRUE(waitUntil([&] { return peer->signaling().state() == SignalingState::connected; }));
    runTask(peer->sessionManager().connectToDesk(std::nullopt, app->settings().deviceId()));
    ASSERT_TRUE(waitUntil([&] { return shell.dashboard()->requestDialogOpen(); }));
    render(window, QStringLiteral("21-incoming-request-markup"));

    QObject* label = find("requestText");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("textFormat").toInt(), int(Qt::PlainText));
    const QString shown = label->property("text").toString();
    EXPECT_TRUE(shown.startsWith(name)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(peer->settings().formattedDeviceId())) << shown.toStdString();
    // Laid out as plain text the line holds every character of the markup, so it is far wider
    // than the single bold "x" rich text made of it.
    EXPECT_GT(label->property("contentWidth").toReal(), 200.0);
    spinFor(1s);
    EXPECT_EQ(fetches, 0);

    shell.dashboard()->declineRequest();
    engine.reset();
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

// Wrong passwords and the lock they cause are shown to this desk's user, at any width.
TEST_F(QmlScreensTest, ThisDeskShowsFailedPasswordAttemptsAndTheLock) {
    auto app = start(QStringLiteral("app"));
    runTask(app->settings().setUnattendedPassword(QStringLiteral("correct horse"), true));
    ShellController shell;
    QQuickWindow* window = open(shell, *app);
    ASSERT_NE(window, nullptr) << problems.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(waitUntil([&] { return shell.dashboard()->attached(); }));
    QObject* notice = find("signInNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->property("visible").toBool());

    AuthLockout& lockout = app->sessionManager().lockout();
    for (int i = 0; i < 3; ++i) lockout.recordFailure("stranger " + std::to_string(i));
    ASSERT_TRUE(waitUntil([&] { return notice->property("visible").toBool(); }));
    render(window, QStringLiteral("22-dashboard-failed-sign-ins"));
    for (int i = 3; i < 20; ++i) lockout.recordFailure("stranger " + std::to_string(i));
    ASSERT_TRUE(waitUntil([&] {
        return notice->property("text").toString().startsWith(
            QStringLiteral("Password access locked"));
    }));
    render(window, QStringLiteral("23-dashboard-sign-in-locked"));
    window->resize(400, 760);
    render(window, QStringLiteral("24-dashboard-sign-in-locked-compact"));
    engine.reset();
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace pellora

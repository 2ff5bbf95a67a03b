// Loads the main window with every screen and dialog on the offscreen platform and fails on
// any QML warning or error: the dashboard (wide and compact), each dialog opened through its
// controller, the approval dialog for a real request, the host session bar, the incoming-file
// question, and the session screen in its progress and password views with its toolbar menus,
// transfer panel, drop highlight and quick-type dialog.
// With PELLORA_SCREENSHOT_DIR set, each step also saves the window as a PNG there.

#include <QDir>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "core/app_settings.h"
#include "core/fake_secret_backend.h"
#include "core/testing/run_task.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/dashboard/desk_dialog_controller.h"
#include "features/settings/settings_dialog_controller.h"
#include "features/shell/app_services.h"
#include "features/shell/file_offer_prompt_controller.h"
#include "features/shell/root_controller.h"
#include "features/shell/shell_controller.h"
#include "features/shell/testing/bridge_recorder.h"
#include "services/file_transfer_service.h"
#include "services/signaling_service.h"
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

// Collects QML warnings and errors however they are reported.
QStringList* gQmlProblems = nullptr;
QtMessageHandler gPreviousHandler = nullptr;

void collectQmlMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    const bool fromQml = category.startsWith(QStringLiteral("qml")) ||
                         category.startsWith(QStringLiteral("js")) ||
                         category.startsWith(QStringLiteral("qt.qml")) ||
                         category.startsWith(QStringLiteral("qt.quick")) ||
                         text.contains(QStringLiteral("qrc:/"));
    if (gQmlProblems && type != QtDebugMsg && type != QtInfoMsg && fromQml) {
        gQmlProblems->append(category + QStringLiteral(": ") + text);
    }
    if (gPreviousHandler) gPreviousHandler(type, context, text);
}

class QmlScreensTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        QDir().mkpath(_dir.path() + QStringLiteral("/server"));
        _server = std::make_unique<test_support::SignalServerProcess>(
            QStringLiteral(PELLORA_SIGNAL_BINARY), _dir.path() + QStringLiteral("/server"));
        ASSERT_TRUE(_server->start()) << _server->log().toStdString();
        gQmlProblems = &problems;
        gPreviousHandler = qInstallMessageHandler(collectQmlMessages);
        _screenshots = qEnvironmentVariable("PELLORA_SCREENSHOT_DIR");
    }

    void TearDown() override {
        engine.reset();
        qInstallMessageHandler(gPreviousHandler);
        gQmlProblems = nullptr;
    }

    std::unique_ptr<AppServices> start(const QString& name) {
        StartupOptions options;
        options.location = SettingsLocation(_dir.path() + QLatin1Char('/') + name);
        options.signalingUrl = _server->url();
        options.secretBackend = [](const QString&) {
            return std::make_unique<FakeSecretBackend>();
        };
        auto services = runTask(AppServices::start(std::move(options)));
        EXPECT_TRUE(waitUntil(
            [&] { return services->signaling().state() == SignalingState::connected; }));
        return services;
    }

    QQuickWindow* load(ShellController& shell) {
        engine = std::make_unique<QQmlApplicationEngine>();
        QObject::connect(engine.get(), &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& error : list) problems.append(error.toString());
        });
        engine->setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue(&shell)},
                                      {QStringLiteral("visible"), true}});
        engine->load(QUrl(QStringLiteral("qrc:/pellora/shell/Main.qml")));
        if (engine->rootObjects().isEmpty()) return nullptr;
        return qobject_cast<QQuickWindow*>(engine->rootObjects().first());
    }

    // Lets the window lay out and render once, and saves it when asked to.
    void render(QQuickWindow* window, const QString& step) {
        spinFor(300ms);  // opening animations of dialogs
        const QImage image = window->grabWindow();
        EXPECT_FALSE(image.isNull()) << step.toStdString();
        if (!_screenshots.isEmpty()) {
            QDir().mkpath(_screenshots);
            image.save(_screenshots + QLatin1Char('/') + step + QStringLiteral(".png"));
        }
        EXPECT_TRUE(problems.isEmpty()) << step.toStdString() << ":\n"
                                        << problems.join(QLatin1Char('\n')).toStdString();
        problems.clear();
    }

    QObject* find(const char* objectName) {
        return engine->rootObjects().first()->findChild<QObject*>(QLatin1String(objectName));
    }

    QTemporaryDir _dir;
    std::unique_ptr<test_support::SignalServerProcess> _server;
    QString _screenshots;
    BridgeRecorder bridge;
    QStringList problems;
    std::unique_ptr<QQmlApplicationEngine> engine;
};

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
    render(window, QStringLiteral("10-host-bar"));

    runTask(app->fileTransfer().handleControlMessage(
        {{"t", "fm"}, {"id", "f1"}, {"name", "quarterly report.pdf"}, {"size", 1572864},
         {"v", 2}}));
    ASSERT_TRUE(waitUntil([&] { return shell.fileOfferPrompt()->isOpen(); }));
    render(window, QStringLiteral("11-incoming-file"));
    shell.fileOfferPrompt()->decline();
    runTask(app->sessionManager().endSession());
    ASSERT_TRUE(waitUntil([&] { return !shell.dashboard()->hostBarVisible(); }));

    window->resize(400, 760);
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

}  // namespace
}  // namespace pellora

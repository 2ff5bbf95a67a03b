// pellora: the desktop program. Makes the main window, registers the host bridge plug-in,
// starts the application's services and runs until the user quits (closing the window only
// hides it while background mode is on; the tray item's "Quit Pellora" ends the program).

#include <QApplication>
#include <QCoroTask>
#include <QDebug>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <variant>

#include "command_jobs.h"
#include "command_line.h"
#include "core/app_settings.h"
#include "core/detached_task.h"
#include "core/settings_location.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/shell/app_services.h"
#include "features/shell/root_controller.h"
#include "features/shell/shell_controller.h"
#include "features/shell/single_instance.h"
#include "features/shell/software_scene.h"
#include "features/shell/ui_probe.h"
#include "file_dialog_popups.h"
#include "host_bridge/host_bridge.h"
#include "host_bridge/host_bridge_plugin.h"
#include "host_bridge/method_channel.h"
#include "host_bridge/platform_factory.h"
#include "run_ending.h"
#include "services/file_transfer_service.h"
#include "services/signaling_service.h"
#include "services/web_rtc_session_manager.h"
#include "termination_signals.h"
#include "webrtc/gst_runtime.h"

namespace {

using namespace pellora;

constexpr int kUsageExitCode = 2;
// How long ending on a termination signal may take, whatever the network and the peer do.
constexpr std::chrono::milliseconds kRunEndLimit{3000};

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// Parses `arguments`; on an error prints it with the usage line and gives the exit code.
std::variant<CommandLineOptions, int> parseOrExplain(const QStringList& arguments) {
    CommandLineResult result = parseCommandLine(arguments);
    if (auto* error = std::get_if<CommandLineError>(&result)) {
        std::fprintf(stderr, "pellora: %s\n%s\n", qUtf8Printable(error->message),
                     qUtf8Printable(commandLineUsage()));
        return kUsageExitCode;
    }
    return std::get<CommandLineOptions>(std::move(result));
}

// Start-up after the window exists: the services, then the screens, then the connection
// asked for on the command line.
QCoro::Task<> startApplication(ShellController* shell, std::unique_ptr<AppServices>* holder,
                               UiProbe* probe, CommandLineOptions options,
                               std::optional<QString> password) {
    StartupOptions startup;
    startup.location = SettingsLocation(options.configDir);
    if (options.signalingUrl) startup.signalingUrl = QUrl(*options.signalingUrl);
    *holder = co_await AppServices::start(std::move(startup));
    AppServices& services = **holder;
    shell->attachServices(services);
    if (probe) {
        probe->expose(QStringLiteral("session"), &services.sessionManager());
        probe->expose(QStringLiteral("signaling"), &services.signaling());
        probe->expose(QStringLiteral("transfers"), &services.fileTransfer());
        probe->expose(QStringLiteral("root"), shell->root());
        probe->expose(QStringLiteral("dashboard"), shell->dashboard());
    }
    if (!options.connectId) co_return;
    const std::optional<SavedDesk> known = services.settings().findSavedDesk(*options.connectId);
    std::optional<QString> name;
    if (known) {
        name = known->alias;
        if (!password) password = known->savedPassword;
    }
    co_await services.sessionManager().connectToDesk(name, *options.connectId, password);
}

}  // namespace

int main(int argc, char** argv) {
    // The command line is checked before a display is opened, so that a mistake is reported
    // as one also where no display is reachable.
    auto parsed = parseOrExplain(withoutToolkitOptions(argumentsOf(argc, argv)));
    if (const int* code = std::get_if<int>(&parsed)) return *code;
    const CommandLineOptions options = std::get<CommandLineOptions>(std::move(parsed));

    if (options.isCommandOnly()) {
        QCoreApplication app(argc, argv);
        if (options.help) {
            std::fprintf(stdout, "%s\n", qUtf8Printable(commandLineUsage()));
            return 0;
        }
        return runCommandJobs(options);
    }

    std::optional<QString> password;
    if (options.passwordFromStdin) {
        password = readSecretLine();
        if (!password || password->isEmpty()) {
            std::fprintf(stderr, "pellora: no password on standard input\n");
            return 1;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellora"));
    QApplication::setOrganizationName(QStringLiteral("Pellora"));
    // Closing the window never ends the program by itself: the host bridge decides whether a
    // close hides the window (background mode) or quits.
    QApplication::setQuitOnLastWindowClosed(false);
    FileDialogPopupCloser fileDialogPopups;
    app.installEventFilter(&fileDialogPopups);

    // One program per installation, so that one desk ID never registers twice: a second
    // launch shows the running program's window and ends.
    const std::unique_ptr<SingleInstance> instance =
        SingleInstance::claim(SettingsLocation(options.configDir));
    if (!instance) {
        std::fprintf(stderr, "pellora: already running for this installation; showing it\n");
        return 0;
    }

    webrtc::warmUpGstreamerInBackground();
    preferSoftwareRendererWithoutGpu();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ShellController::registerQmlTypes();

    std::unique_ptr<AppServices> services;
    ShellController shell;
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue(&shell)},
                                 {QStringLiteral("visible"), !options.startHidden}});
    engine.load(QUrl(QStringLiteral("qrc:/pellora/shell/Main.qml")));
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) {
        std::fprintf(stderr, "pellora: the main window could not be loaded\n");
        return 1;
    }
    shell.watchWindow(window);

    // After the window: the plug-in attaches its tray item and close handling to it. Without a
    // backend for this desktop the program still runs (as a client, and its host side answers
    // every request with nothing done), so the reason is only shown.
    PlatformChoice platform = createPlatform(DesktopSession::fromEnvironment());
    if (!platform.error.isEmpty()) {
        qWarning().noquote() << QStringLiteral("HostBridge: ") + platform.error;
    }
    std::unique_ptr<HostBridgePlugin> hostBridge =
        HostBridgePlugin::registerWith(ChannelMessenger::instance(), std::move(platform.seams));

    QObject::connect(instance.get(), &SingleInstance::showRequested, [] {
        startDetached(HostBridge::showWindow(), QStringLiteral("show window"));
    });

    // Only when a test program asks for it in the environment.
    std::unique_ptr<UiProbe> probe = UiProbe::fromEnvironment(window);

    startDetached(startApplication(&shell, &services, probe.get(), options, password),
                  QStringLiteral("start-up"));

    // A log-out, a service manager or kill ends the run as "End" and "Quit Pellora" would.
    const TerminationSignals terminationSignals([&services](int) {
        startDetached(endRunInOrder(&services, kRunEndLimit), QStringLiteral("ending the run"));
    });
    const ForcedExitNotice forcedExitNotice(&services);
    return QApplication::exec();
}

// pellora: the desktop program. Makes the main window, registers the host bridge plug-in,
// starts the application's services and runs until the user quits (closing the window only
// hides it while background mode is on; the tray item's "Quit Pellora" ends the program).

#include <QApplication>
#include <QCoroTask>
#include <QDebug>
#include <QIcon>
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
#include "features/shell/desk_link_prompt_controller.h"
#include "features/shell/launch_request_handler.h"
#include "features/shell/root_controller.h"
#include "features/shell/shell_controller.h"
#include "features/shell/single_instance.h"
#include "features/shell/software_scene.h"
#ifdef PELLORA_UI_PROBE
#include "features/shell/ui_probe.h"
#endif
#include "file_dialog_popups.h"
#include "host_bridge/host_bridge.h"
#include "host_bridge/host_bridge_plugin.h"
#include "host_bridge/method_channel.h"
#include "host_bridge/platform_factory.h"
#include "protocol/device_id.h"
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

// What this launch asks for: a connection (--connect), the question about a desk link, or
// only the window.
LaunchRequest launchRequestOf(const CommandLineOptions& options, std::optional<QString> password) {
    if (options.connectId) {
        return {LaunchRequest::Kind::connect, *options.connectId, std::move(password)};
    }
    if (options.linkId) return {LaunchRequest::Kind::link, *options.linkId, std::nullopt};
    return {};
}

// What a second launch tells its user after handing its request to the running program.
QString handedOverNote(const LaunchRequest& request) {
    const QString formatted = QString::fromStdString(formatDeviceId(request.deskId.toStdString()));
    switch (request.kind) {
        case LaunchRequest::Kind::connect:
            return QStringLiteral("it connects to desk ") + formatted;
        case LaunchRequest::Kind::link:
            return QStringLiteral("it asks whether to connect to desk ") + formatted;
        case LaunchRequest::Kind::show:
            break;
    }
    return QStringLiteral("showing it");
}

// Start-up after the window exists: the services, then the screens, then what the launches
// asked for (this one's command line, and any later launch's that came meanwhile).
QCoro::Task<> startApplication(ShellController* shell, std::unique_ptr<AppServices>* holder,
                               QObject* probeObject, LaunchRequestHandler* launches,
                               CommandLineOptions options) {
    StartupOptions startup;
    startup.location = SettingsLocation(options.configDir);
    if (options.signalingUrl) startup.signalingUrl = QUrl(*options.signalingUrl);
#ifdef PELLORA_UI_PROBE
    // A whole-program test cannot wait two minutes for a host to give up on a client that
    // vanished: it names a shorter wait.
    if (const int ms = qEnvironmentVariableIntValue("PELLORA_TEST_HOST_LINK_LOST_MS"); ms > 0)
        startup.sessionTiming.hostLinkLostTimeout = std::chrono::milliseconds(ms);
    // Nor can it wait the better part of a minute for the video to climb back after a link
    // got faster: it names a quicker rise (percent a second).
    if (const int percent = qEnvironmentVariableIntValue("PELLORA_TEST_VIDEO_RISE_PERCENT");
        percent > 0) {
        startup.sessionTiming.videoRate.increasePerSecond = percent / 100.0;
    }
    // A benchmark compares the video that follows the link with the preset's fixed limits.
    if (qEnvironmentVariable("PELLORA_TEST_VIDEO_FOLLOWS_LINK") == QStringLiteral("0"))
        startup.sessionTiming.videoFollowsLink = false;
#endif
    *holder = co_await AppServices::start(std::move(startup));
    AppServices& services = **holder;
    shell->attachServices(services);
#ifdef PELLORA_UI_PROBE
    if (auto* probe = qobject_cast<UiProbe*>(probeObject)) {
        probe->expose(QStringLiteral("session"), &services.sessionManager());
        probe->expose(QStringLiteral("signaling"), &services.signaling());
        probe->expose(QStringLiteral("transfers"), &services.fileTransfer());
        probe->expose(QStringLiteral("root"), shell->root());
        probe->expose(QStringLiteral("dashboard"), shell->dashboard());
        probe->expose(QStringLiteral("deskLinkPrompt"), shell->deskLinkPrompt());
    }
#else
    Q_UNUSED(probeObject);
#endif
    launches->attach(services, *shell->deskLinkPrompt());
}

}  // namespace

int main(int argc, char** argv) {
    // The command line is checked before a display is opened, so that a mistake is reported
    // as one also where no display is reachable.
    auto parsed = parseOrExplain(withoutToolkitOptions(argumentsOf(argc, argv)));
    if (const int* code = std::get_if<int>(&parsed)) return *code;
    const CommandLineOptions options = std::get<CommandLineOptions>(std::move(parsed));

    if (options.isCommandOnly()) {
        if (options.version) {
            std::fprintf(stdout, "%s\n", qUtf8Printable(versionLine()));
            return 0;
        }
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
    // The desktop entry the windows belong to (the task bar's name and icon) and the icon the
    // package installs; from a build tree, where no theme has it, the toolkit's default stays.
    QApplication::setDesktopFileName(QStringLiteral("app.pellora.Pellora"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("app.pellora.Pellora")));
    // Closing the window never ends the program by itself: the host bridge decides whether a
    // close hides the window (background mode) or quits.
    QApplication::setQuitOnLastWindowClosed(false);
    FileDialogPopupCloser fileDialogPopups;
    app.installEventFilter(&fileDialogPopups);

    // One program per installation, so that one desk ID never registers twice: a second
    // launch hands what it was asked for to the running program, which shows its window.
    const SettingsLocation location(options.configDir);
    const LaunchRequest ownRequest = launchRequestOf(options, password);
    const std::unique_ptr<SingleInstance> instance = SingleInstance::claim(location, ownRequest);
    if (!instance) {
        std::fprintf(stderr, "pellora: already running for this installation; %s\n",
                     qUtf8Printable(handedOverNote(ownRequest)));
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
    PlatformOptions platformOptions;
    platformOptions.configDir = location.configDir();
    PlatformChoice platform = createPlatform(DesktopSession::fromEnvironment(), platformOptions);
    if (!platform.error.isEmpty()) {
        qWarning().noquote() << QStringLiteral("HostBridge: ") + platform.error;
    }
    std::unique_ptr<HostBridgePlugin> hostBridge =
        HostBridgePlugin::registerWith(ChannelMessenger::instance(), std::move(platform.seams));

    LaunchRequestHandler launches(
        [] { startDetached(HostBridge::showWindow(), QStringLiteral("show window")); });
    launches.handleOwn(ownRequest);
    QObject::connect(
        instance.get(), &SingleInstance::requestReceived,
        [&launches](const LaunchRequest& request) { launches.handleAnother(request); });

    // Only in a build for whole-program tests, and only when the test program asks for it in
    // the environment.
#ifdef PELLORA_UI_PROBE
    std::unique_ptr<QObject> probe = UiProbe::fromEnvironment(window);
#else
    std::unique_ptr<QObject> probe;
#endif

    startDetached(startApplication(&shell, &services, probe.get(), &launches, options),
                  QStringLiteral("start-up"));

    // A log-out, a service manager or kill ends the run as "End" and "Quit Pellora" would.
    const TerminationSignals terminationSignals([&services](int) {
        startDetached(endRunInOrder(&services, kRunEndLimit), QStringLiteral("ending the run"));
    });
    const ForcedExitNotice forcedExitNotice(&services);
    return QApplication::exec();
}

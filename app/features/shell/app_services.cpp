#include "features/shell/app_services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "core/app_settings.h"
#include "core/detached_task.h"
#include "features/shell/tray_tooltip.h"
#include "host_bridge/host_bridge.h"
#include "services/file_transfer_service.h"
#include "services/signaling_service.h"
#include "services/web_rtc_session_manager.h"
#include "services/websocket_connector.h"

namespace pellora {

SessionClipboard guiSessionClipboard() {
    // The application's clipboard is looked up at each use: it exists only while a
    // QGuiApplication does. On X11 setText makes this process the owner of the CLIPBOARD
    // selection, which it serves from its event loop for as long as it runs.
    SessionClipboard clipboard;
    clipboard.readText = [] {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QString();
        return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    };
    clipboard.writeText = [](const QString& text) {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    };
    return clipboard;
}

AppServices::AppServices() = default;

AppServices::~AppServices() {
    // The listener refers to the settings, which go now.
    HostBridge::setTrayStateListener({});
    _sessionManager.reset();
    _fileTransfer.reset();
    _signaling.reset();
    _settings.reset();
}

QCoro::Task<std::unique_ptr<AppServices>> AppServices::start(StartupOptions options) {
    auto services = std::make_unique<AppServices>();
    services->_settings =
        std::make_unique<AppSettings>(options.location, std::move(options.secretBackend));
    AppSettings& settings = *services->_settings;
    co_await settings.load();

    QPointer<AppSettings> weakSettings(&settings);
    HostBridge::setTrayStateListener([weakSettings](std::optional<bool> runInBackground,
                                                    std::optional<bool> launchAtStartup) {
        if (!weakSettings) return;
        startDetached(weakSettings->applyTrayStateFromNative(
                          {.launchAtStartup = launchAtStartup, .runInBackground = runInBackground}),
                      QStringLiteral("tray state"));
    });

    // The system's login item wins over the stored setting.
    const bool launchAtStartup = co_await HostBridge::getLaunchAtStartup();
    if (launchAtStartup != settings.launchAtStartup()) {
        try {
            TrayState state;
            state.launchAtStartup = launchAtStartup;
            co_await settings.applyTrayStateFromNative(state);
        } catch (const std::exception& error) {
            qWarning("Pellora: storing the login item state failed: %s", error.what());
        }
    }
    co_await HostBridge::configureBackgroundService(settings.runInBackground(),
                                                    trayTooltip(settings.formattedDeviceId()));

    SignalingConnector connector;
    if (options.signalingUrl) {
        // The run's server replaces the stored one at the one place sockets are opened.
        const QUrl url = *options.signalingUrl;
        services->_signalingOverride = url;
        const WebSocketTiming socketTiming = SignalingTiming{}.socket;
        connector = [url, socketTiming](const QUrl&) {
            return connectSignalingSocket(url, socketTiming);
        };
    }
    services->_signaling =
        std::make_unique<SignalingService>(settings, SignalingTiming{}, std::move(connector));
    services->_fileTransfer = std::make_unique<FileTransferService>();
    services->_sessionManager = std::make_unique<WebRtcSessionManager>(
        *services->_fileTransfer, settings, *services->_signaling, options.sessionTiming);
    services->_sessionManager->setClipboard(guiSessionClipboard());
    services->_signaling->connect();
    co_return services;
}

}  // namespace pellora

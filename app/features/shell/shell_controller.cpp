/*
 * Builds the controllers behind the QML screens once the services exist, and announces them with
 * one signal. The window and the services may arrive in either order: whichever comes second
 * connects the window to the lifecycle listener. The controllers keep references to the services,
 * so the services must outlive this object.
 */
#include "features/shell/shell_controller.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QWindow>

#include "core/detached_task.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/dashboard/desk_dialog_controller.h"
#include "features/session/screen/remote_video_item.h"
#include "features/settings/settings_dialog_controller.h"
#include "features/shell/app_services.h"
#include "features/shell/connect_as_launched.h"
#include "features/shell/desk_link_prompt_controller.h"
#include "features/shell/file_offer_prompt_controller.h"
#include "features/shell/lifecycle_listener.h"
#include "features/shell/root_controller.h"
#include "features/shell/software_scene.h"
#include "services/signaling_service.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {

ShellController::ShellController(QObject* parent) : QObject(parent) {}

// Defined here because the unique_ptr members need the complete controller types to delete them,
// and the includes above supply those.
ShellController::~ShellController() = default;

void ShellController::attachServices(AppServices& services) {
    // A repeated call must not replace controllers that QML is already bound to.
    if (ready()) return;
    _dashboard = std::make_unique<DashboardController>(services.settings(), services.signaling(),
                                                       services.sessionManager());
    _dashboard->setFileTransfer(&services.fileTransfer());
    _settingsDialog =
        std::make_unique<SettingsDialogController>(services.settings(), services.signaling());
    if (const std::optional<QUrl>& url = services.signalingOverride()) {
        _settingsDialog->setSignalingOverride(url->toString());
    }
    _fileOfferPrompt = std::make_unique<FileOfferPromptController>(services.fileTransfer());
    // The session manager answers the application coming back: it debounces the resumed and
    // shown pair, revives the signaling link and probes or restores a client's peer link.
    WebRtcSessionManager* sessionManager = &services.sessionManager();
    // The pointer is captured by value, since the local variable ends with this function while the
    // callback lives on in the listener.
    _lifecycle =
        std::make_unique<LifecycleListener>([sessionManager] { sessionManager->onAppResumed(); });
    // Covers a window given before the services; one given later is connected in watchWindow.
    if (_window) _lifecycle->watchWindow(_window);
    AppSettings* settings = &services.settings();
    _deskLinkPrompt = std::make_unique<DeskLinkPromptController>(
        [settings, sessionManager](const QString& deskId) {
            startDetached(connectAsLaunched(*settings, *sessionManager, deskId, std::nullopt),
                          QStringLiteral("connect"));
        });
    // QML never owns these objects.
    for (QObject* object : std::initializer_list<QObject*>{
             _dashboard.get(), _dashboard->deskDialog(), _settingsDialog.get(),
             _fileOfferPrompt.get(), _deskLinkPrompt.get()}) {
        // QML may hand an unparented object returned from an invokable method to the JavaScript
        // collector, which would then delete what a unique_ptr here still holds.
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    }
    _root = std::make_unique<RootController>(services.sessionManager());
    QQmlEngine::setObjectOwnership(_root.get(), QQmlEngine::CppOwnership);
    // Comes last, so that whoever reacts to it finds every controller built, the root included.
    Q_EMIT readyChanged();
}

void ShellController::watchWindow(QWindow* window) {
    // Kept even when there is no listener yet, for attachServices to pick up.
    _window = window;
    keepControlsDrawableInSoftware(qobject_cast<QQuickWindow*>(window));
    if (_lifecycle) _lifecycle->watchWindow(window);
}

// Must run before QML that imports Pellora 1.0 is loaded. Uncreatable types can be named in QML,
// for instance as property types, but an attempt to create one fails with the reason text.
void ShellController::registerQmlTypes() {
    const char* uri = "Pellora";
    const QString reason = QStringLiteral("made by the shell");
    qmlRegisterUncreatableType<ShellController>(uri, 1, 0, "ShellController", reason);
    qmlRegisterUncreatableType<RootController>(uri, 1, 0, "RootController", reason);
    qmlRegisterUncreatableType<DashboardController>(uri, 1, 0, "DashboardController", reason);
    qmlRegisterUncreatableType<DeskDialogController>(uri, 1, 0, "DeskDialogController", reason);
    qmlRegisterUncreatableType<SettingsDialogController>(uri, 1, 0, "SettingsDialogController",
                                                         reason);
    // The one type here that QML creates itself, as a RemoteVideo element.
    qmlRegisterType<RemoteVideoItem>(uri, 1, 0, "RemoteVideo");
    qmlRegisterUncreatableType<FileOfferPromptController>(uri, 1, 0, "FileOfferPromptController",
                                                          reason);
    qmlRegisterUncreatableType<DeskLinkPromptController>(uri, 1, 0, "DeskLinkPromptController",
                                                         reason);
}

}  // namespace pellora

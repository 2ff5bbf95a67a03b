/*
 * Turns a description of the desktop session into a full set of seams and an error text.
 * createPlatform() asks choosePlatformBackend() what to try first, goes on to X11 when Wayland
 * yields nothing, and ends with the unavailable seams when X11 yields nothing either. The tray
 * service is added last, whichever seams were picked.
 */
#include "host_bridge/platform_factory.h"

#include <QApplication>
#include <QDebug>

#include "host_bridge/platform/wayland/wayland_platform.h"
#include "host_bridge/platform/x11/x11_platform.h"
#include "host_bridge/tray_background_service.h"
#include "host_bridge/unavailable_platform.h"

namespace pellora {

bool DesktopSession::isWayland() const {
    return type == QStringLiteral("wayland") || !waylandDisplay.isEmpty();
}

DesktopSession DesktopSession::fromEnvironment() {
    return {qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("DISPLAY"),
            qEnvironmentVariable("WAYLAND_DISPLAY")};
}

std::optional<PlatformBackend> choosePlatformBackend(const DesktopSession& session) {
    // The session type alone is not enough: with type "wayland", no compositor name and display
    // ":0", the X11 line below decides.
    if (session.isWayland() && !session.waylandDisplay.isEmpty()) return PlatformBackend::wayland;
    if (!session.x11Display.isEmpty()) return PlatformBackend::x11;
    return std::nullopt;
}

PlatformChoice createPlatform(const DesktopSession& session, const PlatformOptions& options) {
    std::optional<PlatformSeams> seams;
    QString waylandError;
    const std::optional<PlatformBackend> backend = choosePlatformBackend(session);
    if (backend == PlatformBackend::wayland) {
        seams = createWaylandPlatform({session.waylandDisplay, {}}, &waylandError);
        if (!seams && !session.x11Display.isEmpty()) {
            qWarning().noquote() << QStringLiteral("HostBridge: ") + waylandError +
                                        QStringLiteral(
                                            "; serving the X clients of this session "
                                            "through its X server instead");
        }
    }
    // Tests the seams and not the backend, so that it serves both an X11 choice and a Wayland
    // attempt that failed.
    if (!seams && !session.x11Display.isEmpty()) {
        X11PlatformOptions x11;
        x11.displayName = session.x11Display;
        x11.spareKeyRestoreDelayMs = options.spareKeyRestoreDelayMs;
        seams = createX11Platform(x11);
    }
    PlatformChoice choice;
    if (!seams) {
        // Text here means that Wayland was tried first, so its reason leads and the X outcome
        // follows.
        if (!waylandError.isEmpty()) {
            choice.error = waylandError + (session.x11Display.isEmpty()
                                               ? QStringLiteral(" and there is no X display")
                                               : QStringLiteral(" and no X display is reachable"));
            choice.error += QStringLiteral("; input injection and screen capture are unavailable");
        } else {
            choice.error = QStringLiteral(
                "no X display reachable; input injection and screen capture are unavailable");
        }
        // The text must be complete by now, because the seams take it as the reason they report.
        seams = createUnavailablePlatform(choice.error);
    }
    choice.seams = std::move(*seams);
    // The cast gives null without an application object or with a plain QCoreApplication; the
    // background service then stays as the backend left it.
    if (options.withBackgroundService &&
        qobject_cast<QApplication*>(QCoreApplication::instance())) {
        choice.seams.background =
            std::make_unique<TrayBackgroundService>(LoginItem({}, {}, options.configDir));
    }
    return choice;
}

}  // namespace pellora

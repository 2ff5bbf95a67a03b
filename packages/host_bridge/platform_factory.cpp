#include "host_bridge/platform_factory.h"

#include <QApplication>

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
    if (!session.x11Display.isEmpty()) return PlatformBackend::x11;
    return std::nullopt;
}

PlatformChoice createPlatform(const DesktopSession& session, const PlatformOptions& options) {
    std::optional<PlatformSeams> seams;
    if (const std::optional<PlatformBackend> backend = choosePlatformBackend(session)) {
        switch (*backend) {
            case PlatformBackend::x11: {
                X11PlatformOptions x11;
                x11.displayName = session.x11Display;
                x11.spareKeyRestoreDelayMs = options.spareKeyRestoreDelayMs;
                seams = createX11Platform(x11);
                break;
            }
        }
    }
    PlatformChoice choice;
    if (!seams) {
        choice.error = session.isWayland()
                           ? QStringLiteral(
                                 "no X display reachable in this Wayland session; "
                                 "input injection and screen capture are unavailable")
                           : QStringLiteral(
                                 "no X display reachable; input injection and screen "
                                 "capture are unavailable");
        seams = createUnavailablePlatform();
    }
    choice.seams = std::move(*seams);
    if (options.withBackgroundService &&
        qobject_cast<QApplication*>(QCoreApplication::instance())) {
        choice.seams.background =
            std::make_unique<TrayBackgroundService>(LoginItem({}, {}, options.configDir));
    }
    return choice;
}

}  // namespace pellora

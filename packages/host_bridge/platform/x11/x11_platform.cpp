#include "host_bridge/platform/x11/x11_platform.h"

#include <QApplication>
#include <QLoggingCategory>

#include "host_bridge/platform/x11/cursor_control_x11.h"
#include "host_bridge/platform/x11/display_configuration_x11.h"
#include "host_bridge/platform/x11/input_injector_x11.h"
#include "host_bridge/platform/x11/x11_connection.h"
#include "host_bridge/tray_background_service.h"

namespace pellora {

Q_DECLARE_LOGGING_CATEGORY(lcHostBridgePlugin)

namespace {

class X11Permissions : public Permissions {
  public:
    // On X11 any client of the session may post input and read the screen.
    bool inputAllowed() override { return true; }
    bool requestInput() override { return true; }
    bool screenCaptureAllowed() override { return true; }
    bool requestScreenCapture() override { return true; }
};

class NoDisplayPermissions : public Permissions {
  public:
    bool inputAllowed() override { return false; }
    bool requestInput() override { return false; }
    bool screenCaptureAllowed() override { return false; }
    bool requestScreenCapture() override { return false; }
};

class NoDisplayInput : public InputInjector {
  public:
    void postMove(QPointF, QPointF, std::optional<PointerButton>) override {}
    void postButton(PointerButton, bool, QPointF, int) override {}
    void postScroll(int, int) override {}
    void postKey(std::uint8_t, bool, bool, KeyModifiers) override {}
    void postText(const QString&) override {}
    std::optional<std::uint8_t> keycodeForKeysym(std::uint32_t) override { return std::nullopt; }
    std::optional<QPointF> pointerPosition() override { return std::nullopt; }
};

class NoDisplayConfiguration : public DisplayConfiguration {
  public:
    std::vector<DisplayInfo> displays() override { return {}; }
    std::optional<DisplayMode> currentMode(std::uint32_t) override { return std::nullopt; }
    std::optional<std::vector<DisplayMode>> modes(std::uint32_t) override { return std::nullopt; }
    int setMode(std::uint32_t, const DisplayMode&) override { return -1; }
};

class NoDisplayCursor : public CursorControl {
  public:
    bool hideCursor() override { return false; }
    void showCursor() override {}
};

}  // namespace

PlatformSeams createX11Platform(const X11PlatformOptions& options) {
    PlatformSeams platform;
    if (options.withBackgroundService &&
        qobject_cast<QApplication*>(QCoreApplication::instance())) {
        platform.background = std::make_unique<TrayBackgroundService>();
    }
    std::shared_ptr<X11Connection> connection = X11Connection::open(options.displayName);
    if (!connection) {
        const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        qCWarning(lcHostBridgePlugin).noquote()
            << (wayland ? QStringLiteral("HostBridge: no X display reachable in this Wayland "
                                         "session; input injection and screen capture are "
                                         "unavailable")
                        : QStringLiteral("HostBridge: no X display reachable; input injection "
                                         "and screen capture are unavailable"));
        platform.input = std::make_unique<NoDisplayInput>();
        platform.displays = std::make_unique<NoDisplayConfiguration>();
        platform.cursor = std::make_unique<NoDisplayCursor>();
        platform.permissions = std::make_unique<NoDisplayPermissions>();
        return platform;
    }
    platform.input = std::make_unique<X11InputInjector>(connection, options.spareKeyRestoreDelayMs);
    platform.displays = std::make_unique<X11DisplayConfiguration>(connection);
    platform.cursor = std::make_unique<X11CursorControl>(connection);
    platform.permissions = std::make_unique<X11Permissions>();
    return platform;
}

}  // namespace pellora

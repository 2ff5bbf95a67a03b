/*
 * Builds the X11 implementation of the platform seams on a single connection. The input, display
 * and cursor objects each share ownership of it, so it closes when the last of them is destroyed.
 */
#include "host_bridge/platform/x11/x11_platform.h"

#include "host_bridge/platform/x11/cursor_control_x11.h"
#include "host_bridge/platform/x11/display_configuration_x11.h"
#include "host_bridge/platform/x11/input_injector_x11.h"
#include "host_bridge/platform/x11/x11_connection.h"

namespace pellora {

namespace {

class X11Permissions : public Permissions {
  public:
    // On X11 any client of the session may post input and read the screen.
    bool inputAllowed() override { return true; }
    // There is no prompt to wait for, so a request is granted at once.
    bool requestInput() override { return true; }
    bool screenCaptureAllowed() override { return true; }
    bool requestScreenCapture() override { return true; }
};

}  // namespace

std::optional<PlatformSeams> createX11Platform(const X11PlatformOptions& options) {
    std::shared_ptr<X11Connection> connection = X11Connection::open(options.displayName);
    // Without a reachable server no seam is created, so the caller gets either a full set or
    // nothing.
    if (!connection) return std::nullopt;
    PlatformSeams platform;
    platform.input = std::make_unique<X11InputInjector>(connection, options.spareKeyRestoreDelayMs);
    platform.displays = std::make_unique<X11DisplayConfiguration>(connection);
    platform.cursor = std::make_unique<X11CursorControl>(connection);
    platform.permissions = std::make_unique<X11Permissions>();
    return platform;
}

}  // namespace pellora

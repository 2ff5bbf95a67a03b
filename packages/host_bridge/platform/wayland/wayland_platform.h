#pragma once
// The Wayland platform seams for wlroots compositors (sway and its kin): input through the
// compositor's virtual pointer and keyboard, the outputs as displays. Screen capture goes
// through the desktop portal's screen cast, which the capture side opens itself; this backend
// says whether the portal is there. Chosen at run time by createPlatform()
// (host_bridge/platform_factory.h), which adds the tray.
//
// What Wayland does not let a client do is refused cleanly: display modes cannot be changed
// (see WaylandDisplayConfiguration), and the desktop's own pointer cannot be hidden (the
// screen cast's cursor mode shows or hides it in the video instead).

#include <QString>
#include <optional>

#include "host_bridge/platform_seams.h"

namespace pellora {

struct WaylandPlatformOptions {
    QString displayName;  // "" = $WAYLAND_DISPLAY
    QString portalBus;    // the D-Bus address of the desktop portal's bus; "" = the session bus
};

// The seams over one connection to the compositor, or nothing when no compositor answers
// there or it offers neither virtual pointer nor virtual keyboard (the portal's
// remote-desktop interface of other desktops is not used here). The background service is
// left null. `error` (when given) says why there is nothing.
std::optional<PlatformSeams> createWaylandPlatform(const WaylandPlatformOptions& options = {},
                                                   QString* error = nullptr);

// Whether `bus` (a D-Bus address; "" = the session bus) has a desktop portal with a
// screen-cast interface.
bool portalScreenCastAvailable(const QString& bus = {});

}  // namespace pellora

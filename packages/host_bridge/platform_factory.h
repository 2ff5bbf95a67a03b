#pragma once
// The one place that picks, at run time, the desktop backend behind the platform seams, from
// the session the program runs in.
//
// X11 serves X sessions, and Wayland sessions through their XWayland server where they have
// one (input then reaches X clients only). A Wayland backend (desktop portals, virtual keyboard
// and pointer) joins choosePlatformBackend() next to it. Main thread only.

#include <QString>
#include <optional>

#include "host_bridge/platform_seams.h"

namespace pellora {

// What the environment says about the desktop session.
struct DesktopSession {
    QString type;            // XDG_SESSION_TYPE: "x11", "wayland", "tty", ... or empty
    QString x11Display;      // DISPLAY
    QString waylandDisplay;  // WAYLAND_DISPLAY

    bool isWayland() const;
    static DesktopSession fromEnvironment();
};

enum class PlatformBackend {
    x11,  // XTest, XRandR, XFixes
};

// The backend to try for `session`, or nothing when none can serve it.
std::optional<PlatformBackend> choosePlatformBackend(const DesktopSession& session);

struct PlatformOptions {
    // Quiet period after which keycodes remapped for typing are put back (X11).
    int spareKeyRestoreDelayMs = 2000;
    // Adds the tray background service when a QApplication exists.
    bool withBackgroundService = true;
    // The installation's configuration directory ("" = the standard one): its login item
    // starts that installation.
    QString configDir;
};

struct PlatformChoice {
    // Always complete. When `error` is set these are the unavailable seams
    // (unavailable_platform.h), so the plug-in still answers every call.
    PlatformSeams seams;
    // Empty when a backend serves the session; otherwise why input injection and screen
    // capture are unavailable, for the caller to show.
    QString error;
};

PlatformChoice createPlatform(const DesktopSession& session, const PlatformOptions& options = {});

}  // namespace pellora

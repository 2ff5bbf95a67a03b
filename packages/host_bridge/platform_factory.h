#pragma once
// The one place that picks, at run time, the desktop backend behind the platform seams, from
// the session the program runs in.
//
// A Wayland session is served by the Wayland backend (the compositor's virtual pointer and
// keyboard; capture through the desktop portal), an X session by X11. A Wayland session whose
// compositor offers no virtual input (GNOME, KDE Plasma) falls back to its XWayland server
// where it has one (input then reaches X clients only). Main thread only.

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
    x11,      // XTest, XRandR, XFixes
    wayland,  // virtual pointer and keyboard, the compositor's outputs, the portal's screen cast
};

// The backend to try first for `session`, or nothing when none can serve it.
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

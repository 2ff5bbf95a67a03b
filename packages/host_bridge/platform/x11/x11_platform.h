#pragma once
// The X11 platform seams: XTest input, XRandR displays and modes, XFixes cursor, and (when a
// QApplication exists) the tray background service.
//
// When no X server is reachable (a Wayland session without X access, no display at all) the
// platform still works as a channel peer: input, cursor and mode requests do nothing, the
// display list is empty and both permissions are false, with one log line giving the reason.

#include <QString>

#include "host_bridge/platform_seams.h"

namespace pellora {

struct X11PlatformOptions {
    QString displayName;  // "" = $DISPLAY
    // Quiet period after which remapped spare keycodes are put back.
    int spareKeyRestoreDelayMs = 2000;
    // Creates the tray background service (needs a QApplication).
    bool withBackgroundService = true;
};

PlatformSeams createX11Platform(const X11PlatformOptions& options = {});

}  // namespace pellora

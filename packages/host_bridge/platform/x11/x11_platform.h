#pragma once
// The X11 platform seams: XTest input, XRandR displays and modes, XFixes cursor. Chosen at run
// time by createPlatform() (host_bridge/platform_factory.h), which adds the tray.

#include <QString>
#include <optional>

#include "host_bridge/platform_seams.h"

namespace pellora {

struct X11PlatformOptions {
    QString displayName;  // "" = $DISPLAY
    // Quiet period after which remapped spare keycodes are put back.
    int spareKeyRestoreDelayMs = 2000;
};

// The seams over one connection to the display, or nothing when no X server answers there.
// The background service is left null.
std::optional<PlatformSeams> createX11Platform(const X11PlatformOptions& options = {});

}  // namespace pellora

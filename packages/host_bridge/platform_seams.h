#pragma once
// PlatformSeams: the set of platform seams the plug-in drives, one backend's objects. The
// program gets them from createPlatform() (platform_factory.h), which picks the backend; tests
// also build them from one backend directly (platform/x11/x11_platform.h) or from the fakes
// (platform/fake/fake_platform.h).

#include <memory>

#include "host_bridge/background_service.h"
#include "host_bridge/cursor_control.h"
#include "host_bridge/display_configuration.h"
#include "host_bridge/input_injector.h"
#include "host_bridge/permissions.h"

namespace pellora {

struct PlatformSeams {
    std::unique_ptr<InputInjector> input;
    std::unique_ptr<DisplayConfiguration> displays;
    std::unique_ptr<CursorControl> cursor;
    std::unique_ptr<Permissions> permissions;
    // May be null (no window system integration): the window and tray methods do nothing and
    // the login item reads as not installed.
    std::unique_ptr<BackgroundService> background;
};

}  // namespace pellora

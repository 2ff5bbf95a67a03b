#pragma once
// The seams of a session that no backend can serve (no reachable X display, a Wayland session
// without X access): the plug-in still answers every call, but input, cursor and mode requests
// do nothing, the display list is empty and both permissions are false. No background service
// (the factory adds the tray where there is one). Main thread only.

#include "host_bridge/platform_seams.h"

namespace pellora {

PlatformSeams createUnavailablePlatform();

}  // namespace pellora

#pragma once
// The seams of a session that no backend can serve (no reachable X display, a Wayland session
// without X access): the plug-in still answers every call, but input, cursor and mode requests
// do nothing, the display list is empty and both permissions are false. No background service
// (the factory adds the tray where there is one). `reason` is the permissions' unavailable
// reason. Main thread only.

#include <QString>

#include "host_bridge/platform_seams.h"

namespace pellora {

PlatformSeams createUnavailablePlatform(const QString& reason);

}  // namespace pellora

#pragma once
// Which family of shortcuts the host expects, from the platform name it reports ("plat" of
// the host's permissions, or the session acceptance): "macos" gets Command-based chords,
// "linux" the chords of Linux desktops (GNOME, KDE), anything else — Windows, an unknown
// name, or nothing reported yet — the PC chords.

#include <QString>

namespace pellora {

enum class HostPlatform {
    pc,            // Windows and unknown hosts
    macos,         // Command-based chords
    linuxDesktop,  // Super-based desktop shortcuts, Ctrl-based application shortcuts
};

HostPlatform hostPlatformFromName(const QString& platformName);

}  // namespace pellora

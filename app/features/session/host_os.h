#pragma once
// The operating system family of the remote host, as far as the client's shortcuts care: from
// the platform name the host reports ("plat" of the host's permissions, or the session
// acceptance), "macos" gets Command-based chords, "linux" the chords of Linux desktops (GNOME,
// KDE), anything else — Windows, an unknown name, or nothing reported yet — the PC chords.

#include <QString>

namespace pellora {

enum class HostOs {
    pc,            // Windows and unknown hosts
    macos,         // Command-based chords
    linuxDesktop,  // Super-based desktop shortcuts, Ctrl-based application shortcuts
};

HostOs hostOsFromName(const QString& platformName);

}  // namespace pellora

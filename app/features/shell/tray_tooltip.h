#pragma once
// The text of the tray item, set at start-up and whenever background mode changes.

#include <QString>

namespace pellora {

// "Pellora — " (an em dash between single spaces) + the formatted device ID.
inline QString trayTooltip(const QString& formattedDeviceId) {
    return QStringLiteral("Pellora \u2014 ") + formattedDeviceId;
}

}  // namespace pellora

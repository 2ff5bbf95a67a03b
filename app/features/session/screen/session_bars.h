#pragma once
// Which of the session screen's bars show in the desktop layout, and the bars menu: the top
// toolbar, its bar controls (the bars menu and the "Hide Upper Bar" button), the pill that
// brings a hidden top bar back, and the reconnect banner shown while the link is down.
//
// While the session is not connected the toolbar always shows and the bar controls, the
// pill and the banner are absent. Pure functions.

#include <QString>
#include <optional>
#include <vector>

#include "features/session/shortcut_menus.h"

namespace pellora {

namespace session_bars_text {
inline const QString kUpperBar = QStringLiteral("Upper Bar");
inline const QString kHideUpperBar = QStringLiteral("Hide Upper Bar");
inline const QString kShowBar = QStringLiteral("Show Bar");
inline const QString kRestoringConnection = QStringLiteral("Restoring connection...");
}  // namespace session_bars_text

// The bars menu's selection values.
namespace bars_command {
inline const QString kTop = QStringLiteral("top");
inline const QString kHideBoth = QStringLiteral("hide_both");
}  // namespace bars_command

struct SessionBarsInput {
    bool connected = false;  // the session's phase is connected
    bool linkUp = false;     // the peer link is up
    bool showTopBar = true;  // the setting
    QString statusText;      // the session's status text (may be empty)
};

struct SessionBars {
    bool toolbarVisible = true;
    // The bars menu and the "Hide Upper Bar" button.
    bool barControlsVisible = false;
    bool unhidePillVisible = false;
    QString unhidePillText;
    bool reconnectBannerVisible = false;
    // The banner's line: the status text, or "Restoring connection..." when there is none.
    QString reconnectText;
    bool operator==(const SessionBars&) const = default;
};

SessionBars sessionBars(const SessionBarsInput& input);

// "Upper Bar" (checked while the top bar shows), a divider, "Hide Upper Bar".
std::vector<MenuEntry> barsMenu(bool showTopBar);

// What choosing a bars menu entry does to the top bar: the new value of the setting, or
// nullopt for an unknown command.
std::optional<bool> topBarAfterBarsCommand(const QString& command, bool showTopBar);

}  // namespace pellora

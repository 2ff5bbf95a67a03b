#pragma once
// Which of the session screen's bars show, and the bars menu: the top toolbar with its bar
// controls (the bars menu and, in the desktop layout, the "Hide Upper Bar" button), the touch
// layout's bottom chip bar, the pills that bring hidden bars back, the on-screen scroll wheel
// and the reconnect banner shown while the link is down. Also how many toolbar controls fit
// in a width (the rest go to the overflow menu, so no control is ever out of reach).
//
// The touch layout is used on narrow windows (below 700 logical pixels) and once a touch has
// been seen. While the session is not connected the toolbar always shows and the bar
// controls, the pills, the bottom bar, the wheel and the banner are absent. Pure functions.

#include <QString>
#include <optional>
#include <vector>

#include "features/session/shortcut_menus.h"

namespace pellora {

namespace session_bars_text {
inline const QString kUpperBar = QStringLiteral("Upper Bar");
inline const QString kLowerBar = QStringLiteral("Lower Bar");
inline const QString kScrollBar = QStringLiteral("Scroll Bar");
inline const QString kResetScrollBarPosition = QStringLiteral("Reset Scroll Bar Position");
inline const QString kPixelExact = QStringLiteral("1:1 Pixels");
inline const QString kHideUpperBar = QStringLiteral("Hide Upper Bar");
inline const QString kHideUpperAndLowerBars = QStringLiteral("Hide Upper & Lower Bars");
inline const QString kShowBar = QStringLiteral("Show Bar");
inline const QString kShowBars = QStringLiteral("Show Bars");
inline const QString kRestoringConnection = QStringLiteral("Restoring connection...");
}  // namespace session_bars_text

// The bars menu's selection values.
namespace bars_command {
inline const QString kTop = QStringLiteral("top");
inline const QString kBottom = QStringLiteral("bottom");
inline const QString kScroll = QStringLiteral("scroll");
inline const QString kResetScrollPos = QStringLiteral("reset_scroll_pos");
inline const QString kPixelExact = QStringLiteral("pixels");
inline const QString kHideBoth = QStringLiteral("hide_both");
}  // namespace bars_command

// Below this window width (logical pixels) the screen uses the touch layout.
inline constexpr double kNarrowWidth = 700.0;

struct SessionBarsInput {
    bool connected = false;      // the session's phase is connected
    bool linkUp = false;         // the peer link is up
    bool showTopBar = true;      // the setting
    QString statusText;          // the session's status text (may be empty)
    bool touchLayout = false;    // narrow, or a touch was seen
    bool showBottomBar = true;   // the setting
    bool scrollWheelOn = false;  // touch layout: the setting; desktop: this screen's switch
    bool transferPanelOpen = false;
    bool scrollWheelMoved = false;  // the saved wheel position is not the default
    bool pixelExact = false;        // the 1:1 pixels view
};

struct SessionBars {
    bool toolbarVisible = true;
    // The bars menu.
    bool barControlsVisible = false;
    bool hideTopBarButtonVisible = false;
    bool unhidePillVisible = false;
    QString unhidePillText;
    bool bottomBarVisible = false;
    bool bottomPillVisible = false;  // "Lower Bar"
    bool scrollWheelVisible = false;
    bool reconnectBannerVisible = false;
    // The banner's line: the status text, or "Restoring connection..." when there is none.
    QString reconnectText;
    bool operator==(const SessionBars&) const = default;
};

SessionBars sessionBars(const SessionBarsInput& input);

// "Upper Bar", "Lower Bar" (touch layout), "Scroll Bar", "Reset Scroll Bar Position" (when
// moved), "1:1 Pixels", a divider, "Hide Upper & Lower Bars" / "Hide Upper Bar".
std::vector<MenuEntry> barsMenu(const SessionBarsInput& input);

// The saved wheel position differs from (1.0, 0.5) by more than 0.02 on an axis.
bool scrollWheelMoved(double x, double y);

// How many of the toolbar's controls (widths in order) fit in `available` logical pixels:
// all of them when they do, else as many leading ones as leave room for the overflow button.
int toolbarItemsThatFit(const std::vector<double>& widths, double available,
                        double overflowButtonWidth);

}  // namespace pellora

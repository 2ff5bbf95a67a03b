#include "features/session/screen/session_bars.h"

#include <cmath>

namespace pellora {

SessionBars sessionBars(const SessionBarsInput& input) {
    const bool on = input.connected;
    SessionBars bars;
    bars.toolbarVisible = !on || input.showTopBar;
    bars.barControlsVisible = on;
    bars.hideTopBarButtonVisible = on && !input.touchLayout;
    bars.unhidePillVisible = on && !input.showTopBar;
    bars.unhidePillText = input.touchLayout && !input.showBottomBar ? session_bars_text::kShowBars
                                                                    : session_bars_text::kShowBar;
    bars.bottomBarVisible = on && input.touchLayout && input.showBottomBar;
    bars.bottomPillVisible = on && input.touchLayout && !input.showBottomBar && input.showTopBar;
    bars.scrollWheelVisible = on && !input.transferPanelOpen && input.scrollWheelOn;
    bars.reconnectBannerVisible = on && !input.linkUp;
    bars.reconnectText =
        input.statusText.isEmpty() ? session_bars_text::kRestoringConnection : input.statusText;
    return bars;
}

std::vector<MenuEntry> barsMenu(const SessionBarsInput& input) {
    auto item = [](const QString& label, const QString& command, bool checked) {
        MenuEntry entry;
        entry.label = label;
        entry.command = command;
        entry.checked = checked;
        return entry;
    };
    std::vector<MenuEntry> menu;
    menu.push_back(item(session_bars_text::kUpperBar, bars_command::kTop, input.showTopBar));
    if (input.touchLayout)
        menu.push_back(
            item(session_bars_text::kLowerBar, bars_command::kBottom, input.showBottomBar));
    menu.push_back(item(session_bars_text::kScrollBar, bars_command::kScroll, input.scrollWheelOn));
    if (input.scrollWheelMoved)
        menu.push_back(
            item(session_bars_text::kResetScrollBarPosition, bars_command::kResetScrollPos, false));
    menu.push_back(
        item(session_bars_text::kPixelExact, bars_command::kPixelExact, input.pixelExact));
    MenuEntry divider;
    divider.divider = true;
    menu.push_back(divider);
    menu.push_back(item(input.touchLayout ? session_bars_text::kHideUpperAndLowerBars
                                          : session_bars_text::kHideUpperBar,
                        bars_command::kHideBoth, false));
    return menu;
}

bool scrollWheelMoved(double x, double y) {
    return std::abs(x - 1.0) > 0.02 || std::abs(y - 0.5) > 0.02;
}

int toolbarItemsThatFit(const std::vector<double>& widths, double available,
                        double overflowButtonWidth) {
    double total = 0.0;
    for (double w : widths) total += std::max(w, 0.0);
    if (total <= available) return static_cast<int>(widths.size());
    int count = 0;
    double used = overflowButtonWidth;
    for (double w : widths) {
        used += std::max(w, 0.0);
        if (used > available) break;
        ++count;
    }
    return count;
}

}  // namespace pellora

#include "features/session/screen/session_bars.h"

namespace pellora {

SessionBars sessionBars(const SessionBarsInput& input) {
    SessionBars bars;
    bars.toolbarVisible = !input.connected || input.showTopBar;
    bars.barControlsVisible = input.connected;
    bars.unhidePillVisible = input.connected && !input.showTopBar;
    bars.unhidePillText = session_bars_text::kShowBar;
    bars.reconnectBannerVisible = input.connected && !input.linkUp;
    bars.reconnectText =
        input.statusText.isEmpty() ? session_bars_text::kRestoringConnection : input.statusText;
    return bars;
}

std::vector<MenuEntry> barsMenu(bool showTopBar) {
    MenuEntry upper;
    upper.label = session_bars_text::kUpperBar;
    upper.command = bars_command::kTop;
    upper.checked = showTopBar;
    MenuEntry divider;
    divider.divider = true;
    MenuEntry hide;
    hide.label = session_bars_text::kHideUpperBar;
    hide.command = bars_command::kHideBoth;
    return {upper, divider, hide};
}

std::optional<bool> topBarAfterBarsCommand(const QString& command, bool showTopBar) {
    if (command == bars_command::kTop) return !showTopBar;
    if (command == bars_command::kHideBoth) return false;
    return std::nullopt;
}

}  // namespace pellora

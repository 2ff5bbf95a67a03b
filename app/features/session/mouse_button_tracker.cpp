/*
 * Turns successive button masks into press and release changes by comparing them with the set of
 * held remote buttons.
 */
#include "features/session/mouse_button_tracker.h"

#include <utility>

namespace pellora {
namespace {

constexpr std::pair<int, int> kButtonMap[] = {{1, 0}, {2, 1}, {4, 2}};

}  // namespace

std::vector<MouseButtonTracker::Change> MouseButtonTracker::update(int buttons, bool allowPress) {
    std::vector<Change> changes;
    for (const auto& [bit, button] : kButtonMap) {
        const bool pressed = (buttons & bit) != 0;
        const bool held = _held.contains(button);
        if (pressed && !held) {
            // A refused press is not recorded as held, so a later update with the bit still set
            // can make it once presses are allowed.
            if (allowPress) {
                _held.insert(button);
                changes.push_back({button, true});
            }
        } else if (!pressed && held) {
            _held.erase(button);
            changes.push_back({button, false});
        }
    }
    return changes;
}

std::vector<int> MouseButtonTracker::releaseAll() {
    std::vector<int> released(_held.begin(), _held.end());
    _held.clear();
    return released;
}

}  // namespace pellora

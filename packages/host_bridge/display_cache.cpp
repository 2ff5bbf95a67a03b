/*
 * Serves the display list from memory, querying the configuration again once the copy reaches the
 * refresh interval.
 */
#include "host_bridge/display_cache.h"

namespace pellora {

DisplayCache::DisplayCache(DisplayConfiguration& configuration, MonotonicClock clock)
    : _configuration(configuration), _clock(std::move(clock)) {}

const std::vector<DisplayInfo>& DisplayCache::displays() {
    // An empty list is re-read on every call, whatever its age. A refresh invalidates element
    // references callers still hold.
    if (!_everRefreshed || _displays.empty() || _clock() - _lastRefreshMs >= kRefreshIntervalMs) {
        forceRefresh();
    }
    return _displays;
}

std::optional<DisplayInfo> DisplayCache::displayAt(qint64 index) {
    const std::vector<DisplayInfo>& list = displays();
    if (list.empty()) return std::nullopt;
    // With two displays, -1 or 2 falls through to the first.
    if (index >= 0 && index < static_cast<qint64>(list.size())) {
        return list[static_cast<size_t>(index)];
    }
    return list.front();
}

void DisplayCache::forceRefresh() {
    _lastRefreshMs = _clock();
    _everRefreshed = true;
    _displays = _configuration.displays();
}

}  // namespace pellora

#pragma once
// DisplayCache: the display list, read from the DisplayConfiguration at most once per second
// however many pointer events arrive. Shared by input injection (pointer positions) and
// display modes (which force a refresh around every mode change). Main thread only; the
// configuration and the clock must outlive the cache.

#include <optional>
#include <vector>

#include "host_bridge/display_configuration.h"
#include "host_bridge/monotonic_clock.h"

namespace pellora {

class DisplayCache {
  public:
    static constexpr qint64 kRefreshIntervalMs = 1000;

    DisplayCache(DisplayConfiguration& configuration, MonotonicClock clock);

    // The list, primary first; refreshed when empty or older than kRefreshIntervalMs.
    const std::vector<DisplayInfo>& displays();
    // Entry `index` when it exists, else the primary display; nothing when there is none.
    std::optional<DisplayInfo> displayAt(qint64 index);
    // Reads the list now.
    void forceRefresh();

  private:
    DisplayConfiguration& _configuration;
    MonotonicClock _clock;
    std::vector<DisplayInfo> _displays;
    qint64 _lastRefreshMs = 0;
    bool _everRefreshed = false;
};

}  // namespace pellora

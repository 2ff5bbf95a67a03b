#pragma once
// The plug-in's time source: milliseconds of a monotonic clock. Injectable so tests can move
// time (double-click intervals, display-list refreshes) without sleeping.

#include <QtGlobal>
#include <functional>

namespace pellora {

using MonotonicClock = std::function<qint64()>;

// The system's monotonic clock (QElapsedTimer).
MonotonicClock systemMonotonicClock();

}  // namespace pellora

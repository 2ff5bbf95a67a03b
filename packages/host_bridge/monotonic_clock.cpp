/*
 * Gives out clocks that share one start: the first reading is about zero, later ones count on.
 */
#include "host_bridge/monotonic_clock.h"

#include <QElapsedTimer>

namespace pellora {

MonotonicClock systemMonotonicClock() {
    return [] {
        static const QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return timer.elapsed();
    };
}

}  // namespace pellora

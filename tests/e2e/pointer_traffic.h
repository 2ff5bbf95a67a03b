#pragma once
// PointerTraffic: a user moving the mouse over the client's window all the time, and a watch
// on the host's pointer, for measuring when input flows again after an outage. A thread of
// its own moves the client's pointer between two points of the host's picture every
// `interval` and records each time the host's pointer changes place.
//
// Thread: construct, times() and destroy on one thread; the moving runs on its own thread
// with X connections of its own (the program must have called XInitThreads).

#include <QPoint>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pellora::e2e {

class PointerTraffic {
  public:
    using Clock = std::chrono::steady_clock;

    // Moves the pointer of `clientDisplay` between `a` and `b` (screen points over the host's
    // picture) and watches the pointer of `hostDisplay`.
    PointerTraffic(const QString& clientDisplay, const QString& hostDisplay, QPoint a, QPoint b,
                   std::chrono::milliseconds interval = std::chrono::milliseconds(20));
    ~PointerTraffic();
    PointerTraffic(const PointerTraffic&) = delete;
    PointerTraffic& operator=(const PointerTraffic&) = delete;

    // False when a display could not be opened.
    bool running() const { return !_failed; }
    // When the host's pointer was seen at a new place, in time order.
    std::vector<Clock::time_point> times() const;

  private:
    void _run(QString clientDisplay, QString hostDisplay, QPoint a, QPoint b,
              std::chrono::milliseconds interval);

    std::atomic<bool> _stop{false};
    std::atomic<bool> _failed{false};
    mutable std::mutex _lock;
    std::vector<Clock::time_point> _times;
    std::thread _thread;
};

}  // namespace pellora::e2e

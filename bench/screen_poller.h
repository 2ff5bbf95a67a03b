#pragma once
// ScreenPoller reads a one-pixel strip of an X screen (a row or a column of the client's
// screen, through the marker's track) at a fixed rate on a thread and X connection of its
// own, and records each time the marker it decodes there changes. Reading one strip keeps
// its cost (its own CPU and the X server's) small beside the programs it measures. Its thread
// runs at nice -5 where it may, to keep its rate on a loaded machine.
//
// Thread: open(), start() and stop() from one thread; the reading runs on the poller's thread.

#include <QRect>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "picture_marker.h"

namespace pellora::bench {

class ScreenPoller {
  public:
    // Null with `error` set when the display cannot be opened.
    static std::unique_ptr<ScreenPoller> open(const std::string& display, std::string* error);
    ~ScreenPoller();
    ScreenPoller(const ScreenPoller&) = delete;
    ScreenPoller& operator=(const ScreenPoller&) = delete;

    // Reads `strip` (one pixel wide or tall, in screen pixels) every `interval`.
    void start(const QRect& strip, const MarkerTrack& track, const StripView& view,
               std::chrono::microseconds interval);
    // Stops reading; the changes of the decoded step, in time order.
    std::vector<Sighting> stop();
    // The changes seen so far while it reads (any thread), for a caller that waits for the
    // picture to move.
    std::vector<Sighting> sightingsSoFar() const;

    // Of the last run: strips read per second, and the poller thread's CPU in milliseconds.
    double readsPerSecond() const { return _readsPerSecond; }
    double cpuMs() const { return _cpuMs; }

  private:
    ScreenPoller() = default;
    void _run(QRect strip, MarkerTrack track, StripView view, std::chrono::microseconds interval);

    struct X;
    std::unique_ptr<X> _x;
    std::thread _thread;
    std::atomic<bool> _running{false};
    mutable std::mutex _sightingsLock;
    std::vector<Sighting> _sightings;
    double _readsPerSecond = 0;
    double _cpuMs = 0;
};

}  // namespace pellora::bench

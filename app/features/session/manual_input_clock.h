#pragma once
// ManualInputClock: an InputClock whose time moves only when a test says so. advance() runs
// every timer that falls due, in deadline order, with the clock set to that deadline.
//
// Thread: the test's thread. Timers must not outlive the clock.

#include <vector>

#include "features/session/input_clock.h"

namespace pellora {

class ManualInputClock final : public InputClock {
  public:
    explicit ManualInputClock(std::int64_t startMicros = 1'000'000'000) : _now(startMicros) {}
    ~ManualInputClock() override;
    ManualInputClock(const ManualInputClock&) = delete;
    ManualInputClock& operator=(const ManualInputClock&) = delete;

    std::int64_t nowMicros() const override { return _now; }
    std::unique_ptr<InputTimer> createTimer() override;

    // Moves time forward, firing the timers that fall due on the way.
    void advance(std::chrono::microseconds by);
    // Number of started timers that have not fired or been stopped.
    int activeTimers() const;

  private:
    class Timer;
    friend class Timer;
    std::int64_t _now;
    std::vector<Timer*> _timers;
};

}  // namespace pellora

#pragma once
// InputClock: the time source and one-shot timers of the session screen's input logic, so
// tests can step through the move throttle and the clipboard paste delay without sleeping.
//
// systemInputClock() reads the steady clock and makes QTimer-based timers, which fire on the
// event loop of the thread that created them (the Qt main thread). ManualInputClock (in
// manual_input_clock.h) is its fake. A clock must outlive the timers it made.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace pellora {

class InputTimer {
  public:
    virtual ~InputTimer() = default;
    // (Re)starts the timer; onFire runs once, on the event loop, `delay` from now. A timer
    // that is destroyed or stopped never fires.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> onFire) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class InputClock {
  public:
    virtual ~InputClock() = default;
    // Microseconds of a monotonic clock.
    virtual std::int64_t nowMicros() const = 0;
    virtual std::unique_ptr<InputTimer> createTimer() = 0;
};

// The real clock; lives for the whole program.
InputClock& systemInputClock();

}  // namespace pellora

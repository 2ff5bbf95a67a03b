#pragma once
// A token bucket: `capacity` messages at once, refilled at capacity per window. Not
// thread-safe; each connection owns one and uses it on its strand.

#include <chrono>
#include <cstdint>

namespace pellora {

class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    RateLimiter(std::uint32_t capacity, std::chrono::milliseconds window);

    // Takes `cost` tokens; false (taking none) when fewer are left.
    bool allow(Clock::time_point now, std::uint32_t cost = 1);

    // Tokens left at `now`; isFull: the bucket has refilled completely.
    double available(Clock::time_point now);
    bool isFull(Clock::time_point now) { return available(now) >= _capacity; }

    // True at most once per window while messages are being refused, so a flood is answered
    // with a bounded number of errors.
    bool shouldReport(Clock::time_point now);

  private:
    void refill(Clock::time_point now);

    double _capacity;
    double _perNanosecond;
    double _tokens;
    Clock::time_point _last;
    Clock::time_point _lastReport;
    std::chrono::milliseconds _window;
    bool _reported = false;
};

}  // namespace pellora

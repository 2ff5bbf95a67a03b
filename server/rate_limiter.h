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

    // Takes one token; false when the bucket is empty.
    bool allow(Clock::time_point now);

    // True at most once per window while messages are being refused, so a flood is answered
    // with a bounded number of errors.
    bool shouldReport(Clock::time_point now);

  private:
    double _capacity;
    double _perNanosecond;
    double _tokens;
    Clock::time_point _last;
    Clock::time_point _lastReport;
    std::chrono::milliseconds _window;
    bool _reported = false;
};

}  // namespace pellora

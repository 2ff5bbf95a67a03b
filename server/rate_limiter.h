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
    double capacity_;
    double perNanosecond_;
    double tokens_;
    Clock::time_point last_;
    Clock::time_point lastReport_;
    std::chrono::milliseconds window_;
    bool reported_ = false;
};

}  // namespace pellora

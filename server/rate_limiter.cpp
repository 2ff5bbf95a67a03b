#include "rate_limiter.h"

#include <algorithm>

namespace pellora {

RateLimiter::RateLimiter(std::uint32_t capacity, std::chrono::milliseconds window)
    : capacity_(capacity),
      perNanosecond_(static_cast<double>(capacity) /
                     static_cast<double>(
                         std::chrono::duration_cast<std::chrono::nanoseconds>(window).count())),
      tokens_(capacity),
      last_(Clock::now()),
      window_(window) {}

bool RateLimiter::allow(Clock::time_point now) {
    if (now > last_) {
        double elapsed = static_cast<double>((now - last_).count());
        tokens_ = std::min(capacity_, tokens_ + elapsed * perNanosecond_);
        last_ = now;
    }
    if (tokens_ >= 1.0) {
        tokens_ -= 1.0;
        return true;
    }
    return false;
}

bool RateLimiter::shouldReport(Clock::time_point now) {
    if (reported_ && now - lastReport_ < window_) return false;
    reported_ = true;
    lastReport_ = now;
    return true;
}

}  // namespace pellora

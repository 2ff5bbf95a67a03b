/*
 * The bucket is refilled lazily: no timer runs, and each query first credits the time passed since
 * the last one. Callers supply the time, so tests can step through it.
 */
#include "rate_limiter.h"

#include <algorithm>

namespace pellora {

RateLimiter::RateLimiter(std::uint32_t capacity, std::chrono::milliseconds window)
    : _capacity(capacity),
      _perNanosecond(static_cast<double>(capacity) /
                     static_cast<double>(
                         std::chrono::duration_cast<std::chrono::nanoseconds>(window).count())),
      _tokens(capacity),
      _last(Clock::now()),
      _window(window) {}

void RateLimiter::refill(Clock::time_point now) {
    // An earlier or equal `now` adds nothing, so time never runs backwards here.
    if (now > _last) {
        double elapsed = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - _last).count());
        _tokens = std::min(_capacity, _tokens + elapsed * _perNanosecond);
        _last = now;
    }
}

bool RateLimiter::allow(Clock::time_point now, std::uint32_t cost) {
    refill(now);
    if (_tokens >= static_cast<double>(cost)) {
        _tokens -= static_cast<double>(cost);
        return true;
    }
    return false;
}

double RateLimiter::available(Clock::time_point now) {
    refill(now);
    return _tokens;
}

bool RateLimiter::shouldReport(Clock::time_point now) {
    // `_reported` lets the first report through, when `_lastReport` holds no real time yet.
    if (_reported && now - _lastReport < _window) return false;
    _reported = true;
    _lastReport = now;
    return true;
}

}  // namespace pellora

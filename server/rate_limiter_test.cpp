#include "rate_limiter.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, AllowsABurstThenRefillsOverTheWindow) {
    RateLimiter limiter(4, 1000ms);
    auto t = RateLimiter::Clock::now();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(limiter.allow(t)) << i;
    EXPECT_FALSE(limiter.allow(t));
    EXPECT_FALSE(limiter.allow(t + 200ms));  // 0.8 of a token
    EXPECT_TRUE(limiter.allow(t + 260ms));   // 1.04
    EXPECT_FALSE(limiter.allow(t + 260ms));
    // A long pause refills to the capacity, never beyond.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(limiter.allow(t + 60s)) << i;
    EXPECT_FALSE(limiter.allow(t + 60s));
}

TEST(RateLimiter, ReportsAtMostOncePerWindow) {
    RateLimiter limiter(1, 1000ms);
    auto t = RateLimiter::Clock::now();
    EXPECT_TRUE(limiter.shouldReport(t));
    EXPECT_FALSE(limiter.shouldReport(t + 500ms));
    EXPECT_TRUE(limiter.shouldReport(t + 1001ms));
}

}  // namespace
}  // namespace pellora

/*
 * These tests drive the limiter with made-up times offset from one real clock reading, so windows
 * pass without sleeping. They cover refill, costs above one and the spacing of reports.
 */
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
    // The refused call kept its 0.8 token; 60 ms more at 4 per second add 0.24.
    EXPECT_TRUE(limiter.allow(t + 260ms));   // 1.04
    EXPECT_FALSE(limiter.allow(t + 260ms));
    // A long pause refills to the capacity, never beyond.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(limiter.allow(t + 60s)) << i;
    EXPECT_FALSE(limiter.allow(t + 60s));
}

TEST(RateLimiter, ACostlyRequestTakesItsWholeCostOrNothing) {
    RateLimiter limiter(500, 60s);
    auto t = RateLimiter::Clock::now();
    EXPECT_TRUE(limiter.allow(t, 200));
    EXPECT_TRUE(limiter.allow(t, 200));
    EXPECT_FALSE(limiter.allow(t, 200));  // 100 left: refused whole, nothing taken
    EXPECT_DOUBLE_EQ(limiter.available(t), 100.0);
    EXPECT_TRUE(limiter.allow(t, 100));
    // This query refills as well: 30 s bring 250 of 500 tokens. The bucket's time now stands at 30
    // s, so the next call draws on those 250.
    EXPECT_FALSE(limiter.isFull(t + 30s));
    EXPECT_TRUE(limiter.allow(t + 24s, 200));  // 24 s refill 200
    EXPECT_TRUE(limiter.isFull(t + 10min));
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

#include "services/reconnect_delay.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using std::chrono::milliseconds;

TEST(ReconnectDelay, DoublesFromTwoSecondsUpToThirtyWithJitter) {
    struct Case {
        int attempt;
        double r;
        milliseconds expected;
    };
    const Case cases[] = {
        {0, 0.5, milliseconds(2000)},
        {1, 0.5, milliseconds(4000)},
        {2, 0.5, milliseconds(8000)},
        {3, 0.5, milliseconds(16000)},
        {4, 0.5, milliseconds(30000)},
        {5, 0.5, milliseconds(30000)},
        {9, 0.5, milliseconds(30000)},
        {-3, 0.5, milliseconds(2000)},
        {0, 0.0, milliseconds(1000)},
        {4, 0.0, milliseconds(15000)},
        {3, 0.9999, milliseconds(23998)},
        // A draw outside [0, 1) cannot stretch the delay.
        {2, 7.0, milliseconds(8000)},
        {2, -1.0, milliseconds(8000)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reconnectDelay(c.attempt, c.r), c.expected)
            << "attempt " << c.attempt << ", r " << c.r;
    }
}

TEST(ReconnectDelay, RandomDrawStaysWithinHalfAndOneAndAHalfTimesTheBase) {
    const long long bases[] = {2000, 4000, 8000, 16000, 30000, 30000};
    for (int attempt = 0; attempt < 6; ++attempt) {
        bool belowBase = false;
        bool aboveBase = false;
        for (int i = 0; i < 200; ++i) {
            const long long delay = reconnectDelay(attempt).count();
            EXPECT_GE(delay, bases[attempt] / 2);
            EXPECT_LE(delay, bases[attempt] * 3 / 2);
            belowBase = belowBase || delay < bases[attempt];
            aboveBase = aboveBase || delay > bases[attempt];
        }
        EXPECT_TRUE(belowBase && aboveBase) << "no jitter at attempt " << attempt;
    }
}

}  // namespace
}  // namespace pellora

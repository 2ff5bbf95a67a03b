/*
 * Computes the wait before a reconnect: the one-argument overload draws the jitter and passes it
 * to the other, which keeps no state.
 */
#include "services/reconnect_delay.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace pellora {

// A NaN `r` fails the range check too and becomes 0.5, a factor of 1.
std::chrono::milliseconds reconnectDelay(int attempt, double r) {
    const int a = std::clamp(attempt, 0, 5);
    // Attempt 4 gives 32, capped to 30.
    const long long baseSeconds = std::clamp(2LL << a, 2LL, 30LL);
    // A draw outside [0, 1) would stretch the delay beyond the documented range.
    if (!(r >= 0.0 && r < 1.0)) r = 0.5;
    // Attempt 1 with r = 0.25: 4 * 1000 * 0.75 = 3000 ms.
    return std::chrono::milliseconds(std::llround(baseSeconds * 1000.0 * (r + 0.5)));
}

std::chrono::milliseconds reconnectDelay(int attempt) {
    // Seeded once, on the first call; later calls continue the same sequence.
    static std::minstd_rand generator{std::random_device{}()};
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    return reconnectDelay(attempt, draw(generator));
}

}  // namespace pellora

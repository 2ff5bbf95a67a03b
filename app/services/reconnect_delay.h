#pragma once
// The signaling client's reconnect back-off: 2, 4, 8, 16, 30, 30, ... seconds for the
// attempts 0, 1, 2, ..., each scaled by a random factor in [0.5, 1.5) so that many desks
// that lost the same server do not all come back in the same instant.

#include <chrono>

namespace pellora {

// The delay before reconnect attempt `attempt` (clamped to 0..5) for the jitter draw
// `r` in [0, 1): round(base × (r + 0.5)) with base = 2 s << attempt, at most 30 s.
std::chrono::milliseconds reconnectDelay(int attempt, double r);

// reconnectDelay(attempt, r) with r from an ordinary (not cryptographic) generator.
// Main thread only (the generator is not shared between threads).
std::chrono::milliseconds reconnectDelay(int attempt);

}  // namespace pellora

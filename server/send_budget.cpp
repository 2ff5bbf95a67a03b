/*
 * Counts queued bytes across connections with atomics instead of a lock. reserve adds first and
 * takes the bytes back on refusal; each successful reserve needs a matching release. The peaks
 * feed statistics and the decision to trim the heap.
 */
#include "send_budget.h"

namespace pellora {
namespace {

// Queues smaller than this together are not worth a trim of the heap.
constexpr std::size_t kTrimWorthyBytes = 8 * 1024 * 1024;

// A failed exchange reloads `seen`, so the loop ends once the stored value is at least the
// candidate.
void raiseTo(std::atomic<std::size_t>& value, std::size_t candidate) {
    std::size_t seen = value.load(std::memory_order_relaxed);
    while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
    }
}

}  // namespace

SendBudget::SendBudget(std::size_t budget, std::size_t grace) : _budget(budget), _grace(grace) {}

bool SendBudget::reserve(std::size_t bytes, std::size_t backlog) {
    // Adding before checking lets concurrent callers see each other's bytes. With budget 100 and
    // 90 queued, 20 more make 110: accepted if the backlog is within the grace, otherwise rolled
    // back to 90.
    const std::size_t total = _queued.fetch_add(bytes) + bytes;
    if (total > _budget && backlog > _grace) {
        _queued.fetch_sub(bytes);
        return false;
    }
    raiseTo(_peak, total);
    raiseTo(_peakSinceCheck, total);
    return true;
}

void SendBudget::release(std::size_t bytes) {
    _queued.fetch_sub(bytes);
}

bool SendBudget::drainedSinceLastCheck() {
    const std::size_t peak = _peakSinceCheck.load();
    const std::size_t now = _queued.load();
    if (peak < kTrimWorthyBytes || now > peak / 2) return false;
    // The next round starts from the current level. After a peak of 16 MiB falls to 8, the queues
    // must fall to 4 before this is true again.
    _peakSinceCheck.store(now);
    return true;
}

}  // namespace pellora

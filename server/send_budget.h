#pragma once
// The bytes waiting in every connection's send queue together, against one budget, so desks
// that stop reading cannot make the server's memory grow with their number: each may hold up
// to --max-send-queue-bytes, but once the total passes --max-total-send-queue-bytes a desk
// with more than one message's worth already waiting is disconnected instead of queueing
// more. A desk that reads keeps up (its writes finish as the kernel takes them), so it never
// has that much waiting and is not affected.
//
// Thread-safe (atomics); connections call it from their strands.

#include <atomic>
#include <cstddef>

namespace pellora {

class SendBudget {
  public:
    // `grace`: what a connection may have waiting and still queue past the budget.
    SendBudget(std::size_t budget, std::size_t grace);

    // Counts `bytes` more for a connection that has `backlog` bytes waiting. False (nothing
    // counted) when the budget is spent and that connection is the one not reading.
    bool reserve(std::size_t bytes, std::size_t backlog);
    void release(std::size_t bytes);

    std::size_t queued() const { return _queued.load(std::memory_order_relaxed); }
    // The most ever queued at once.
    std::size_t peak() const { return _peak.load(std::memory_order_relaxed); }
    std::size_t budget() const { return _budget; }

    // True when queues that were large have drained by half or more since the last true:
    // the moment to hand freed memory back to the system. Called from one thread.
    bool drainedSinceLastCheck();

  private:
    const std::size_t _budget;
    const std::size_t _grace;
    std::atomic<std::size_t> _queued{0};
    std::atomic<std::size_t> _peak{0};
    std::atomic<std::size_t> _peakSinceCheck{0};
};

}  // namespace pellora

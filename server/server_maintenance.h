#pragma once
// The server's periodic chores, on one timer: marking connected desks as seen in the ownership
// store (which forgets IDs unseen past the expiry), forgetting per-address allowances that
// filled up again, handing memory back to the system once large send queues drained, and
// the optional counters line (--stats-interval-ms).
//
// Threads: the timer runs on a strand of the io_context; stop() is thread-safe. The hub and
// the store are thread-safe and must outlive this object, which must outlive the io_context's
// run.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace pellora {

class SignalHub;
class OwnershipStore;

class ServerMaintenance {
  public:
    ServerMaintenance(boost::asio::io_context& io, SignalHub& hub, OwnershipStore& ownership);

    void start();
    void stop();

    // How often connected desks are marked as seen: a quarter of the expiry (so a desk that
    // stays connected never comes near it), at most hourly.
    static std::chrono::milliseconds refreshPeriod(std::chrono::milliseconds expiry);

  private:
    using Clock = std::chrono::steady_clock;
    void tick();
    void logStats();

    SignalHub& _hub;
    OwnershipStore& _ownership;
    boost::asio::steady_timer _timer;
    std::chrono::milliseconds _tick;
    Clock::time_point _lastRefresh;
    Clock::time_point _lastStats;
    bool _stopped = false;
};

}  // namespace pellora

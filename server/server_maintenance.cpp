/*
 * Runs the periodic chores from one timer that re-arms itself. The constructor picks a tick short
 * enough for the most frequent chore, start arms the timer, and each tick checks which chores are
 * due by comparing steady-clock times. Tick handlers and the body of stop run on the timer's
 * strand, so they share the state without a lock.
 */
#include "server_maintenance.h"

#include <malloc.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "ownership_store.h"
#include "server_log.h"
#include "signal_hub.h"

namespace pellora {

ServerMaintenance::ServerMaintenance(boost::asio::io_context& io, SignalHub& hub,
                                     OwnershipStore& ownership)
    : _hub(hub), _ownership(ownership), _timer(boost::asio::make_strand(io)) {
    const auto& options = hub.options();
    // One second is the longest tick; shorter refresh or statistics periods reduce it. An expiry
    // of 2592 ms gives a refresh period of 648 ms, hence a 648 ms tick.
    _tick = std::chrono::milliseconds(1000);
    if (options.idExpiry.count() > 0) _tick = std::min(_tick, refreshPeriod(options.idExpiry));
    if (options.statsInterval.count() > 0) _tick = std::min(_tick, options.statsInterval);
    // The floor keeps a tiny statistics interval from turning the timer into a busy loop.
    _tick = std::max(_tick, std::chrono::milliseconds(10));
}

std::chrono::milliseconds ServerMaintenance::refreshPeriod(std::chrono::milliseconds expiry) {
    // 180 days / 4 is 45 days, capped to one hour; 20 ms / 4 is 5 ms, raised to 10.
    return std::clamp(expiry / 4, std::chrono::milliseconds(10),
                      std::chrono::milliseconds(std::chrono::hours(1)));
}

void ServerMaintenance::start() {
    _lastRefresh = _lastStats = Clock::now();
    // Expired IDs of earlier runs go at start-up.
    _ownership.refresh({});
    _timer.expires_after(_tick);
    _timer.async_wait([this](boost::system::error_code ec) {
        // Cancelling cannot recall a handler already queued with success, so the flag is checked
        // as well.
        if (!ec && !_stopped) tick();
    });
}

void ServerMaintenance::stop() {
    // Posting to the strand keeps the flag and the timer from being touched in the middle of a
    // tick.
    boost::asio::post(_timer.get_executor(), [this] {
        _stopped = true;
        _timer.cancel();
    });
}

void ServerMaintenance::tick() {
    const auto now = Clock::now();
    const auto& options = _hub.options();
    if (options.idExpiry.count() > 0 && now - _lastRefresh >= refreshPeriod(options.idExpiry)) {
        _lastRefresh = now;
        // Works on a copy of the IDs, so the registry is not locked during the storage call.
        _ownership.refresh(_hub.registry().deviceIds());
    }
    _hub.addressLimits().prune(now);
    // glibc keeps freed memory in its arenas; after a wave of large queues (desks that did
    // not read) it would stay with the process.
    if (_hub.sendBudget().drainedSinceLastCheck()) malloc_trim(0);
    if (options.statsInterval.count() > 0 && now - _lastStats >= options.statsInterval) {
        _lastStats = now;
        logStats();
    }
    // Re-armed only after the work is done, so ticks never overlap; a slow one delays the next.
    _timer.expires_after(_tick);
    _timer.async_wait([this](boost::system::error_code ec) {
        if (!ec && !_stopped) tick();
    });
}

void ServerMaintenance::logStats() {
    // The counters are read one after another, so a line is not an exact snapshot of one moment.
    const SendBudget& budget = _hub.sendBudget();
    serverLog(LogLevel::info,
              "stats: sockets=" + std::to_string(_hub.addressLimits().openSockets()) +
                  " connections=" + std::to_string(_hub.connectionCount()) +
                  " desks=" + std::to_string(_hub.registry().size()) +
                  " queued_bytes=" + std::to_string(budget.queued()) +
                  " peak_queued_bytes=" + std::to_string(budget.peak()) +
                  " send_budget_bytes=" + std::to_string(budget.budget()));
}

}  // namespace pellora

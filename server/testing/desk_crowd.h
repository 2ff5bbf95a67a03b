#pragma once
// Test support: a crowd of desks on one pellora-signal, for load. Each desk is a WebSocket
// client (Boost.Beast) that registers with its own ID and secret; the crowd then keeps the
// background traffic of idle desks going (pings, presence queries) at the rates it is given,
// and lets its owner send anything from any desk.
//
// Thread: the crowd runs its desks on one I/O thread of its own. The counters may be read
// from any thread; send() and the message handler belong to the I/O thread (reach it with
// onIo()). Desks connect from source addresses 127.0.0.2, .3, ... (20,000 each) so that one
// address's ephemeral ports do not limit them; the server must allow that many connections
// and new IDs per address.

// Boost 1.74's Asio uses std::exchange without including <utility>: include it first.
// clang-format off
#include <utility>
// clang-format on
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace pellora::testing {

// The background traffic of idle desks.
struct CrowdTraffic {
    // Every desk pings once per interval (spread evenly over it).
    std::chrono::milliseconds pingInterval{15'000};
    // Presence queries of the whole crowd per second, each from the next desk in turn.
    double presenceQueriesPerSecond = 0;
    // Desk IDs per presence query (other desks of the crowd).
    int idsPerQuery = 20;
};

class DeskCrowd {
  public:
    // `desks` desks of IDs firstId, firstId + 1, ... for the server on 127.0.0.1:`port`.
    // Nothing connects until connectAll().
    DeskCrowd(int desks, std::uint16_t port, int firstId = 100'000'000);
    // Closes every desk's socket and stops the I/O thread.
    ~DeskCrowd();
    DeskCrowd(const DeskCrowd&) = delete;
    DeskCrowd& operator=(const DeskCrowd&) = delete;

    // Opens and registers every desk (at most 256 handshakes at once) and waits until each
    // one registered or failed, at most `timeout`. True when all registered.
    bool connectAll(std::chrono::milliseconds timeout);
    // Starts (or changes) the background traffic; stopTraffic() ends it.
    void startTraffic(CrowdTraffic traffic);
    void stopTraffic();
    // Every desk sends one ping now.
    void pingAll();

    int size() const { return static_cast<int>(_desks.size()); }
    // The nine-digit ID of desk `index`.
    std::string deskId(int index) const;

    // I/O thread only: sends `text` from desk `index` (queued behind what it is sending).
    void send(int index, std::shared_ptr<const std::string> text);
    // I/O thread only: called for every message a desk receives that the crowd does not count
    // itself (anything but "registered", "pong" and "presence_result").
    void setMessageHandler(std::function<void(int index, std::string_view text)> handler);

    // Runs `f` on the I/O thread and returns its result.
    template <class F>
    auto onIo(F f) {
        using R = decltype(f());
        auto promise = std::make_shared<std::promise<R>>();
        auto result = promise->get_future();
        boost::asio::post(_io, [promise, f = std::move(f)]() mutable {
            if constexpr (std::is_void_v<R>) {
                f();
                promise->set_value();
            } else {
                promise->set_value(f());
            }
        });
        return result.get();
    }
    boost::asio::io_context& io() { return _io; }

    // What the desks saw so far.
    std::atomic<long long> failed{0}, registered{0}, pings{0}, pongs{0}, presenceQueries{0},
        presenceResults{0}, closed{0};

  private:
    class Desk;
    friend class Desk;
    void _launchMore();
    void _trafficTick();
    void _onConnectEnded(bool ok, Desk& desk);
    void _onMessage(Desk& desk, std::string_view text);

    boost::asio::io_context _io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> _work;
    std::uint16_t _port;
    int _firstId;
    std::vector<std::shared_ptr<Desk>> _desks;
    int _next = 0;
    int _inflight = 0;
    std::function<void(int, std::string_view)> _handler;

    CrowdTraffic _traffic;
    bool _trafficOn = false;
    std::chrono::steady_clock::time_point _trafficStart;
    long long _pingsSent = 0;
    long long _queriesSent = 0;
    int _pingCursor = 0;
    int _queryCursor = 0;
    std::unique_ptr<boost::asio::steady_timer> _trafficTimer;
    std::thread _thread;  // last: it runs on everything above
};

}  // namespace pellora::testing

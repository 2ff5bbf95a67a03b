// Signaling server benchmark: many desks that register, ping, query presence and relay
// messages in pairs, run against pellora-signal and against a minimal reference relay on
// Node's `ws` package (bench/reference-relay), one after the other in the same run.
//
// Prints, per server: desks held, resident memory per 1000 desks, and relay latency p50/p99 at
// a series of offered rates; then the highest rate each server sustains with p99 under the
// target, and their ratio.
//
// Usage: signal_bench [--desks N] [--pairs N] [--rates R1,R2,...] [--seconds S]
//                     [--p99-target-ms X] [--server PATH] [--reference PATH] [--only ours|ref]
// Needs root or a high descriptor limit for many desks; uses source addresses 127.0.0.2...
// so the client is not limited by one address's ephemeral ports. Everything stays on loopback.

// Boost 1.74's Asio uses std::exchange without including <utility>: include it first.
// clang-format off
#include <utility>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/desk_crowd.h"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Defaults for a run, each replaceable by a flag in main. A relay pair takes two desks, so pairs
// beyond half the crowd are cut down in Relays::_tick: 5000 pairs with 6000 desks become 3000.
struct Config {
    // 50,000 is the goal; a process here may not hold more than its descriptor hard limit,
    // which an unprivileged container cannot raise (see raiseDescriptorLimit).
    int desks = 50000;
    int pairs = 5000;
    // Keep these ascending: runAgainst stops at the first saturated rate, and a later passing rate
    // overwrites `sustained`, which is the highest one just because of this order.
    std::vector<int> rates = {2000, 5000, 10000, 15000, 20000, 30000, 40000};
    int seconds = 4;
    double p99TargetMs = 5.0;
    std::string server;
    std::string reference;
    std::string only;
};

// Tries to lift the soft and hard limits together, then falls back to the soft limit at the
// present hard one. With 54096 wanted and a hard limit of 20000 that may not be raised, the
// process ends with 20000, so main reads the limit back afterwards.
void raiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= wanted) return;
    // The max keeps a hard limit that is already higher from being lowered, which an unprivileged
    // process could not undo.
    rlimit raised{wanted, std::max(wanted, limit.rlim_max)};
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

long residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The value is in kB after padding; std::stol skips the leading blanks and stops before
        // the unit. A process that has no such line gives -1.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// A server child process that prints "listening on [HOST:]PORT" on stdout.
class ServerProcess {
  public:
    // Starts the child and blocks until its first full line of output, its end of output or 20
    // seconds. On failure port() stays 0, which is what callers test; the destructor still stops
    // and reaps a child that was forked.
    explicit ServerProcess(std::vector<std::string> argv) {
        int out[2];
        if (pipe(out) != 0) return;
        _pid = fork();
        if (_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached when exec fails. _exit rather than exit, so the forked copy does not flush
            // the parent's buffered output a second time or run its exit handlers.
            _exit(127);
        }
        // The parent must drop its copy of the write end, or read would not report end of file
        // when the child dies before printing its line.
        close(out[1]);
        std::string text;
        auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline && text.find('\n') == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            // The short poll lets the loop look at the deadline again while the child is silent.
            if (poll(&p, 1, 200) <= 0) continue;
            char chunk[256];
            ssize_t n = read(out[0], chunk, sizeof chunk);
            if (n <= 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        close(out[0]);
        auto colon = text.rfind(':', text.find('\n'));
        auto space = text.rfind(' ', text.find('\n'));
        auto start = colon != std::string::npos ? colon + 1 : space + 1;
        if (text.rfind("listening on", 0) == 0) _port = std::atoi(text.c_str() + start);
    }
    // Asks the child to end, waits up to 100 x 50 ms = 5 seconds, then kills it. It returns after
    // the child is reaped, so main can delete the database files and start the next server without
    // the old one running.
    ~ServerProcess() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid(_pid, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(50ms);
            }
            // If the loop has already reaped the child, this call returns -1 rather than 0, and
            // the kill is skipped, so a reused pid is not hit.
            if (waitpid(_pid, &status, WNOHANG) == 0) {
                kill(_pid, SIGKILL);
                waitpid(_pid, &status, 0);
            }
        }
    }
    pid_t pid() const { return _pid; }
    int port() const { return _port; }

  private:
    pid_t _pid = -1;
    int _port = 0;
};

// Relays between pairs of the crowd's desks, each stamped with its send time. Lives on the
// crowd's I/O thread.
class Relays {
  public:
    Relays(const Config& config, pellora::testing::DeskCrowd& crowd)
        : _config(config), _crowd(crowd) {
        crowd.setMessageHandler([this](int, std::string_view text) { _onMessage(text); });
    }
    // Run through DeskCrowd::onIo, as the plain fields here have no lock. Count and start time are
    // reset together, because _tick works out what is due from the time since `_start`.
    void start(int rate) {
        _rate = rate;
        _start = Clock::now();
        _sent = 0;
        if (!_timer) _timer = std::make_unique<asio::steady_timer>(_crowd.io());
        _tick();
    }
    void stop() {
        // Clearing the rate matters as well as the cancel: a wait that has already expired may
        // have its handler queued with no error, and _tick then returns at once.
        _rate = 0;
        if (_timer) _timer->cancel();
    }
    long long behind() const { return _behind; }

    std::atomic<long long> received{0}, otherMessages{0};
    std::vector<long long> latencies;  // I/O thread only; swapped out by a posted job

  private:
    void _onMessage(std::string_view text) {
        // The match is on the leading bytes, so a relayed message must come back with its type as
        // the first key and without extra blanks to be counted.
        if (text.rfind(R"({"type":"ice_candidate")", 0) != 0) {
            ++otherMessages;
            return;
        }
        // The closing quote in the pattern keeps it from matching "type" or "targetId". The digits
        // are followed by a brace, which ends the strtoll.
        auto pos = text.find(R"("t":)");
        if (pos != std::string_view::npos) {
            long long sent = std::strtoll(text.data() + pos + 4, nullptr, 10);
            latencies.push_back(Clock::now().time_since_epoch().count() - sent);
        }
        ++received;
    }
    // Paces by elapsed time rather than a fixed count per tick, so a late timer is made up for. At
    // 10000/s, 2.5 ms after the start 25 relays are due; if 10 have gone out, 15 follow now.
    void _tick() {
        if (_rate == 0) return;
        double elapsed = std::chrono::duration<double>(Clock::now() - _start).count();
        long long due = static_cast<long long>(elapsed * _rate);
        long long toSend = due - _sent;
        // Taken before this tick sends, so a small value is normal: about 10 at 10000/s with 1 ms
        // ticks. A growing one means the client itself cannot keep up.
        _behind = std::max(0LL, toSend);
        const int pairs = std::min(_config.pairs, _crowd.size() / 2);
        // The cap of 2000 lets the I/O thread get back to receiving; what is left stays due, as
        // `_sent` counts just what went out.
        for (long long k = 0; k < toSend && k < 2000; ++k, ++_sent) {
            // Goes round the pairs and turns the direction after each full round. With 5000 pairs,
            // relay 7 goes from desk 14 to 15, and relay 5007 uses the same pair from 15 to 14.
            int pair = static_cast<int>(_sent % pairs);
            bool forward = (_sent / pairs) % 2 == 0;
            int a = 2 * pair, b = 2 * pair + 1;
            int from = forward ? a : b, to = forward ? b : a;
            // Stamped as the message is built, so time spent in the client's backlog is not part
            // of the latency; behind() shows that instead. Sender and receiver share this
            // process's steady clock, so the two readings can be subtracted.
            long long t = Clock::now().time_since_epoch().count();
            _crowd.send(from, std::make_shared<const std::string>(
                                  R"({"type":"ice_candidate","targetId":")" + _crowd.deskId(to) +
                                  R"(","sessionId":"bench)" + std::to_string(pair) +
                                  R"(","payload":{"candidate":"candidate:842163049 1 udp )"
                                  R"(1677729535 192.0.2.10 61001 typ srflx raddr 0.0.0.0 rport )"
                                  R"(0 generation 0","sdpMid":"0","sdpMLineIndex":0,"t":)" +
                                  std::to_string(t) + "}}"));
        }
        _timer->expires_after(1ms);
        _timer->async_wait([this](boost::system::error_code ec) {
            // A cancelled wait arrives with an error, which ends the chain of ticks until the next
            // start().
            if (!ec) _tick();
        });
    }

    const Config& _config;
    pellora::testing::DeskCrowd& _crowd;
    std::unique_ptr<asio::steady_timer> _timer;
    int _rate = 0;
    Clock::time_point _start;
    long long _sent = 0;
    long long _behind = 0;
};

// Polls on the calling thread. The condition is tested before the deadline, so one that already
// holds succeeds without a sleep.
template <class Predicate>
bool waitFor(Predicate ready, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!ready()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Rates are in relays per second, latencies in milliseconds.
struct RateResult {
    int offered = 0;
    double achieved = 0;
    double p50 = 0, p99 = 0, max = 0;
};

struct ServerResult {
    std::string name;
    long long held = 0;
    // From the server's whole resident memory, idle part included, unlike the figure printed after
    // connecting. With 60000 KiB idle, 560000 KiB held and 50000 desks, this is 11200 and the
    // printed one 10000.
    double kibPer1000 = 0;
    double connectSeconds = 0;
    std::vector<RateResult> rates;
    int sustained = 0;  // highest offered rate with p99 under target and >= 97% delivered
};

// Takes the element at a rank rounded down: for 1000 samples and 0.99, 0.99 x 999 = 989.01 gives
// index 989. nth_element avoids a full sort but reorders `v`. Nanosecond ticks become
// milliseconds, and an empty sample gives 0.
double percentile(std::vector<long long>& v, double p) {
    if (v.empty()) return 0;
    std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return static_cast<double>(v[k]) / 1e6;
}

// Takes one running server through connecting, the rising rates and a last head count. The idle
// memory has to be read before the crowd connects. Relays' plain fields are reached through onIo,
// since its timer and message handler use them on the I/O thread.
ServerResult runAgainst(const std::string& name, ServerProcess& process, const Config& config) {
    ServerResult result;
    result.name = name;
    std::printf("\n== %s (pid %d, port %d) ==\n", name.c_str(), process.pid(), process.port());
    long baseKiB = residentKiB(process.pid());

    pellora::testing::DeskCrowd crowd(config.desks, static_cast<std::uint16_t>(process.port()));
    Relays relays(config, crowd);

    auto t0 = Clock::now();
    crowd.connectAll(180s);
    result.connectSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::sleep_for(500ms);
    long heldKiB = residentKiB(process.pid());
    const long long registered = crowd.registered;
    std::printf(
        "registered %lld of %d desks in %.1f s (%lld failed); RSS %ld KiB idle -> %ld KiB"
        " (%.0f KiB per 1000 desks)\n",
        registered, config.desks, result.connectSeconds, crowd.failed.load(), baseKiB, heldKiB,
        (heldKiB - baseKiB) * 1000.0 / std::max<long long>(1, registered));
    result.kibPer1000 = static_cast<double>(heldKiB) * 1000.0 /
                        static_cast<double>(std::max<long long>(1, registered));

    // Background traffic as desks keep it: one ping and one presence query per desk per 15 s.
    crowd.startTraffic({15s, config.desks / 15.0});
    for (int rate : config.rates) {
        crowd.onIo([&] { relays.start(rate); });
        std::this_thread::sleep_for(1s);  // warm-up
        // Clearing the samples and reading the count in one job gives both the same starting
        // point, with the warm-up left out.
        long long received0 = crowd.onIo([&] {
            relays.latencies.clear();
            return relays.received.load();
        });
        auto m0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(config.seconds));
        // Samples, count and backlog are likewise taken in one job, before stop(), so they
        // describe the same window.
        auto [lat, received1, behind] = crowd.onIo([&] {
            std::vector<long long> l;
            l.swap(relays.latencies);
            return std::make_tuple(std::move(l), relays.received.load(), relays.behind());
        });
        // Measured rather than assumed, as sleeps and posted jobs overrun: 40000 relays in 4.02 s
        // are about 9950/s, not 10000.
        double secs = std::chrono::duration<double>(Clock::now() - m0).count();
        crowd.onIo([&] { relays.stop(); });
        RateResult r;
        r.offered = rate;
        r.achieved = static_cast<double>(received1 - received0) / secs;
        r.p50 = percentile(lat, 0.50);
        r.p99 = percentile(lat, 0.99);
        r.max =
            lat.empty() ? 0 : static_cast<double>(*std::max_element(lat.begin(), lat.end())) / 1e6;
        result.rates.push_back(r);
        long rss = residentKiB(process.pid());
        std::printf(
            "relays offered %6d/s: delivered %8.0f/s  p50 %7.3f ms  p99 %8.3f ms  max %8.1f ms"
            "  (client backlog %lld, RSS %ld KiB)\n",
            rate, r.achieved, r.p50, r.p99, r.max, behind, rss);
        std::fflush(stdout);
        // Both tests are needed: if nothing arrives, p99 is 0 and meets the target, but the
        // delivery test fails. At 10000/s at least 9700/s must get through.
        if (r.p99 <= config.p99TargetMs && r.achieved >= 0.97 * rate) result.sustained = rate;
        std::this_thread::sleep_for(700ms);                                     // drain
        // Looser than the pass mark, so one missed rate does not end the series. With a 5 ms
        // target the loop ends above 100 ms, or below 16000/s delivered at 20000 offered.
        if (r.p99 > 20 * config.p99TargetMs || r.achieved < 0.8 * rate) break;  // saturated
    }
    crowd.stopTraffic();
    std::this_thread::sleep_for(500ms);

    // Read after the background traffic has stopped and had time to settle, so that late answers
    // to its pings are not counted as answers to pingAll.
    long long pongs0 = crowd.pongs;
    crowd.pingAll();
    // The result is not needed: on a timeout, the pongs that did arrive become the number held.
    waitFor([&] { return crowd.pongs - pongs0 >= registered; }, 60s);
    result.held = crowd.pongs - pongs0;
    std::printf("desks still answering at the end: %lld; presence results %lld; other %lld\n",
                result.held, crowd.presenceResults.load(), relays.otherMessages.load());
    return result;
}

// Blanks around a number are harmless on the left, but an empty or non-numeric item makes
// std::stoi throw.
std::vector<int> parseRates(const std::string& text) {
    std::vector<int> rates;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ',')) rates.push_back(std::stoi(item));
    return rates;
}

}  // namespace

int main(int argc, char** argv) {
    Config config;
    // Resolves the link to the real binary, so the default does not depend on the working
    // directory: /build/bench/signal_bench leads to /build/server/pellora-signal.
    auto exe = std::filesystem::canonical("/proc/self/exe");
    config.server = (exe.parent_path().parent_path() / "server" / "pellora-signal").string();
    config.reference =
        (std::filesystem::path(__FILE__).parent_path() / "reference-relay" / "relay.js").string();
    // Arguments are read as flag and value pairs; the bound keeps argv[i + 1] within the real
    // arguments.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--desks")
            config.desks = std::stoi(value);
        else if (flag == "--pairs")
            config.pairs = std::stoi(value);
        else if (flag == "--rates")
            config.rates = parseRates(value);
        else if (flag == "--seconds")
            config.seconds = std::stoi(value);
        else if (flag == "--p99-target-ms")
            config.p99TargetMs = std::stod(value);
        else if (flag == "--server")
            config.server = value;
        else if (flag == "--reference")
            config.reference = value;
        else if (flag == "--only")
            config.only = value;
        else {
            std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    // A write to a connection the server has closed then returns an error instead of ending the
    // benchmark. Ignored signals stay ignored across fork and exec, so the servers start with this
    // setting too.
    std::signal(SIGPIPE, SIG_IGN);
    // Must come before the servers are started, as they inherit the limit and need a descriptor
    // per connection themselves.
    raiseDescriptorLimit(static_cast<rlim_t>(config.desks) + 4096);
    rlimit fds{};
    getrlimit(RLIMIT_NOFILE, &fds);
    // Accepts less headroom than was asked for: 50000 desks request 54096 but pass with 50100.
    // Stopping here avoids a run whose desks fail to connect for want of descriptors.
    if (fds.rlim_cur < static_cast<rlim_t>(config.desks) + 100) {
        std::fprintf(stderr,
                     "signal_bench: the descriptor limit (%llu) cannot hold %d desks; "
                     "use --desks %llu or raise the hard limit (ulimit -Hn)\n",
                     static_cast<unsigned long long>(fds.rlim_cur), config.desks,
                     static_cast<unsigned long long>(fds.rlim_cur) - 1000);
        return 2;
    }
    std::printf(
        "signal_bench: %d desks, %d relay pairs, %d s per rate, p99 target %.1f ms, "
        "%u cores\n",
        config.desks, config.pairs, config.seconds, config.p99TargetMs,
        std::thread::hardware_concurrency());
    std::printf("background: every desk pings and queries 20 desks' presence once per 15 s\n");

    std::vector<ServerResult> results;
    // The pid in the name keeps runs at the same time from sharing a database.
    auto db = std::filesystem::temp_directory_path() /
              ("signal-bench-" + std::to_string(getpid()) + ".db");
    // The block's end stops this server, so its files can be removed and the reference is measured
    // without it competing for the processor.
    if (config.only != "ref") {
        ServerProcess ours({config.server, "--listen", "127.0.0.1:0", "--db", db.string(),
                            "--max-connections", std::to_string(config.desks + 1000),
                            // Thousands of desks share a few source addresses here.
                            "--max-connections-per-address", std::to_string(config.desks + 1000),
                            "--max-new-ids-per-address", std::to_string(config.desks + 1000),
                            "--quiet"});
        if (ours.port() == 0) {
            std::fprintf(stderr, "cannot start %s\n", config.server.c_str());
            return 1;
        }
        results.push_back(runAgainst("pellora-signal", ours, config));
    }
    // Covers SQLite's write-ahead log and shared-memory files too. Removing a file that does not
    // exist is not an error, so this also holds when our server was skipped.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix);
    if (config.only != "ours") {
        ServerProcess ref({"node", config.reference, "0"});
        if (ref.port() == 0) {
            std::fprintf(stderr, "cannot start the reference relay (%s; run npm install there)\n",
                         config.reference.c_str());
            return 1;
        }
        results.push_back(runAgainst("reference relay (node ws)", ref, config));
    }

    std::printf("\n== summary ==\n");
    for (const auto& r : results) {
        std::printf(
            "%-28s held %lld desks, %.0f KiB RSS per 1000 desks, sustains %d relays/s with "
            "p99 <= %.1f ms\n",
            r.name.c_str(), r.held, r.kibPer1000, r.sustained, config.p99TargetMs);
    }
    // Two results mean both servers ran, ours first. The second test avoids dividing by zero when
    // the reference met the target at no rate; 30000 against 15000 prints 2.00x.
    if (results.size() == 2 && results[1].sustained > 0) {
        std::printf("throughput ratio at equal p99: %.2fx\n",
                    static_cast<double>(results[0].sustained) / results[1].sustained);
    }
    return 0;
}

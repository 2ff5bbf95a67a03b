// Signaling server under desks that never read: N registered clients flood presence queries
// while reading nothing (a small receive buffer each, so their backlog lands in the server's
// queues quickly). Prints, per configuration, the server's peak memory (VmHWM), its resident
// memory during the flood and after the clients left, the most its send queues held at once
// (the server's own accounting, --stats-interval-ms) against its send budget, and how many
// clients the server cut off.
//
// Configurations, each against a fresh server:
//   defaults          every limit at its default (the presence budget refuses the flood)
//   open-presence     presence budget and message rate raised out of the way, so only the send
//                     budget (default 256 MiB) holds the queues
//   open-small-budget the same with --max-total-send-queue-bytes 64 MiB
//
// The clients use source addresses 127.0.1.2, 127.0.1.3, ... (100 clients each), so every
// address stays within the server's default per-address limits (256 sockets, 120 new IDs).
//
// Usage: signal_flood_bench [--clients N] [--seconds S] [--server PATH]
// Needs a descriptor limit above the client count (raised here when the hard limit allows).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>  // Boost 1.74's Asio uses std::exchange without including <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kClientsPerAddress = 100;

struct Server {
    pid_t pid = -1;
    int port = 0;
    std::string log;
};

Server startServer(const std::string& binary, const std::vector<std::string>& extra,
                   const std::filesystem::path& dir, const std::string& name) {
    Server server;
    server.log = (dir / (name + ".log")).string();
    int out[2];
    if (::pipe(out) != 0) return server;
    server.pid = ::fork();
    if (server.pid == 0) {
        ::dup2(out[1], 1);
        int err = ::open(server.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        std::vector<std::string> argv{binary,
                                      "--listen",
                                      "127.0.0.1:0",
                                      "--db",
                                      (dir / (name + ".db")).string(),
                                      "--stats-interval-ms",
                                      "200"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) == 0) server.port = std::stoi(line.substr(prefix.size()));
    return server;
}

void stopServer(Server& server) {
    if (server.pid <= 0) return;
    ::kill(server.pid, SIGKILL);
    int status = 0;
    ::waitpid(server.pid, &status, 0);
    server.pid = -1;
}

// A field of /proc/<pid>/status in kB.
long statusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

std::map<std::string, long long> lastStats(const std::string& logPath) {
    std::ifstream in(logPath);
    std::stringstream content;
    content << in.rdbuf();
    const std::string log = content.str();
    std::map<std::string, long long> values;
    auto at = log.rfind("stats: ");
    if (at == std::string::npos) return values;
    std::string line = log.substr(at, log.find('\n', at) - at);
    std::regex pair(R"((\w+)=(\d+))");
    for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it) {
        values[(*it)[1]] = std::stoll((*it)[2]);
    }
    return values;
}

// One masked text frame.
std::string textFrame(const std::string& payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x81));
    const std::size_t n = payload.size();
    if (n < 126) {
        frame.push_back(static_cast<char>(0x80 | n));
    } else {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(n >> 8));
        frame.push_back(static_cast<char>(n & 0xFF));
    }
    frame.append(4, '\0');  // a zero mask leaves the payload as it is
    frame += payload;
    return frame;
}

struct FloodClient {
    int fd = -1;
    bool cut = false;
    std::string pending;  // the part of a frame not yet taken by the kernel
};

// Connects from `from`, upgrades and registers; -1 on failure.
int openClient(int port, const std::string& from, const std::string& registration) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // Frames go out only after the server's answer, as a browser or Qt client does.
    std::string response;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    const std::string frame = textFrame(registration);
    bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
    while (ok && response.find("\r\n\r\n") == std::string::npos) {
        ok = ::poll(&p, 1, 5000) > 0 && ::recv(fd, &c, 1, 0) == 1;
        response.push_back(c);
    }
    ok = ok && response.rfind("HTTP/1.1 101", 0) == 0 &&
         ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    if (!ok) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

struct Result {
    std::string name;
    int clients = 0;
    long hwmKb = 0;
    long rssFloodKb = 0;
    long rssAfterKb = 0;
    long long peakQueued = 0;
    long long budget = 0;
    int cut = 0;
    int failed = 0;  // could not connect or register
    long long queries = 0;
};

Result run(const std::string& binary, const std::string& name, std::vector<std::string> flags,
           int clients, std::chrono::seconds duration, const std::filesystem::path& dir) {
    Result result;
    result.name = name;
    Server server = startServer(binary, flags, dir, name);
    if (server.port == 0) {
        std::fprintf(stderr, "%s: the server did not start (see %s)\n", name.c_str(),
                     server.log.c_str());
        return result;
    }
    std::string query = R"({"type":"presence_query","deviceIds":[)";
    for (int i = 0; i < 200; ++i)
        query += (i ? ",\"" : "\"") + std::to_string(200000000 + i) + "\"";
    query += "]}";
    const std::string frame = textFrame(query);

    std::vector<FloodClient> flood(static_cast<std::size_t>(clients));
    for (int i = 0; i < clients; ++i) {
        const int address = 1 + i / kClientsPerAddress;
        const std::string from =
            "127.0." + std::to_string(1 + address / 250) + "." + std::to_string(1 + address % 250);
        const std::string registration = R"({"type":"register","deviceId":")" +
                                         std::to_string(400000000 + i) + R"(","secret":")" +
                                         std::string(64, "0123456789abcdef"[i % 16]) +
                                         R"(","name":"Flood","platform":"linux"})";
        flood[static_cast<std::size_t>(i)].fd = openClient(server.port, from, registration);
        if (flood[static_cast<std::size_t>(i)].fd < 0) {
            flood[static_cast<std::size_t>(i)].cut = true;
            ++result.failed;
        }
    }
    result.clients = clients;
    std::this_thread::sleep_for(500ms);  // registrations answered before the flood

    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        bool wrote = false;
        for (auto& c : flood) {
            if (c.cut) continue;
            for (int k = 0; k < 4; ++k) {
                if (c.pending.empty()) c.pending = frame;
                ssize_t n = ::send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                if (n <= 0) {
                    c.cut = true;
                    break;
                }
                c.pending.erase(0, static_cast<std::size_t>(n));
                if (c.pending.empty()) ++result.queries;
                wrote = true;
            }
        }
        if (!wrote) std::this_thread::sleep_for(5ms);
        result.rssFloodKb = std::max(result.rssFloodKb, statusKb(server.pid, "VmRSS"));
    }
    result.hwmKb = statusKb(server.pid, "VmHWM");
    std::this_thread::sleep_for(300ms);
    auto stats = lastStats(server.log);
    result.peakQueued = stats["peak_queued_bytes"];
    result.budget = stats["send_budget_bytes"];
    // A client the server dropped finds out when it writes: a ping frame, twice.
    const std::string ping("\x89\x80\0\0\0\0", 6);
    for (int round = 0; round < 2; ++round) {
        for (auto& c : flood) {
            if (!c.cut && c.pending.empty() &&
                ::send(c.fd, ping.data(), ping.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
                c.cut = true;
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    for (auto& c : flood) {
        result.cut += c.cut && c.fd >= 0 ? 1 : 0;
        if (c.fd >= 0) ::close(c.fd);
    }
    // The server hands memory back once the queues drained (checked every second).
    std::this_thread::sleep_for(3s);
    result.rssAfterKb = statusKb(server.pid, "VmRSS");
    stopServer(server);
    return result;
}

void raiseDescriptorLimit(int clients) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t wanted = static_cast<rlim_t>(clients) + 256;
    if (limit.rlim_cur >= wanted) return;
    rlimit raised{wanted, std::max(wanted, limit.rlim_max)};
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        std::fprintf(stderr, "descriptor limit %lu is below %lu: fewer clients will connect\n",
                     static_cast<unsigned long>(limit.rlim_cur),
                     static_cast<unsigned long>(wanted));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int clients = 2000;
    int seconds = 30;
    std::string server = "build/server/pellora-signal";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--clients") {
            clients = std::stoi(value);
        } else if (flag == "--seconds") {
            seconds = std::stoi(value);
        } else if (flag == "--server") {
            server = value;
        } else {
            std::fprintf(stderr,
                         "usage: signal_flood_bench [--clients N] [--seconds S] "
                         "[--server PATH]\n");
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit(clients);
    auto dir = std::filesystem::temp_directory_path() /
               ("signal-flood-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    const std::vector<std::string> open = {"--presence-ids-per-minute", "1000000000",
                                           "--rate-limit", "1000000"};
    std::vector<std::string> smallBudget = open;
    smallBudget.insert(smallBudget.end(), {"--max-total-send-queue-bytes", "67108864"});
    std::vector<Result> results;
    results.push_back(run(server, "defaults", {}, clients, std::chrono::seconds(seconds), dir));
    results.push_back(
        run(server, "open-presence", open, clients, std::chrono::seconds(seconds), dir));
    results.push_back(
        run(server, "open-small-budget", smallBudget, clients, std::chrono::seconds(seconds), dir));

    std::printf(
        "%d non-reading clients flooding presence_query (200 IDs each) for %d s, "
        "%d clients per source address\n\n",
        clients, seconds, kClientsPerAddress);
    std::printf(
        "| configuration | send budget MiB | peak queued MiB | VmHWM MiB | RSS in flood "
        "MiB | RSS after MiB | clients cut | not connected | queries sent |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& r : results) {
        std::printf(
            "| %s | %.0f | %.1f | %.1f | %.1f | %.1f | %d of %d | %d | %lld |\n", r.name.c_str(),
            static_cast<double>(r.budget) / 1048576.0,
            static_cast<double>(r.peakQueued) / 1048576.0, static_cast<double>(r.hwmKb) / 1024.0,
            static_cast<double>(r.rssFloodKb) / 1024.0, static_cast<double>(r.rssAfterKb) / 1024.0,
            r.cut, r.clients, r.failed, r.queries);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}

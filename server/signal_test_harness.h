#pragma once
// Test support for the signaling server tests: runs the real pellora-signal binary (and
// redis-server) as child processes on loopback, and talks to them with Beast WebSocket clients.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pellora::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// A scratch directory removed at the end of the test.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("pellora-signal-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A child process with its stdout on a pipe and its stderr in a file.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& stderrFile) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) ::dup2(err, 2);
            ::close(out[0]);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        stdout_ = out[0];
    }
    ~ChildProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (stdout_ >= 0) ::close(stdout_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next stdout line, or nullopt after `timeout` or at end of output.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            pending_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void signal(int sig) {
        if (pid_ > 0 && !exited_) ::kill(pid_, sig);
    }

    // Waits for the exit; returns the exit code, 128+signal when killed, -1 on time-out.
    int waitExit(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    bool exited_ = false;
    std::string pending_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A port that was free a moment ago (for programs that cannot report their own).
inline int freePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// The real server binary on an ephemeral loopback port.
class SignalServer {
  public:
    explicit SignalServer(std::vector<std::string> extraArgs, const TempDir& dir,
                          const std::string& name = "server") {
        stderrFile_ = dir.file(name + ".log");
        std::vector<std::string> argv{PELLORA_SIGNAL_BINARY, "--listen", "127.0.0.1:0"};
        bool hasDb = false;
        for (const auto& a : extraArgs) hasDb = hasDb || a == "--db" || a == "--redis";
        if (!hasDb) {
            argv.push_back("--db");
            argv.push_back(dir.file(name + ".db"));
        }
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        process_ = std::make_unique<ChildProcess>(argv, stderrFile_);
        if (auto line = process_->readLine(10s)) {
            const std::string prefix = "listening on 127.0.0.1:";
            if (line->rfind(prefix, 0) == 0) port_ = std::stoi(line->substr(prefix.size()));
        }
    }

    int port() const { return port_; }
    bool ok() const { return port_ > 0; }
    std::string log() const { return readFile(stderrFile_); }

    // SIGTERM and the exit code. Clients still open must answer the server's close frames
    // meanwhile: use sendTerminate(), let them wait for the close, then waitExit().
    int terminate() {
        sendTerminate();
        return waitExit();
    }
    void sendTerminate() { process_->signal(SIGTERM); }
    int waitExit() { return process_->waitExit(10s); }
    void kill() {
        process_->signal(SIGKILL);
        process_->waitExit(10s);
    }

  private:
    std::unique_ptr<ChildProcess> process_;
    std::string stderrFile_;
    int port_ = 0;
};

// A real redis-server on a free loopback port, without persistence.
class RedisServer {
  public:
    static bool available() { return std::filesystem::exists(binary()); }

    explicit RedisServer(const TempDir& dir) {
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
            int port = freePort();
            process_ = std::make_unique<ChildProcess>(
                std::vector<std::string>{binary(), "--port", std::to_string(port), "--bind",
                                         "127.0.0.1", "--save", "", "--appendonly", "no", "--dir",
                                         dir.file("")},
                dir.file("redis.log"));
            if (waitReachable(port)) port_ = port;
        }
    }
    ~RedisServer() {
        if (process_) {
            process_->signal(SIGTERM);
            process_->waitExit(5s);
        }
    }
    int port() const { return port_; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

  private:
    static std::string binary() {
        for (const char* p : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"}) {
            if (std::filesystem::exists(p)) return p;
        }
        return "/usr/bin/redis-server";
    }
    static bool waitReachable(int port) {
        for (int i = 0; i < 100; ++i) {
            asio::io_context io;
            asio::ip::tcp::socket s(io);
            boost::system::error_code ec;
            s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
            if (!ec) {
                const std::string ping = "PING\r\n";
                asio::write(s, asio::buffer(ping), ec);
                char reply[16] = {};
                s.read_some(asio::buffer(reply), ec);
                if (!ec && std::string(reply).rfind("+PONG", 0) == 0) return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// A WebSocket client over plain TCP or TLS. Incoming messages are collected in the
// background of next(); a test reads them one by one with a time-out.
template <bool Tls>
class BasicClient {
    using Next = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

  public:
    BasicClient() : tls_(asio::ssl::context::tls_client) {
        tls_.set_verify_mode(asio::ssl::verify_none);
    }

    // Connects to ws(s)://127.0.0.1:port/path; false when the handshake fails.
    bool connect(int port, const std::string& path = "/ws") {
        if constexpr (Tls) {
            ws_.emplace(io_, tls_);
        } else {
            ws_.emplace(io_);
        }
        boost::system::error_code ec;
        auto& tcp = beast::get_lowest_layer(*ws_);
        tcp.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                            static_cast<unsigned short>(port)),
                    ec);
        if (ec) return false;
        if constexpr (Tls) {
            ws_->next_layer().handshake(asio::ssl::stream_base::client, ec);
            if (ec) return false;
        }
        ws_->handshake("127.0.0.1", path, ec);
        if (ec) return false;
        ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) ++pongs_;
        });
        read();
        return true;
    }

    void sendText(const std::string& text) { write(text, true); }
    void sendBinary(const std::string& bytes) { write(bytes, false); }
    void send(const Json& message) { sendText(message.dump()); }

    void sendProtocolPing() {
        bool done = false;
        ws_->async_ping({}, [&](beast::error_code) { done = true; });
        runUntil([&] { return done; }, 5s);
    }
    int protocolPongs() {
        runUntil([] { return false; }, 50ms);
        return pongs_;
    }

    // The next message as JSON (a non-JSON text gives a "raw" wrapper), or nullopt.
    std::optional<Json> next(std::chrono::milliseconds timeout = 5s) {
        runUntil([&] { return !inbox_.empty() || closed_; }, timeout);
        if (inbox_.empty()) return std::nullopt;
        std::string text = std::move(inbox_.front());
        inbox_.pop_front();
        Json parsed = Json::parse(text, nullptr, false);
        if (parsed.is_discarded()) return Json{{"raw", text}};
        return parsed;
    }

    // True once the server closed the connection (within `timeout`).
    bool waitClosed(std::chrono::milliseconds timeout = 5s) {
        runUntil([&] { return closed_; }, timeout);
        return closed_;
    }
    bool isClosed() const { return closed_; }
    std::uint16_t closeCode() const { return ws_ ? ws_->reason().code : 0; }

    void close() {
        if (!ws_ || closed_) return;
        bool done = false;
        ws_->async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
        runUntil([&] { return closed_ || done; }, 2s);
    }
    // Drops the TCP connection without a close frame.
    void drop() {
        if (!ws_) return;
        beast::get_lowest_layer(*ws_).close();
        runUntil([&] { return closed_; }, 1s);
    }

  private:
    void read() {
        ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                closed_ = true;
                return;
            }
            inbox_.push_back(beast::buffers_to_string(buffer_.data()));
            buffer_.consume(buffer_.size());
            read();
        });
    }
    void write(const std::string& data, bool text) {
        auto copy = std::make_shared<std::string>(data);
        bool done = false;
        ws_->text(text);
        ws_->async_write(asio::buffer(*copy),
                         [&, copy](beast::error_code, std::size_t) { done = true; });
        runUntil([&] { return done; }, 5s);
    }
    template <class Predicate>
    void runUntil(Predicate ready, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ready() && std::chrono::steady_clock::now() < deadline) {
            if (io_.stopped()) io_.restart();
            io_.run_one_for(deadline - std::chrono::steady_clock::now());
        }
    }

    asio::io_context io_;
    asio::ssl::context tls_;
    std::optional<websocket::stream<Next>> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> inbox_;
    bool closed_ = false;
    int pongs_ = 0;
};

using Client = BasicClient<false>;
using TlsClient = BasicClient<true>;

// Test identities.
inline std::string secretFor(char c) {
    return std::string(64, c);
}

inline Json registerMessage(const std::string& id, const std::string& secret,
                            const std::string& name = "Desk", bool unattended = false) {
    return Json{{"type", "register"},
                {"deviceId", id},
                {"name", name},
                {"platform", "linux"},
                {"unattendedEnabled", unattended},
                {"secret", secret}};
}

inline Json relay(const std::string& type, const std::string& target, const std::string& session,
                  std::optional<Json> payload = std::nullopt) {
    Json m{{"type", type}, {"targetId", target}, {"sessionId", session}};
    if (payload) m["payload"] = *payload;
    return m;
}

}  // namespace pellora::testing

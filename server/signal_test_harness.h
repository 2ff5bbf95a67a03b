#pragma once
// Test support for the signaling server tests: runs the real pellora-signal binary (and
// redis-server) as child processes on loopback, and talks to them with Beast WebSocket clients.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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
#include <cstdlib>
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

// How many times longer a test's limits are: PELLORA_TEST_WAIT_SCALE, which the sanitizer run
// sets (everything runs several times slower there), else 1.
inline int waitScale() {
    const char* value = std::getenv("PELLORA_TEST_WAIT_SCALE");
    const int scale = value ? std::atoi(value) : 1;
    return scale > 1 ? scale : 1;
}

// Desk IDs the tests register.
inline const std::string kAlice = "123456789";
inline const std::string kBob = "987654321";
inline const std::string kCarol = "555000111";

// A scratch directory removed at the end of the test.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        _path = std::filesystem::temp_directory_path() /
                ("pellora-signal-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(_path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    std::string file(const std::string& name) const { return (_path / name).string(); }

  private:
    std::filesystem::path _path;
};

// A child process with its stdout on a pipe and its stderr in a file.
class ChildProcess {
  public:
    // `environment`: "NAME=value" entries added to the child's environment.
    ChildProcess(const std::vector<std::string>& argv, const std::string& stderrFile,
                 const std::vector<std::string>& environment = {}) {
        int out[2];
        if (::pipe(out) != 0) return;
        _pid = ::fork();
        if (_pid == 0) {
            // Gone with the test, also when the test crashes or is killed at its time-out.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(out[1], 1);
            int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) ::dup2(err, 2);
            ::close(out[0]);
            for (const auto& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        _stdout = out[0];
    }
    ~ChildProcess() {
        if (_pid > 0 && !_exited) {
            ::kill(_pid, SIGKILL);
            int status = 0;
            ::waitpid(_pid, &status, 0);
        }
        if (_stdout >= 0) ::close(_stdout);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next stdout line, or nullopt after `timeout` or at end of output.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = _pending.find('\n'); nl != std::string::npos) {
                std::string line = _pending.substr(0, nl);
                _pending.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd p{_stdout, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            ssize_t n = ::read(_stdout, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            _pending.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void signal(int sig) {
        if (_pid > 0 && !_exited) ::kill(_pid, sig);
    }

    // Waits for the exit; returns the exit code, 128+signal when killed, -1 on time-out.
    int waitExit(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t r = ::waitpid(_pid, &status, WNOHANG);
            if (r == _pid) {
                _exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    bool started() const { return _pid > 0; }

  private:
    pid_t _pid = -1;
    int _stdout = -1;
    bool _exited = false;
    std::string _pending;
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
                          const std::string& name = "server",
                          const std::vector<std::string>& environment = {}) {
        _stderrFile = dir.file(name + ".log");
        std::vector<std::string> argv{PELLORA_SIGNAL_BINARY, "--listen", "127.0.0.1:0"};
        bool hasDb = false;
        for (const auto& a : extraArgs) hasDb = hasDb || a == "--db" || a == "--redis";
        if (!hasDb) {
            argv.push_back("--db");
            argv.push_back(dir.file(name + ".db"));
        }
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        _process = std::make_unique<ChildProcess>(argv, _stderrFile, environment);
        if (auto line = _process->readLine(10s)) {
            const std::string prefix = "listening on 127.0.0.1:";
            if (line->rfind(prefix, 0) == 0) _port = std::stoi(line->substr(prefix.size()));
        }
    }

    int port() const { return _port; }
    bool ok() const { return _port > 0; }
    std::string log() const { return readFile(_stderrFile); }

    // SIGTERM and the exit code. Clients still open must answer the server's close frames
    // meanwhile: use sendTerminate(), let them wait for the close, then waitExit().
    int terminate() {
        sendTerminate();
        return waitExit();
    }
    void sendTerminate() { _process->signal(SIGTERM); }
    int waitExit() { return _process->waitExit(10s); }
    void kill() {
        _process->signal(SIGKILL);
        _process->waitExit(10s);
    }

  private:
    std::unique_ptr<ChildProcess> _process;
    std::string _stderrFile;
    int _port = 0;
};

// A real redis-server on a free loopback port, without persistence.
class RedisServer {
  public:
    static bool available() { return std::filesystem::exists(binary()); }

    // `password` non-empty: Redis asks every client for it (requirepass).
    explicit RedisServer(const TempDir& dir, const std::string& password = "") {
        for (int attempt = 0; attempt < 5 && _port == 0; ++attempt) {
            int port = freePort();
            std::vector<std::string> argv{binary(), "--port",       std::to_string(port),
                                          "--bind", "127.0.0.1",    "--save",
                                          "",       "--appendonly", "no",
                                          "--dir",  dir.file("")};
            if (!password.empty()) argv.insert(argv.end(), {"--requirepass", password});
            _process = std::make_unique<ChildProcess>(argv, dir.file("redis.log"));
            if (waitReachable(port)) _port = port;
        }
    }
    ~RedisServer() {
        if (_process) {
            _process->signal(SIGTERM);
            _process->waitExit(5s);
        }
    }
    int port() const { return _port; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(_port); }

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
                char buffer[64];
                const std::string reply(buffer, s.read_some(asio::buffer(buffer), ec));
                // A server with a password answers PING with NOAUTH: up all the same.
                if (!ec && (reply.rfind("+PONG", 0) == 0 || reply.rfind("-NOAUTH", 0) == 0)) {
                    return true;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::unique_ptr<ChildProcess> _process;
    int _port = 0;
};

// A WebSocket client over plain TCP or TLS. Incoming messages are collected in the
// background of next(); a test reads them one by one with a time-out.
template <bool Tls>
class BasicClient {
    using Next = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

  public:
    BasicClient() : _tls(asio::ssl::context::tls_client) {
        _tls.set_verify_mode(asio::ssl::verify_none);
    }

    // Connects to ws(s)://127.0.0.1:port/path, from the loopback address `from` when given;
    // false when the handshake fails.
    bool connect(int port, const std::string& path = "/ws", const std::string& from = "") {
        if constexpr (Tls) {
            _ws.emplace(_io, _tls);
        } else {
            _ws.emplace(_io);
        }
        boost::system::error_code ec;
        auto& tcp = beast::get_lowest_layer(*_ws);
        if (!from.empty()) {
            tcp.socket().open(asio::ip::tcp::v4());
            tcp.socket().bind({asio::ip::make_address(from), 0}, ec);
            if (ec) return false;
        }
        tcp.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                            static_cast<unsigned short>(port)),
                    ec);
        if (ec) return false;
        if constexpr (Tls) {
            _ws->next_layer().handshake(asio::ssl::stream_base::client, ec);
            if (ec) return false;
        }
        _ws->handshake("127.0.0.1", path, ec);
        if (ec) return false;
        _ws->control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) ++_pongs;
        });
        read();
        return true;
    }

    void sendText(const std::string& text) { write(text, true); }
    void sendBinary(const std::string& bytes) { write(bytes, false); }
    void send(const Json& message) { sendText(message.dump()); }

    void sendProtocolPing() {
        bool done = false;
        _ws->async_ping({}, [&](beast::error_code) { done = true; });
        runUntil([&] { return done; }, 5s);
    }
    int protocolPongs() {
        runUntil([] { return false; }, 50ms);
        return _pongs;
    }

    // The next message as JSON (a non-JSON text gives a "raw" wrapper), or nullopt.
    std::optional<Json> next(std::chrono::milliseconds timeout = 5s) {
        runUntil([&] { return !_inbox.empty() || _closed; }, timeout);
        if (_inbox.empty()) return std::nullopt;
        std::string text = std::move(_inbox.front());
        _inbox.pop_front();
        Json parsed = Json::parse(text, nullptr, false);
        if (parsed.is_discarded()) return Json{{"raw", text}};
        return parsed;
    }

    // True once the server closed the connection (within `timeout`).
    bool waitClosed(std::chrono::milliseconds timeout = 5s) {
        runUntil([&] { return _closed; }, timeout);
        return _closed;
    }
    bool isClosed() const { return _closed; }
    std::uint16_t closeCode() const { return _ws ? _ws->reason().code : 0; }

    void close() {
        if (!_ws || _closed) return;
        bool done = false;
        _ws->async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
        runUntil([&] { return _closed || done; }, 2s);
    }
    // Drops the TCP connection without a close frame.
    void drop() {
        if (!_ws) return;
        beast::get_lowest_layer(*_ws).close();
        runUntil([&] { return _closed; }, 1s);
    }

  private:
    void read() {
        _ws->async_read(_buffer, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                _closed = true;
                return;
            }
            _inbox.push_back(beast::buffers_to_string(_buffer.data()));
            _buffer.consume(_buffer.size());
            read();
        });
    }
    void write(const std::string& data, bool text) {
        auto copy = std::make_shared<std::string>(data);
        bool done = false;
        _ws->text(text);
        _ws->async_write(asio::buffer(*copy),
                         [&, copy](beast::error_code, std::size_t) { done = true; });
        runUntil([&] { return done; }, 5s);
    }
    template <class Predicate>
    void runUntil(Predicate ready, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ready() && std::chrono::steady_clock::now() < deadline) {
            if (_io.stopped()) _io.restart();
            _io.run_one_for(deadline - std::chrono::steady_clock::now());
        }
    }

    asio::io_context _io;
    asio::ssl::context _tls;
    std::optional<websocket::stream<Next>> _ws;
    beast::flat_buffer _buffer;
    std::deque<std::string> _inbox;
    bool _closed = false;
    int _pongs = 0;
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

// The "error" of an error reply; "<nothing>" for no message, and the message itself in angle
// brackets for any other reply, so a failed expectation shows what came instead.
inline std::string errorOf(const std::optional<Json>& m) {
    if (!m) return "<nothing>";
    if ((*m)["type"] != "error") return "<" + m->dump() + ">";
    return (*m)["error"].get<std::string>();
}

inline Json relay(const std::string& type, const std::string& target, const std::string& session,
                  std::optional<Json> payload = std::nullopt) {
    Json m{{"type", type}, {"targetId", target}, {"sessionId", session}};
    if (payload) m["payload"] = *payload;
    return m;
}

}  // namespace pellora::testing

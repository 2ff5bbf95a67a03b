#include "server_options.h"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>
#include <thread>

namespace pellora {
namespace {

template <class T>
bool parseNumber(std::string_view text, T& out) {
    if (text.empty()) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// "HOST:PORT", "[v6]:PORT" or ":PORT".
bool parseListen(std::string_view text, std::string& host, std::uint16_t& port) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view h = text.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (!parseNumber(text.substr(colon + 1), port)) return false;
    host = h.empty() ? "0.0.0.0" : std::string(h);
    return true;
}

}  // namespace

std::string serverUsage() {
    return R"(Usage: pellora-signal [options]
  --listen HOST:PORT         listen address (default 127.0.0.1:8787; port 0 picks a free one)
  --tls-cert FILE            certificate chain (PEM); with --tls-key serves wss://
  --tls-key FILE             private key (PEM)
  --stun URL                 STUN URL handed out in "registered" (repeatable)
  --turn URL                 TURN URL handed out with time-limited credentials (repeatable)
  --turn-secret-file FILE    shared secret of the TURN server (needed with --turn)
  --turn-ttl SECONDS         lifetime of TURN credentials (default 86400)
  --db PATH                  SQLite file keeping ID ownership (default in the XDG data dir)
  --redis URL                redis://[:password@]host[:port][/db]: cluster mode through Redis
  --idle-timeout-ms N        close a connection silent for N ms (default 60000)
  --handshake-timeout-ms N   WebSocket/TLS handshake limit (default 10000)
  --rate-limit N             messages allowed per connection per rate window (default 300)
  --rate-window-ms N         rate window (default 10000)
  --max-message-bytes N      largest accepted message (default 65536)
  --max-send-queue-bytes N   close a connection that does not read its backlog (default 4 MiB)
  --max-connections N        refuse connections above N (default 100000)
  --max-sessions-per-desk N  session pairs remembered per connection (default 32)
  --shutdown-grace-ms N      wait for clean closes on SIGTERM (default 3000)
  --node-heartbeat-ms N      cluster liveness heartbeat (default 5000)
  --threads N                I/O threads (default: one per core)
  --verbose                  log connections and registrations
  --quiet                    log errors only
  --help                     this text
)";
}

std::string defaultDatabasePath() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = std::string(home) + "/.local/share";
    } else {
        base = ".";
    }
    return base + "/Pellora/signal-ownership.db";
}

ParsedOptions parseServerOptions(int argc, const char* const* argv) {
    ServerOptions o;
    ParsedOptions result;

    auto millis = [](std::chrono::milliseconds& field) {
        return [&field](std::string_view v) {
            long long n = 0;
            if (!parseNumber(v, n) || n <= 0) return false;
            field = std::chrono::milliseconds(n);
            return true;
        };
    };
    auto count = [](auto& field) {
        return [&field](std::string_view v) {
            std::remove_reference_t<decltype(field)> n{};
            if (!parseNumber(v, n) || n == 0) return false;
            field = n;
            return true;
        };
    };
    auto text = [](std::string& field) {
        return [&field](std::string_view v) {
            field = std::string(v);
            return !field.empty();
        };
    };
    auto list = [](std::vector<std::string>& field) {
        return [&field](std::string_view v) {
            if (v.empty()) return false;
            field.emplace_back(v);
            return true;
        };
    };

    const std::map<std::string_view, std::function<bool(std::string_view)>> valued = {
        {"--listen",
         [&](std::string_view v) { return parseListen(v, o.listenHost, o.listenPort); }},
        {"--tls-cert", text(o.tlsCertFile)},
        {"--tls-key", text(o.tlsKeyFile)},
        {"--stun", list(o.stunUrls)},
        {"--turn", list(o.turnUrls)},
        {"--turn-secret-file", text(o.turnSecretFile)},
        {"--turn-ttl",
         [&](std::string_view v) {
             long long n = 0;
             if (!parseNumber(v, n) || n <= 0) return false;
             o.turnCredentialLifetime = std::chrono::seconds(n);
             return true;
         }},
        {"--db", text(o.dbPath)},
        {"--redis", text(o.redisUrl)},
        {"--idle-timeout-ms", millis(o.idleTimeout)},
        {"--handshake-timeout-ms", millis(o.handshakeTimeout)},
        {"--rate-window-ms", millis(o.rateWindow)},
        {"--rate-limit", count(o.rateLimitMessages)},
        {"--max-message-bytes", count(o.maxMessageBytes)},
        {"--max-send-queue-bytes", count(o.maxSendQueueBytes)},
        {"--max-connections", count(o.maxConnections)},
        {"--max-sessions-per-desk", count(o.maxSessionsPerDesk)},
        {"--shutdown-grace-ms", millis(o.shutdownGrace)},
        {"--node-heartbeat-ms", millis(o.nodeHeartbeat)},
        {"--threads", count(o.threads)},
    };

    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            result.message = serverUsage();
            return result;
        }
        if (arg == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (arg == "--quiet") {
            o.quiet = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        auto it = valued.find(name);
        if (it == valued.end()) {
            result.message = "unknown option: " + std::string(name);
            return result;
        }
        if (!value) {
            if (i + 1 >= argc) {
                result.message = "missing value for " + std::string(name);
                return result;
            }
            value = argv[++i];
        }
        if (!it->second(*value)) {
            result.message = "invalid value for " + std::string(name) + ": " + std::string(*value);
            return result;
        }
    }

    if (o.tlsCertFile.empty() != o.tlsKeyFile.empty()) {
        result.message = "--tls-cert and --tls-key go together";
        return result;
    }
    if (!o.turnUrls.empty() && o.turnSecretFile.empty()) {
        result.message = "--turn needs --turn-secret-file";
        return result;
    }
    if (o.threads == 0) o.threads = std::max(1u, std::thread::hardware_concurrency());
    if (o.dbPath.empty()) o.dbPath = defaultDatabasePath();
    result.options = std::move(o);
    return result;
}

}  // namespace pellora

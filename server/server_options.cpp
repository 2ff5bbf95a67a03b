/*
 * Turns the command line and an optional configuration file into ServerOptions. Both sources go
 * through the table from settingTable, whose setters check a value and write it straight into the
 * options. parseServerOptions collects the flags first, applies the file, then applies the flags
 * over it, and finally checks settings that depend on each other. The first problem ends parsing
 * with a message, and options are handed out only on full success.
 */
#include "server_options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>
#include <thread>

#include "server_config_file.h"

namespace pellora {
namespace {

// The whole text must be a number in the range of T: "12x", " 12" and "+12" all fail, as does
// 70000 for a 16-bit port.
template <class T>
bool parseNumber(std::string_view text, T& out) {
    if (text.empty()) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// "HOST:PORT", "[v6]:PORT" or ":PORT".
bool parseListen(std::string_view text, std::string& host, std::uint16_t& port) {
    // The last colon separates the port because IPv6 hosts contain colons: "[::1]:8787" gives
    // "[::1]" and 8787, and the brackets are then removed.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view h = text.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (!parseNumber(text.substr(colon + 1), port)) return false;
    // ":8080" has no host and means all IPv4 interfaces.
    host = h.empty() ? "0.0.0.0" : std::string(h);
    return true;
}

}  // namespace

// The defaults quoted in this text are not derived from ServerOptions, so a changed default or a
// new flag has to be entered here by hand.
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
  --redis URL                redis://host[:port][/db]: cluster mode through Redis
  --redis-password-file FILE Redis password (else $PELLORA_REDIS_PASSWORD; never in the URL)
  --web-root DIR             serve the web client from DIR at / (default: the installed copy)
  --no-web                   serve only the WebSocket path /ws, no web client
  --id-expiry-days N         free an ID whose desk was unseen N days (default 180; fractions
                             allowed; 0 keeps IDs forever)
  --idle-timeout-ms N        close a connection silent for N ms (default 60000)
  --handshake-timeout-ms N   WebSocket/TLS handshake limit (default 10000)
  --rate-limit N             messages allowed per connection per rate window (default 300)
  --rate-window-ms N         rate window (default 10000)
  --max-message-bytes N      largest accepted message (default 65536)
  --max-send-queue-bytes N   close a connection that does not read its backlog (default 4 MiB)
  --max-connections N        refuse connections above N (default 100000)
  --max-sessions-per-desk N  session pairs remembered per connection (default 32)
  --max-connections-per-address N
                             sockets per client address, counted before any handshake;
                             IPv6 per /64 (default 256)
  --max-new-ids-per-address N
                             IDs claimed for the first time per address and window (default 120)
  --new-id-window-ms N       window of that limit (default 3600000)
  --register-timeout-ms N    close a connection not registered by then (default 15000)
  --frame-timeout-ms N       close a connection whose message is not complete by then
                             (default 10000)
  --max-total-send-queue-bytes N
                             what all send queues may hold together; past it, a desk with
                             more than one message's worth waiting is disconnected
                             (default 256 MiB)
  --presence-ids-per-minute N
                             IDs one connection may ask about per minute (default 12000)
  --max-name-length N        printable characters kept of a desk's name (default 64)
  --max-platform-length N    printable characters kept of a desk's platform (default 32)
  --stats-interval-ms N      log sockets, desks and queued bytes every N ms (default off)
  --shutdown-grace-ms N      wait for clean closes on SIGTERM (default 3000)
  --node-heartbeat-ms N      cluster liveness heartbeat (default 5000)
  --threads N                I/O threads (default: one per core)
  --verbose                  log connections and registrations
  --quiet                    log errors only
  --config FILE              read settings from FILE first: one "name = value" a line, the
                             name being a flag without its dashes; flags given here win
  --version                  print the version and exit
  --help                     this text
)";
}

// Only computes a path. A relative XDG_DATA_HOME is ignored, as the XDG specification asks; then
// HOME is tried, and last the current directory. HOME=/home/desk gives
// /home/desk/.local/share/Pellora/signal-ownership.db.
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

namespace {

// One setting, known by its flag name without the dashes; in a configuration file the same
// name is the key.
struct Setting {
    // The kind decides whether a bare flag is complete and whether the first use on the command
    // line empties the file's entries.
    enum class Kind {
        value,       // "--name VALUE" or "--name=VALUE"
        repeatable,  // a value that adds to a list each time it is given
        boolean,     // "--name" alone on the command line, "name = true|false" in a file
    };
    Kind kind;
    std::function<bool(std::string_view)> set;  // false: the value is not acceptable
    // Left empty for the other kinds, where calling it would throw, so check the kind first.
    std::function<void()> clear = {};           // repeatable: empties the list
};

// Every setting of `o`, the one table both the command line and the configuration file use.
std::map<std::string_view, Setting> settingTable(ServerOptions& o) {
    using Kind = Setting::Kind;
    // The setters keep references into `o`, so the table may be used only while that object is
    // alive and in place. Zero is refused, so an optional interval such as stats-interval-ms is
    // turned off by leaving it out, not by 0.
    auto millis = [](std::chrono::milliseconds& field) {
        return Setting{Kind::value, [&field](std::string_view v) {
                           long long n = 0;
                           if (!parseNumber(v, n) || n <= 0) return false;
                           field = std::chrono::milliseconds(n);
                           return true;
                       }};
    };
    auto count = [](auto& field) {
        return Setting{Kind::value, [&field](std::string_view v) {
                           // Parsing into the field's own type applies that type's range, and the
                           // temporary leaves the field untouched when the value is refused.
                           std::remove_reference_t<decltype(field)> n{};
                           if (!parseNumber(v, n) || n == 0) return false;
                           field = n;
                           return true;
                       }};
    };
    auto text = [](std::string& field) {
        return Setting{Kind::value, [&field](std::string_view v) {
                           field = std::string(v);
                           // An empty value, as in "--db=", is an error and not a way back to the
                           // default.
                           return !field.empty();
                       }};
    };
    auto list = [](std::vector<std::string>& field) {
        return Setting{Kind::repeatable,
                       [&field](std::string_view v) {
                           if (v.empty()) return false;
                           // Each use appends; replacing the file's entries is left to
                           // parseServerOptions through `clear`.
                           field.emplace_back(v);
                           return true;
                       },
                       [&field] { field.clear(); }};
    };
    // Verbose and quiet are one log level: whichever is set later wins.
    auto logLevel = [](bool& field, bool& opposite) {
        return Setting{Kind::boolean, [&field, &opposite](std::string_view v) {
                           if (v != "true" && v != "false") return false;
                           field = v == "true";
                           // Only turning one on clears the other: "verbose = true" in the file
                           // followed by --quiet ends up quiet, while "quiet = false" leaves
                           // verbose as it was.
                           if (field) opposite = false;
                           return true;
                       }};
    };

    return {
        {"listen",
         {Kind::value,
          [&o](std::string_view v) { return parseListen(v, o.listenHost, o.listenPort); }}},
        {"tls-cert", text(o.tlsCertFile)},
        {"tls-key", text(o.tlsKeyFile)},
        {"stun", list(o.stunUrls)},
        {"turn", list(o.turnUrls)},
        {"turn-secret-file", text(o.turnSecretFile)},
        {"turn-ttl",
         {Kind::value,
          [&o](std::string_view v) {
              long long n = 0;
              // Parsed as a plain integer because the field counts seconds, unlike the millisecond
              // settings.
              if (!parseNumber(v, n) || n <= 0) return false;
              o.turnCredentialLifetime = std::chrono::seconds(n);
              return true;
          }}},
        {"db", text(o.dbPath)},
        {"redis", text(o.redisUrl)},
        {"redis-password-file", text(o.redisPasswordFile)},
        {"web-root", text(o.webRoot)},
        {"no-web",
         {Kind::boolean,
          [&o](std::string_view v) {
              // Only these two words are accepted; "1" or "yes" is an invalid value.
              if (v != "true" && v != "false") return false;
              o.noWeb = v == "true";
              return true;
          }}},
        {"id-expiry-days",
         {Kind::value,
          [&o](std::string_view v) {
              double days = 0;
              // Writing !(days >= 0) also refuses NaN, which from_chars can produce. The upper
              // limit of 36500 days is about 3.15e12 ms, well within long long.
              if (!parseNumber(v, days) || !(days >= 0) || days > 36500) return false;
              o.idExpiry = std::chrono::milliseconds(static_cast<long long>(days * 86'400'000.0));
              // Zero means that IDs never expire, so a positive value too small for one
              // millisecond is refused instead of being cut to zero. For example, 0.000000001 days
              // is 0.0000864 ms.
              return days == 0 || o.idExpiry.count() > 0;
          }}},
        {"idle-timeout-ms", millis(o.idleTimeout)},
        {"handshake-timeout-ms", millis(o.handshakeTimeout)},
        {"rate-window-ms", millis(o.rateWindow)},
        {"rate-limit", count(o.rateLimitMessages)},
        {"max-message-bytes", count(o.maxMessageBytes)},
        {"max-send-queue-bytes", count(o.maxSendQueueBytes)},
        {"max-connections", count(o.maxConnections)},
        {"max-sessions-per-desk", count(o.maxSessionsPerDesk)},
        {"max-connections-per-address", count(o.maxConnectionsPerAddress)},
        {"max-new-ids-per-address", count(o.maxNewIdsPerAddress)},
        {"new-id-window-ms", millis(o.newIdWindow)},
        {"register-timeout-ms", millis(o.registerTimeout)},
        {"frame-timeout-ms", millis(o.frameTimeout)},
        {"max-total-send-queue-bytes", count(o.maxTotalSendQueueBytes)},
        {"presence-ids-per-minute", count(o.presenceIdsPerMinute)},
        {"max-name-length", count(o.maxNameLength)},
        {"max-platform-length", count(o.maxPlatformLength)},
        {"stats-interval-ms", millis(o.statsInterval)},
        {"shutdown-grace-ms", millis(o.shutdownGrace)},
        {"node-heartbeat-ms", millis(o.nodeHeartbeat)},
        {"threads", count(o.threads)},
        {"verbose", logLevel(o.verbose, o.quiet)},
        {"quiet", logLevel(o.quiet, o.verbose)},
    };
}

// A setting as the command line gave it.
struct FlagValue {
    // Both views point into argv, or at a literal for a bare boolean, so nothing is copied while
    // the flags wait for the file.
    std::string_view name;  // without the dashes
    std::string_view value;
};

// Applies the configuration file's settings to the table's options. False with `error`
// naming the file and line.
bool applyConfigFile(const std::string& path, const std::map<std::string_view, Setting>& table,
                     std::string& error) {
    std::vector<ConfigSetting> settings;
    // The reader's message already names the file, so it is passed on unchanged.
    if (!readConfigFile(path, settings, error)) return false;
    for (const auto& setting : settings) {
        const std::string where = path + ":" + std::to_string(setting.line) + ": ";
        // config, help and version are not in the table, so a file cannot include another file or
        // ask for the usage text.
        auto it = table.find(setting.name);
        if (it == table.end()) {
            error = where + "unknown setting " + setting.name;
            return false;
        }
        // This covers booleans too: a file needs "verbose = true", while the command line accepts
        // a bare --verbose.
        if (!setting.value) {
            error = where + "missing value for " + setting.name;
            return false;
        }
        // Applied in file order, so a repeated single value keeps the last one and a repeated list
        // entry is added. Settings before a bad line have already been written; the caller then
        // gives up the whole result.
        if (!it->second.set(*setting.value)) {
            error = where + "invalid value for " + setting.name + ": " + *setting.value;
            return false;
        }
    }
    return true;
}

}  // namespace

// On failure `message` says why, and configFileError tells whether the file may be the cause. For
// help and version, `message` is the text to print.
ParsedOptions parseServerOptions(int argc, const char* const* argv) {
    ServerOptions o;
    ParsedOptions result;
    // The table refers to `o`, which therefore must not be moved before the last setter has run.
    const auto table = settingTable(o);

    // The command line is read first so that its errors, --help and --version come before
    // the file is opened, and applied last so that its flags win over the file.
    std::optional<std::string_view> configPath;
    std::vector<FlagValue> flags;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Answered as soon as it is reached: later arguments are not looked at, but a mistake
        // before it is reported first.
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            result.message = serverUsage();
            return result;
        }
        if (arg == "--version") {
            result.version = true;
            result.message = std::string("pellora-signal ") + PELLORA_VERSION + "\n";
            return result;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Splits at the first '=' only, so "--turn=turn:host?transport=udp" keeps its value whole.
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const bool isConfig = name == "--config";
        // Names must carry the two dashes, so "listen" or "-v" is unknown. --config is not in the
        // table, which is why `it` may be used below only when isConfig is false.
        auto it = name.starts_with("--") ? table.find(name.substr(2)) : table.end();
        if (!isConfig && it == table.end()) {
            result.message = "unknown option: " + std::string(name);
            return result;
        }
        if (!value) {
            // A bare boolean never takes the next argument: "--no-web false" fails on "false" as
            // an unknown option, while "--no-web=false" works.
            if (!isConfig && it->second.kind == Setting::Kind::boolean) {
                value = "true";
            } else if (i + 1 >= argc) {
                result.message = "missing value for " + std::string(name);
                return result;
            } else {
                // Advancing `i` uses up the value, so the loop does not read it as an option.
                value = argv[++i];
            }
        }
        if (isConfig) {
            if (configPath) {
                result.message = "--config given twice";
                return result;
            }
            configPath = *value;
        } else {
            // Only stored for now: setting it here would let the file overwrite it later.
            flags.push_back({name.substr(2), *value});
        }
    }

    if (configPath && !applyConfigFile(std::string(*configPath), table, result.message)) {
        // Covers an unreadable file as well as a bad line in it.
        result.configFileError = true;
        return result;
    }
    // A list given on the command line replaces the file's list rather than adding to it.
    std::vector<std::string_view> listsCleared;
    for (const auto& flag : flags) {
        // at() cannot throw here, because each name was found in the table when the flag was
        // collected.
        const Setting& setting = table.at(flag.name);
        if (setting.kind == Setting::Kind::repeatable &&
            std::find(listsCleared.begin(), listsCleared.end(), flag.name) == listsCleared.end()) {
            // The list is cleared once per name. With a and b in the file, "--stun c --stun d"
            // clears at c and then adds both, giving c and d; clearing every time would leave only
            // d.
            listsCleared.push_back(flag.name);
            setting.clear();
        }
        if (!setting.set(flag.value)) {
            result.message =
                "invalid value for --" + std::string(flag.name) + ": " + std::string(flag.value);
            return result;
        }
    }

    // The settings that go together may come from the file as well.
    result.configFileError = configPath.has_value();
    // True when exactly one of the two is set; both or neither is fine.
    if (o.tlsCertFile.empty() != o.tlsKeyFile.empty()) {
        result.message = "--tls-cert and --tls-key go together";
        return result;
    }
    // Checked after merging, so the URL may come from a flag and the secret file from the
    // configuration file.
    if (!o.turnUrls.empty() && o.turnSecretFile.empty()) {
        result.message = "--turn needs --turn-secret-file";
        return result;
    }
    // Any '@' is refused, even with a user name alone, and the message does not repeat the URL, so
    // a password in it is not printed.
    if (o.redisUrl.find('@') != std::string::npos) {
        result.message =
            "--redis must not carry a password (anyone can read a command line, and a "
            "configuration file is often readable too): use --redis-password-file or "
            "PELLORA_REDIS_PASSWORD";
        return result;
    }
    // The setter refuses 0, so zero here means that no count was given. hardware_concurrency may
    // itself return 0 when it cannot tell, hence the minimum of 1.
    if (o.threads == 0) o.threads = std::max(1u, std::thread::hardware_concurrency());
    // Worked out only when neither source gave a path, so the environment does not override an
    // explicit setting.
    if (o.dbPath.empty()) o.dbPath = defaultDatabasePath();
    result.configFileError = false;
    // Moving `o` ends the usefulness of the table, whose setters still refer to the old object.
    result.options = std::move(o);
    return result;
}

}  // namespace pellora

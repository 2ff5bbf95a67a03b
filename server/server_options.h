#pragma once
// Command-line options of pellora-signal. Every time limit is a flag so tests can run the
// server's rules in milliseconds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellora {

struct ServerOptions {
    std::string listenHost = "127.0.0.1";
    std::uint16_t listenPort = 8787;  // 0: the system picks one (printed at start-up)

    std::string tlsCertFile;  // both set: wss://
    std::string tlsKeyFile;

    std::vector<std::string> stunUrls;
    std::vector<std::string> turnUrls;
    std::string turnSecretFile;
    std::chrono::seconds turnCredentialLifetime{24 * 3600};

    std::string dbPath;    // empty: defaultDatabasePath()
    std::string redisUrl;  // non-empty: cluster mode through Redis; never holds a password
    // The Redis password comes from this file, else from $PELLORA_REDIS_PASSWORD (a command
    // line is readable by every local user).
    std::string redisPasswordFile;

    // The web client's files, served at "/" beside "/ws". Empty: the copy installed with the
    // binary (defaultWebRoot()).
    std::string webRoot;
    bool noWeb = false;  // serve "/ws" only

    std::chrono::milliseconds idleTimeout{60'000};
    std::chrono::milliseconds handshakeTimeout{10'000};
    std::chrono::milliseconds rateWindow{10'000};
    std::uint32_t rateLimitMessages = 300;  // per connection per rate window
    std::size_t maxMessageBytes = 64 * 1024;
    std::size_t maxSendQueueBytes = 4 * 1024 * 1024;
    std::size_t maxConnections = 100'000;
    std::size_t maxSessionsPerDesk = 32;
    // Sockets (counted from accept, before any handshake) per client address; IPv6 addresses
    // count per /64, the block one host usually has.
    std::size_t maxConnectionsPerAddress = 256;
    // Device IDs claimed for the first time, per client address and window.
    std::uint32_t maxNewIdsPerAddress = 120;
    std::chrono::milliseconds newIdWindow{3'600'000};
    // A connection that has not registered by then is closed.
    std::chrono::milliseconds registerTimeout{15'000};
    // A message whose first bytes arrived must be complete by then.
    std::chrono::milliseconds frameTimeout{10'000};
    // What all connections together may hold in their send queues.
    std::size_t maxTotalSendQueueBytes = 256 * 1024 * 1024;
    // Device IDs one connection may ask about in presence queries per minute.
    std::uint32_t presenceIdsPerMinute = 12'000;
    // Registered names and platforms keep this many printable characters.
    std::size_t maxNameLength = 64;
    std::size_t maxPlatformLength = 32;
    // An ID whose desk was not seen for this long is free again; zero keeps IDs forever.
    std::chrono::milliseconds idExpiry = std::chrono::hours(24 * 180);
    // Zero: off. Otherwise a line of counters (sockets, queued bytes) at this interval.
    std::chrono::milliseconds statsInterval{0};
    std::chrono::milliseconds shutdownGrace{3'000};
    std::chrono::milliseconds nodeHeartbeat{5'000};  // cluster mode only
    unsigned threads = 0;                            // 0: one per core
    bool verbose = false;
    bool quiet = false;
};

struct ParsedOptions {
    std::optional<ServerOptions> options;  // empty on error, --help or --version
    std::string message;                   // error text, or what --help or --version prints
    bool help = false;
    bool version = false;
    // The error is in the configuration file, or in settings it may have given: the usage text
    // is no help there.
    bool configFileError = false;
};

// Parses argv (argv[0] is skipped). Accepts "--flag value" and "--flag=value"; a flag that
// takes no value ("--verbose") also takes "=true" or "=false". "--config FILE" reads the
// settings of FILE first (server_config_file.h; each key is a flag without its dashes), then
// the flags given: a flag wins over the file, and a repeatable flag (--stun, --turn) given on
// the command line replaces the file's list. Of --verbose and --quiet the one set last wins.
// Errors in the file name it and the line.
ParsedOptions parseServerOptions(int argc, const char* const* argv);

// The usage text listing every flag.
std::string serverUsage();

// $XDG_DATA_HOME/Pellora/signal-ownership.db, or ~/.local/share/Pellora/... when unset.
std::string defaultDatabasePath();

}  // namespace pellora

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
    std::string redisUrl;  // non-empty: cluster mode through Redis

    std::chrono::milliseconds idleTimeout{60'000};
    std::chrono::milliseconds handshakeTimeout{10'000};
    std::chrono::milliseconds rateWindow{10'000};
    std::uint32_t rateLimitMessages = 300;  // per connection per rate window
    std::size_t maxMessageBytes = 64 * 1024;
    std::size_t maxSendQueueBytes = 4 * 1024 * 1024;
    std::size_t maxConnections = 100'000;
    std::size_t maxSessionsPerDesk = 32;
    std::chrono::milliseconds shutdownGrace{3'000};
    std::chrono::milliseconds nodeHeartbeat{5'000};  // cluster mode only
    unsigned threads = 0;                            // 0: one per core
    bool verbose = false;
    bool quiet = false;
};

struct ParsedOptions {
    std::optional<ServerOptions> options;  // empty on error or --help
    std::string message;                   // error text, or the usage text for --help
    bool help = false;
};

// Parses argv (argv[0] is skipped). Accepts "--flag value" and "--flag=value".
ParsedOptions parseServerOptions(int argc, const char* const* argv);

// The usage text listing every flag.
std::string serverUsage();

// $XDG_DATA_HOME/Pellora/signal-ownership.db, or ~/.local/share/Pellora/... when unset.
std::string defaultDatabasePath();

}  // namespace pellora

// pellora-signal: the signaling server desks register with. See server_options.cpp for flags
// and the configuration file.

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "cluster_directory.h"
#include "ice_server_list.h"
#include "listener.h"
#include "redis_client.h"
#include "redis_ownership_store.h"
#include "server_log.h"
#include "server_maintenance.h"
#include "server_options.h"
#include "signal_hub.h"
#include "sqlite_ownership_store.h"
#include "static_files.h"

namespace asio = boost::asio;
using namespace pellora;

namespace {

// Many desks mean many sockets: ask for enough descriptors for the connection cap (a
// privileged process may raise its hard limit), else take the whole allowance.
void raiseDescriptorLimit(std::size_t maxConnections) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // A cap of 10000 asks for 11024 descriptors, leaving 1024 beyond the desks' own sockets.
    const rlim_t wanted = static_cast<rlim_t>(maxConnections) + 1024;
    if (limit.rlim_cur >= wanted) return;
    // The hard limit is never lowered here: it stays as it is when already high enough, and
    // otherwise goes up to `wanted`, which needs privilege.
    rlimit raised{wanted, std::max(wanted, limit.rlim_max)};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
    // Raising the soft limit as far as the hard one needs no privilege. With a hard limit of 4096
    // and 11024 wanted, the process settles for 4096 and says so.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted) {
        serverLog(LogLevel::info, "descriptor limit " + std::to_string(limit.rlim_cur) +
                                      " is below --max-connections; excess connects will fail");
    }
}

// `what` names the secret in errors ("TURN secret", "Redis password").
bool readSecretFile(const std::string& path, const std::string& what, std::string& secret,
                    std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the " + what + " file " + path;
        return false;
    }
    std::stringstream content;
    content << in.rdbuf();
    secret = content.str();
    // Editors and echo leave a newline at the end, which would otherwise become part of the
    // secret: "abc \n" is read as "abc". Leading blanks are kept. The cast matters because
    // isspace() is undefined for negative char values.
    while (!secret.empty() && std::isspace(static_cast<unsigned char>(secret.back()))) {
        secret.pop_back();
    }
    if (secret.empty()) {
        error = "the " + what + " file " + path + " is empty";
        return false;
    }
    return true;
}

// The Redis password from --redis-password-file, else from $PELLORA_REDIS_PASSWORD (unset:
// no password). False with `error` when the file cannot be used.
bool readRedisPassword(const ServerOptions& options, std::string& password, std::string& error) {
    // A configured file that cannot be used is an error; the environment variable is not tried in
    // its place.
    if (!options.redisPasswordFile.empty()) {
        return readSecretFile(options.redisPasswordFile, "Redis password", password, error);
    }
    const char* fromEnvironment = std::getenv("PELLORA_REDIS_PASSWORD");
    password = fromEnvironment != nullptr ? fromEnvironment : "";
    return true;
}

// Polls until every connection has closed or the grace period ran out, then stops the loop.
void waitForConnectionsThenStop(asio::io_context& io, SignalHub& hub,
                                std::shared_ptr<asio::steady_timer> timer,
                                std::chrono::steady_clock::time_point deadline) {
    // The deadline is a fixed point in time, so repeated polls do not extend it. A desk that does
    // not finish closing delays the exit by no more than the grace period, plus up to one poll.
    if (hub.connectionCount() == 0 || std::chrono::steady_clock::now() >= deadline) {
        io.stop();
        return;
    }
    timer->expires_after(std::chrono::milliseconds(20));
    // `io` and `hub` are captured by reference: they are locals of run(), which does not return
    // before the loop has stopped and its threads are joined. The timer is shared so that it lives
    // as long as its wait.
    timer->async_wait([&io, &hub, timer, deadline](boost::system::error_code) {
        waitForConnectionsThenStop(io, hub, timer, deadline);
    });
}

// Sets everything up in dependency order, serves until a signal arrives, then tears down. Returns
// the exit status: 0 after a normal stop, 2 for a malformed Redis URL, 1 for other start-up
// failures. Objects keep references to ones declared earlier, so the order of the locals matters:
// they are destroyed in reverse.
int run(const ServerOptions& options) {
    std::signal(SIGPIPE, SIG_IGN);  // hiredis writes with write(); a dropped peer is an error
    raiseDescriptorLimit(options.maxConnections);

    std::string turnSecret;
    if (!options.turnUrls.empty()) {
        std::string error;
        if (!readSecretFile(options.turnSecretFile, "TURN secret", turnSecret, error)) {
            serverLog(LogLevel::error, error);
            return 1;
        }
    }
    IceServerList iceServers(options.stunUrls, options.turnUrls, std::move(turnSecret),
                             options.turnCredentialLifetime);

    // Stays null without a certificate, which makes the listener serve plain ws.
    std::unique_ptr<asio::ssl::context> tls;
    if (!options.tlsCertFile.empty()) {
        tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        // The excluded versions leave TLS 1.2 and newer to negotiate.
        tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
        boost::system::error_code ec;
        tls->use_certificate_chain_file(options.tlsCertFile, ec);
        // Skipped after a certificate error, so that `ec` still holds the first failure when it is
        // logged.
        if (!ec) tls->use_private_key_file(options.tlsKeyFile, asio::ssl::context::pem, ec);
        if (ec) {
            serverLog(LogLevel::error, "cannot load the TLS certificate or key: " + ec.message());
            return 1;
        }
    }

    asio::io_context io(static_cast<int>(options.threads));

    std::unique_ptr<RedisClient> redis;
    std::unique_ptr<OwnershipStore> ownership;
    std::unique_ptr<ClusterDirectory> cluster;
    std::optional<RedisEndpoint> endpoint;
    try {
        // Redis replaces the local SQLite file as the ownership store and also turns on cluster
        // mode further down; without a URL the server runs as a single node.
        if (!options.redisUrl.empty()) {
            endpoint = parseRedisUrl(options.redisUrl);
            if (!endpoint) {
                serverLog(LogLevel::error, "--redis must look like redis://host[:port][/db]");
                return 2;
            }
            std::string error;
            if (!readRedisPassword(options, endpoint->password, error)) {
                serverLog(LogLevel::error, error);
                return 1;
            }
            // Both the store and the cluster directory are given this one client by reference, so
            // it has to exist before either.
            redis = std::make_unique<RedisClient>(*endpoint);
            ownership = std::make_unique<RedisOwnershipStore>(*redis, options.idExpiry);
        } else {
            ownership = std::make_unique<SqliteOwnershipStore>(options.dbPath, options.idExpiry);
        }
    } catch (const std::exception& e) {
        serverLog(LogLevel::error, e.what());
        return 1;
    }

    SignalHub hub(io, options, *ownership, iceServers);
    if (redis) {
        cluster = std::make_unique<ClusterDirectory>(*redis, *endpoint, hub.registry(), io,
                                                     options.nodeHeartbeat);
        std::string error;
        // The node joins before the hub is given the directory and before the listener exists, so
        // no desk can connect to a node that failed to join. stop() is called even after a failed
        // start, ahead of dropping the client.
        if (!cluster->start(error)) {
            serverLog(LogLevel::error, "cannot join the cluster through redis: " + error);
            cluster->stop();
            redis.reset();
            return 1;
        }
        hub.setCluster(cluster.get());
    }

    // The web client: from --web-root, which must be usable, else the installed copy when
    // there is one.
    std::optional<StaticFiles> web;
    if (!options.noWeb) {
        std::optional<std::filesystem::path> root =
            options.webRoot.empty() ? defaultWebRoot() : std::filesystem::path(options.webRoot);
        try {
            // Only building StaticFiles from a present root can reach the handler below, which is
            // why it may dereference `root` without a check.
            if (root) web.emplace(*root);
        } catch (const std::exception&) {
            serverLog(LogLevel::error, "cannot serve the web client from " + root->string() +
                                           ": not a readable folder");
            if (cluster) cluster->stop();
            redis.reset();
            return 1;
        }
        if (web) {
            // The hub gets a plain pointer into `web`, so `web` must not be reset or reassigned
            // while connections are served.
            hub.setStaticFiles(&*web);
        } else {
            serverLog(LogLevel::info, "no web client installed: serving /ws only");
        }
    }

    std::shared_ptr<Listener> listener;
    try {
        // The error_code overload reports a non-numeric host through `ec` instead of throwing,
        // which is what leads to the name lookup.
        boost::system::error_code ec;
        asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options.listenHost, ec),
                                         options.listenPort);
        if (ec) {  // a host name such as "localhost"
            asio::ip::tcp::resolver resolver(io);
            // Only the first address found is used, so a name with both an IPv4 and an IPv6
            // address listens on just one of them. A failed lookup throws into the handler below.
            endpoint =
                *resolver.resolve(options.listenHost, std::to_string(options.listenPort)).begin();
        }
        listener = std::make_shared<Listener>(io, hub, endpoint, tls.get());
    } catch (const std::exception& e) {
        serverLog(LogLevel::error, "cannot listen on " + options.listenHost + ":" +
                                       std::to_string(options.listenPort) + ": " + e.what());
        if (cluster) cluster->stop();
        redis.reset();
        return 1;
    }
    // This only queues the first accept; nothing is handled until io.run() below. Clients
    // connecting in between wait in the kernel's backlog.
    listener->start();
    // Asked of the socket rather than taken from the options, because with port 0 the system picks
    // the port.
    auto local = listener->localEndpoint();
    // Scripts and tests read the port from this line.
    std::cout << "listening on " << local.address().to_string() << ":" << local.port() << std::endl;
    serverLog(LogLevel::info, std::string("serving ") + (tls ? "wss" : "ws") + "://" +
                                  local.address().to_string() + ":" + std::to_string(local.port()) +
                                  "/ws" + (cluster ? " as cluster node " + cluster->nodeId() : "") +
                                  (web ? ", the web client from " + web->root().string() : ""));

    ServerMaintenance maintenance(io, hub, *ownership);
    maintenance.start();

    asio::signal_set signals(io, SIGTERM, SIGINT);
    auto stopTimer = std::make_shared<asio::steady_timer>(io);
    // Capturing by reference works because all of these locals outlive io.run(). The wait is armed
    // once, but the signal set stays registered, so a second SIGTERM does not end the process
    // early; the grace period bounds the stop.
    signals.async_wait([&](boost::system::error_code ec, int) {
        if (ec) return;
        serverLog(LogLevel::info,
                  "stopping: closing " + std::to_string(hub.connectionCount()) + " connections");
        // New work is cut off before the existing desks are closed, so that the connection count
        // can fall to zero.
        listener->stop();
        maintenance.stop();
        hub.closeAll();
        waitForConnectionsThenStop(io, hub, stopTimer,
                                   std::chrono::steady_clock::now() + options.shutdownGrace);
    });

    std::vector<std::thread> threads;
    // Counting starts at 1 because the main thread also runs the loop: 4 threads means 3 extra
    // ones. Handlers may therefore run in parallel unless they share a strand.
    for (unsigned i = 1; i < options.threads; ++i) threads.emplace_back([&io] { io.run(); });
    io.run();
    // All handlers have finished once the threads are joined, so the cluster and the Redis client
    // can be taken down without the loop still using them.
    for (auto& t : threads) t.join();

    // Redis last-words (withdrawn desks, the node's liveness key) are flushed before exit.
    if (cluster) cluster->stop();
    redis.reset();
    serverLog(LogLevel::info, "stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ParsedOptions parsed = parseServerOptions(argc, argv);
    // Requested output goes to stdout with status 0; bad options go to stderr with status 2. The
    // usage text is left out for a configuration file error, where the command line is not the
    // problem.
    if (parsed.help || parsed.version) {
        std::cout << parsed.message;
        return 0;
    }
    if (!parsed.options) {
        std::cerr << "pellora-signal: " << parsed.message << "\n"
                  << (parsed.configFileError ? "" : serverUsage());
        return 2;
    }
    const ServerOptions& options = *parsed.options;
    // Verbose wins when both flags are set.
    setServerLogLevel(options.verbose ? LogLevel::debug
                      : options.quiet ? LogLevel::error
                                      : LogLevel::info);
    // Catches what run() does not handle itself, including an exception from a handler running on
    // the main thread, so it is logged and gives status 1.
    try {
        return run(options);
    } catch (const std::exception& e) {
        serverLog(LogLevel::error, std::string("fatal: ") + e.what());
        return 1;
    }
}

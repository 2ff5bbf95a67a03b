#pragma once
// The cluster mode: several server processes form one service through Redis.
//
// Keys: "pellora:desk:<id>" = "<node>|<connection token>|<0 or 1 unattended>" names the node
// holding a desk; "pellora:node:<node>" is the node's heartbeat (expires unless refreshed).
// Each node subscribes to the channel "pellora:node:<node>" and receives JSON commands there:
// {"op":"relay","to","from","sid","end","msg"} and {"op":"replace","to","conn"}.
//
// Threads: public methods are thread-safe and return at once; Redis work runs on the
// RedisClient's thread, inbound commands on the subscriber's thread. Callbacks run there too.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "redis_client.h"
#include "relay_delivery.h"

namespace pellora {

class Registry;

class ClusterDirectory {
  public:
    // `redis`, `registry` and `io` must outlive the directory.
    ClusterDirectory(RedisClient& redis, RedisEndpoint endpoint, Registry& registry,
                     boost::asio::io_context& io, std::chrono::milliseconds heartbeat);
    ~ClusterDirectory();

    // Subscribes and starts the heartbeat. False (with `error`) when Redis is not reachable.
    bool start(std::string& error);
    // Stops the heartbeat and removes this node's liveness key.
    void stop();

    const std::string& nodeId() const { return _nodeId; }

    // Records the desk as held here; `done` runs (on the Redis thread) once the record is in
    // Redis, or the attempt failed, so other nodes can reach the desk from then on.
    void announce(const std::string& deviceId, std::uint64_t token, bool unattended,
                  std::function<void()> done);
    void withdraw(const std::string& deviceId, std::uint64_t token);
    void route(const std::string& targetId, RelayDelivery delivery,
               std::function<void()> onOffline);
    void presence(std::vector<std::string> deviceIds,
                  std::function<void(std::vector<std::optional<bool>>)> done);

  private:
    void onCommand(const std::string& text);
    void heartbeat();

    RedisClient& _redis;
    RedisEndpoint _endpoint;
    Registry& _registry;
    std::string _nodeId;
    std::chrono::milliseconds _heartbeatInterval;
    boost::asio::steady_timer _heartbeatTimer;
    std::unique_ptr<RedisSubscriber> _subscriber;
};

}  // namespace pellora

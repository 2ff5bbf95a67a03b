#pragma once
// What all connections of one server process share: the options, the local registry, the
// ownership store, the ICE server list, the optional cluster directory and the set of open
// connections. Thread-safe; connections call it from their strands.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ice_server_list.h"
#include "ownership_store.h"
#include "registry.h"
#include "relay_delivery.h"
#include "server_options.h"

namespace pellora {

class Connection;
class ClusterDirectory;

class SignalHub {
  public:
    // Everything passed in must outlive the hub.
    SignalHub(boost::asio::io_context& io, const ServerOptions& options, OwnershipStore& ownership,
              const IceServerList& iceServers);

    // Cluster mode: routing and presence also go through `cluster` (must outlive the hub).
    void setCluster(ClusterDirectory* cluster) { cluster_ = cluster; }

    const ServerOptions& options() const { return options_; }
    OwnershipStore& ownership() { return ownership_; }
    Registry& registry() { return registry_; }
    const IceServerList& iceServers() const { return iceServers_; }
    boost::asio::io_context& io() { return io_; }

    std::uint64_t nextConnectionToken() { return ++lastToken_; }

    // Counts and tracks a new connection. False when the connection cap is reached or the
    // server is shutting down: the connection is then told so and closed, untracked.
    bool admit(const std::shared_ptr<Connection>& connection);
    void release(std::uint64_t token);
    std::size_t connectionCount() const;

    // Hands a relay to `targetId`, here or on another node. `onOffline` runs (on any thread)
    // when the target is not connected anywhere.
    void deliverRelay(const std::string& targetId, RelayDelivery delivery,
                      std::function<void()> onOffline);

    // For each normalized ID: its "unattendedEnabled" when online, else nullopt. `done` runs
    // on any thread.
    void queryPresence(std::vector<std::string> deviceIds,
                       std::function<void(std::vector<std::optional<bool>>)> done);

    // Tell the other nodes (cluster mode) that a desk registered here / left. `done` runs
    // (on any thread) once the other nodes can reach the desk; at once without a cluster.
    void announce(const std::string& deviceId, std::uint64_t token, bool unattended,
                  std::function<void()> done);
    void withdraw(const std::string& deviceId, std::uint64_t token);

    // Refuses new connections and asks every open one to close.
    void closeAll();
    bool shuttingDown() const { return shuttingDown_; }

  private:
    boost::asio::io_context& io_;
    const ServerOptions& options_;
    OwnershipStore& ownership_;
    const IceServerList& iceServers_;
    ClusterDirectory* cluster_ = nullptr;
    Registry registry_;
    std::atomic<std::uint64_t> lastToken_{0};
    std::atomic<bool> shuttingDown_{false};
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> connections_;
};

}  // namespace pellora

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

#include "address_limits.h"
#include "ice_server_list.h"
#include "ownership_store.h"
#include "registry.h"
#include "relay_delivery.h"
#include "send_budget.h"
#include "server_options.h"

namespace pellora {

class Connection;
class ClusterDirectory;
class StaticFiles;

class SignalHub {
  public:
    // Everything passed in must outlive the hub.
    SignalHub(boost::asio::io_context& io, const ServerOptions& options, OwnershipStore& ownership,
              const IceServerList& iceServers);

    // Cluster mode: routing and presence also go through `cluster` (must outlive the hub).
    void setCluster(ClusterDirectory* cluster) { _cluster = cluster; }
    // Other paths than the WebSocket's are answered from `files` (must outlive the hub);
    // null: they get "not found". Set before the listener starts.
    void setStaticFiles(const StaticFiles* files) { _staticFiles = files; }
    const StaticFiles* staticFiles() const { return _staticFiles; }

    const ServerOptions& options() const { return _options; }
    OwnershipStore& ownership() { return _ownership; }
    Registry& registry() { return _registry; }
    const IceServerList& iceServers() const { return _iceServers; }
    boost::asio::io_context& io() { return _io; }
    AddressLimits& addressLimits() { return _addressLimits; }
    SendBudget& sendBudget() { return _sendBudget; }

    std::uint64_t nextConnectionToken() { return ++_lastToken; }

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
    bool shuttingDown() const { return _shuttingDown; }

  private:
    boost::asio::io_context& _io;
    const ServerOptions& _options;
    OwnershipStore& _ownership;
    const IceServerList& _iceServers;
    ClusterDirectory* _cluster = nullptr;
    const StaticFiles* _staticFiles = nullptr;
    Registry _registry;
    AddressLimits _addressLimits;
    SendBudget _sendBudget;
    std::atomic<std::uint64_t> _lastToken{0};
    std::atomic<bool> _shuttingDown{false};
    mutable std::mutex _mutex;
    std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> _connections;
};

}  // namespace pellora

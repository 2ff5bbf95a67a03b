/*
 * Routes relays, presence lookups and announcements to the local registry first and to the cluster
 * directory if one is set, and tracks open connections for the cap and for shutdown. The map holds
 * weak pointers, so tracking does not keep a connection alive. The mutex guards the map and orders
 * admission against shutdown; routing runs without it. A connection is admitted under its token
 * and later released by the same token.
 */
#include "signal_hub.h"

#include "cluster_directory.h"
#include "connection.h"

namespace pellora {

SignalHub::SignalHub(boost::asio::io_context& io, const ServerOptions& options,
                     OwnershipStore& ownership, const IceServerList& iceServers)
    : _io(io),
      _options(options),
      _ownership(ownership),
      _iceServers(iceServers),
      _addressLimits(options.maxConnectionsPerAddress, options.maxNewIdsPerAddress,
                     options.newIdWindow),
      _sendBudget(options.maxTotalSendQueueBytes, options.maxMessageBytes) {}

bool SignalHub::admit(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(_mutex);
    // The flag is read under the lock that closeAll() sets it under, so a connection is either in
    // the map when closeAll() copies it or refused here. With a cap of 2, the third caller sees
    // size 2 and is refused.
    if (_shuttingDown || _connections.size() >= _options.maxConnections) return false;
    _connections.emplace(connection->token(), connection);
    return true;
}

void SignalHub::release(std::uint64_t token) {
    std::lock_guard lock(_mutex);
    _connections.erase(token);
}

std::size_t SignalHub::connectionCount() const {
    std::lock_guard lock(_mutex);
    return _connections.size();
}

void SignalHub::deliverRelay(const std::string& targetId, RelayDelivery delivery,
                             std::function<void()> onOffline) {
    if (auto target = _registry.find(targetId)) {
        target->deliverRelay(std::move(delivery));
    } else if (_cluster != nullptr) {
        _cluster->route(targetId, std::move(delivery), std::move(onOffline));
    } else if (onOffline) {
        onOffline();
    }
}

void SignalHub::queryPresence(std::vector<std::string> deviceIds,
                              std::function<void(std::vector<std::optional<bool>>)> done) {
    std::vector<std::optional<bool>> result(deviceIds.size());
    std::vector<std::size_t> elsewhere;
    for (std::size_t i = 0; i < deviceIds.size(); ++i) {
        result[i] = _registry.presence(deviceIds[i]);
        // Empty IDs stay nullopt and are not sent to the cluster. For {local, "", remote},
        // elsewhere becomes {2}, and the cluster's answer 0 lands in result[2].
        if (!result[i] && !deviceIds[i].empty()) elsewhere.push_back(i);
    }
    if (_cluster == nullptr || elsewhere.empty()) {
        done(std::move(result));
        return;
    }
    std::vector<std::string> remoteIds;
    remoteIds.reserve(elsewhere.size());
    for (std::size_t i : elsewhere) remoteIds.push_back(deviceIds[i]);
    _cluster->presence(std::move(remoteIds),
                       [result = std::move(result), elsewhere = std::move(elsewhere),
                        done = std::move(done)](std::vector<std::optional<bool>> remote) mutable {
                           // Bounding k by both sizes keeps a short answer from being read past
                           // its end; unanswered IDs stay nullopt.
                           for (std::size_t k = 0; k < elsewhere.size() && k < remote.size(); ++k) {
                               result[elsewhere[k]] = remote[k];
                           }
                           done(std::move(result));
                       });
}

void SignalHub::announce(const std::string& deviceId, std::uint64_t token, bool unattended,
                         std::function<void()> done) {
    if (_cluster != nullptr) {
        _cluster->announce(deviceId, token, unattended, std::move(done));
    } else if (done) {
        done();
    }
}

void SignalHub::withdraw(const std::string& deviceId, std::uint64_t token) {
    if (_cluster != nullptr) _cluster->withdraw(deviceId, token);
}

void SignalHub::closeAll() {
    // Strong references are collected under the lock and shut down after it: a shutdown that
    // reached release() on this thread would otherwise lock the mutex twice.
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(_mutex);
        _shuttingDown = true;
        for (auto& [token, weak] : _connections) {
            if (auto c = weak.lock()) open.push_back(std::move(c));
        }
    }
    for (auto& c : open) c->shutdown();
}

}  // namespace pellora

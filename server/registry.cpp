/*
 * Keeps the map from device ID to live connection, with each operation a short critical section on
 * one mutex. bind hands a displaced connection back to the caller, and unbind checks identity, so
 * a late close of the old connection cannot remove its successor. Results are copies and stay
 * usable after the lock is released.
 */
#include "registry.h"

namespace pellora {

std::shared_ptr<Connection> Registry::bind(const std::string& deviceId,
                                           std::shared_ptr<Connection> connection,
                                           bool unattended) {
    std::lock_guard lock(_mutex);
    // operator[] creates an empty entry for a new ID, which makes `previous` null below.
    Entry& entry = _desks[deviceId];
    std::shared_ptr<Connection> previous = std::move(entry.connection);
    entry.connection = std::move(connection);
    entry.unattended = unattended;
    // The same connection registering again only updates its presence and must not be told that it
    // was replaced.
    if (previous == entry.connection) return nullptr;
    return previous;
}

void Registry::unbind(const std::string& deviceId, const Connection* connection) {
    std::lock_guard lock(_mutex);
    auto it = _desks.find(deviceId);
    // The pointer is only compared, never dereferenced. If B replaced A, unbind for A finds B and
    // leaves the entry alone.
    if (it != _desks.end() && it->second.connection.get() == connection) _desks.erase(it);
}

std::shared_ptr<Connection> Registry::find(const std::string& deviceId) const {
    std::lock_guard lock(_mutex);
    auto it = _desks.find(deviceId);
    return it == _desks.end() ? nullptr : it->second.connection;
}

std::optional<bool> Registry::presence(const std::string& deviceId) const {
    std::lock_guard lock(_mutex);
    auto it = _desks.find(deviceId);
    if (it == _desks.end()) return std::nullopt;
    return it->second.unattended;
}

std::size_t Registry::size() const {
    std::lock_guard lock(_mutex);
    return _desks.size();
}

std::vector<std::string> Registry::deviceIds() const {
    std::lock_guard lock(_mutex);
    std::vector<std::string> ids;
    // The IDs are copied so that callers can do slow storage work without holding the mutex.
    ids.reserve(_desks.size());
    for (const auto& [id, entry] : _desks) ids.push_back(id);
    return ids;
}

}  // namespace pellora

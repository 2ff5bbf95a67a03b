#pragma once
// The desks connected to this server process: device ID → connection and its presence.
// Thread-safe (one mutex); calls are short and never run connection code under the lock.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pellora {

class Connection;

class Registry {
  public:
    // Makes `connection` the desk registered under `deviceId`. Returns the connection that held
    // the ID before, when that was another one (the caller tells it that it was replaced).
    std::shared_ptr<Connection> bind(const std::string& deviceId,
                                     std::shared_ptr<Connection> connection, bool unattended);

    // Forgets `deviceId` only when `connection` still holds it (a successor is kept).
    void unbind(const std::string& deviceId, const Connection* connection);

    std::shared_ptr<Connection> find(const std::string& deviceId) const;

    // The desk's "unattendedEnabled" when it is connected here; nullopt when it is not.
    std::optional<bool> presence(const std::string& deviceId) const;

    std::size_t size() const;
    // Every device ID registered here (for refreshing their ownership records).
    std::vector<std::string> deviceIds() const;

  private:
    struct Entry {
        std::shared_ptr<Connection> connection;
        bool unattended = false;
    };
    mutable std::mutex _mutex;
    std::unordered_map<std::string, Entry> _desks;
};

}  // namespace pellora

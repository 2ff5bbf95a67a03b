#pragma once
// The "iceServers" list of a "registered" message: one entry with the STUN URLs, and one
// entry with the TURN URLs carrying credentials made for the registering desk.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pellora {

class IceServerList {
  public:
    IceServerList(std::vector<std::string> stunUrls, std::vector<std::string> turnUrls,
                  std::string turnSecret, std::chrono::seconds credentialLifetime);

    // Entries for `deviceId` with credentials valid until now + lifetime. Thread-safe.
    nlohmann::ordered_json forDevice(const std::string& deviceId,
                                     std::chrono::system_clock::time_point now) const;

  private:
    std::vector<std::string> _stunUrls;
    std::vector<std::string> _turnUrls;
    std::string _turnSecret;
    std::chrono::seconds _lifetime;
};

}  // namespace pellora

/*
 * Builds the STUN and TURN entries afresh for one desk on each call; an empty URL list yields no
 * entry, so with neither kind configured the result is an empty array.
 */
#include "ice_server_list.h"

#include "turn_credentials.h"

namespace pellora {

IceServerList::IceServerList(std::vector<std::string> stunUrls, std::vector<std::string> turnUrls,
                             std::string turnSecret, std::chrono::seconds credentialLifetime)
    : _stunUrls(std::move(stunUrls)),
      _turnUrls(std::move(turnUrls)),
      _turnSecret(std::move(turnSecret)),
      _lifetime(credentialLifetime) {}

nlohmann::ordered_json IceServerList::forDevice(const std::string& deviceId,
                                                std::chrono::system_clock::time_point now) const {
    auto list = nlohmann::ordered_json::array();
    if (!_stunUrls.empty()) list.push_back({{"urls", _stunUrls}});
    // run() leaves the secret empty when there are no TURN URLs, so no credential may be made
    // outside this check. One credential covers the whole URL list.
    if (!_turnUrls.empty()) {
        TurnCredential credential = makeTurnCredential(_turnSecret, deviceId, now + _lifetime);
        list.push_back({{"urls", _turnUrls},
                        {"username", credential.username},
                        {"credential", credential.credential}});
    }
    return list;
}

}  // namespace pellora

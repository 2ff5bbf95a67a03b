#include "ice_server_list.h"

#include "turn_credentials.h"

namespace pellora {

IceServerList::IceServerList(std::vector<std::string> stunUrls, std::vector<std::string> turnUrls,
                             std::string turnSecret, std::chrono::seconds credentialLifetime)
    : stunUrls_(std::move(stunUrls)),
      turnUrls_(std::move(turnUrls)),
      turnSecret_(std::move(turnSecret)),
      lifetime_(credentialLifetime) {}

nlohmann::ordered_json IceServerList::forDevice(const std::string& deviceId,
                                                std::chrono::system_clock::time_point now) const {
    auto list = nlohmann::ordered_json::array();
    if (!stunUrls_.empty()) list.push_back({{"urls", stunUrls_}});
    if (!turnUrls_.empty()) {
        TurnCredential credential = makeTurnCredential(turnSecret_, deviceId, now + lifetime_);
        list.push_back({{"urls", turnUrls_},
                        {"username", credential.username},
                        {"credential", credential.credential}});
    }
    return list;
}

}  // namespace pellora

#include "protocol/ice_servers.h"

#include <algorithm>

namespace pellora {
namespace {

using nlohmann::ordered_json;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool hasIceScheme(std::string_view url) {
    return startsWith(url, "stun:") || startsWith(url, "stuns:") || startsWith(url, "turn:") ||
           startsWith(url, "turns:");
}

// "turn:" and "turns:" both begin with "turn"; the scheme check has already run.
bool isTurnUrl(std::string_view url) {
    return startsWith(url, "turn:") || startsWith(url, "turns:");
}

std::vector<std::string> candidateUrls(const ordered_json& value) {
    std::vector<std::string> urls;
    if (value.is_string()) {
        urls.push_back(value.get<std::string>());
    } else if (value.is_array()) {
        for (const auto& item : value) {
            if (item.is_string()) urls.push_back(item.get<std::string>());
        }
    }
    return urls;
}

const ordered_json* member(const ordered_json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> nonEmptyString(const ordered_json& object, const char* key) {
    const ordered_json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    std::string text = value->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

ordered_json IceServer::toJson() const {
    ordered_json entry = ordered_json::object();
    if (urlsAsString && urls.size() == 1) {
        entry["urls"] = urls.front();
    } else {
        entry["urls"] = urls;
    }
    if (username) entry["username"] = *username;
    if (credential) entry["credential"] = *credential;
    return entry;
}

bool IceServer::namesTurnServer() const {
    return std::any_of(urls.begin(), urls.end(), [](const std::string& u) { return isTurnUrl(u); });
}

std::vector<IceServer> parseIceServers(const ordered_json& value) {
    std::vector<IceServer> servers;
    if (!value.is_array()) return servers;
    for (const auto& element : value) {
        if (!element.is_object()) continue;
        const ordered_json* urlsValue = member(element, "urls");
        if (urlsValue == nullptr || urlsValue->is_null()) urlsValue = member(element, "url");

        IceServer server;
        if (urlsValue != nullptr) {
            for (auto& url : candidateUrls(*urlsValue)) {
                if (hasIceScheme(url)) server.urls.push_back(std::move(url));
            }
        }
        if (server.urls.empty()) continue;

        if (server.namesTurnServer()) {
            // A TURN server without credentials cannot be used; drop it rather than let
            // the peer connection fail on it.
            server.username = nonEmptyString(element, "username");
            server.credential = nonEmptyString(element, "credential");
            if (!server.username || !server.credential) continue;
        }
        servers.push_back(std::move(server));
    }
    return servers;
}

ordered_json iceServersToJson(const std::vector<IceServer>& servers) {
    ordered_json list = ordered_json::array();
    for (const auto& server : servers) list.push_back(server.toJson());
    return list;
}

std::vector<IceServer> mergeIceServers(const std::vector<IceServer>& serverList,
                                       const LocalIceSettings& settings) {
    std::vector<IceServer> merged;
    if (!settings.stunUrl.empty()) {
        IceServer stun;
        stun.urls = {settings.stunUrl};
        stun.urlsAsString = true;
        merged.push_back(std::move(stun));
    }
    bool serverHasTurn = false;
    for (const auto& server : serverList) {
        merged.push_back(server);
        serverHasTurn = serverHasTurn || server.namesTurnServer();
    }
    if (serverHasTurn || settings.turnUrl.empty()) return merged;

    IceServer turn;
    turn.urls = {settings.turnUrl};
    turn.urlsAsString = true;
    if (!settings.turnUser.empty()) turn.username = settings.turnUser;
    if (!settings.turnPass.empty()) turn.credential = settings.turnPass;
    merged.push_back(std::move(turn));
    return merged;
}

}  // namespace pellora

#pragma once
// ICE server entries: the list the signaling server hands out in "registered", and the
// list a new peer connection gets after the user's own STUN and TURN settings are merged
// in. Pure functions, safe on any thread.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// One STUN or TURN server as the WebRTC stack takes it.
struct IceServer {
    // Server URLs in their order ("stun:host:3478", "turns:host:5349?transport=tcp", ...).
    std::vector<std::string> urls;
    // toJson() writes "urls" as one string instead of an array. Only the entries built
    // from the user's settings set it (they hold exactly one URL); parsed entries never do.
    bool urlsAsString = false;
    // Present only on entries that carry TURN URLs.
    std::optional<std::string> username;
    std::optional<std::string> credential;

    // {"urls": ..., "username": ..., "credential": ...}, the last two only when present.
    nlohmann::ordered_json toJson() const;

    // True when some URL begins with "turn:" or "turns:".
    bool namesTurnServer() const;

    bool operator==(const IceServer&) const = default;
};

// The server's ICE server list, read leniently: anything that is not an array gives an
// empty list; elements that are not objects, that have no URL with a stun:, stuns:,
// turn: or turns: scheme, or that carry TURN URLs without a non-empty string "username"
// and "credential" are skipped. "urls" may be a string or an array (non-string elements
// are skipped); when it is absent or null, "url" is read the same way. Every returned
// entry has at least one URL, all of them with one of the four schemes (case-sensitive),
// and has credentials exactly when one of its URLs is a TURN URL. Never throws.
std::vector<IceServer> parseIceServers(const nlohmann::ordered_json& value);

// The list as a JSON array of IceServer::toJson() objects.
nlohmann::ordered_json iceServersToJson(const std::vector<IceServer>& servers);

// The user's STUN and TURN settings (already trimmed by the settings store).
struct LocalIceSettings {
    std::string stunUrl;
    std::string turnUrl;
    std::string turnUser;
    std::string turnPass;
};

// The list for a new peer connection: {"urls": stunUrl} first when stunUrl is non-empty,
// then the server's entries in order. When none of the server's entries names a TURN
// server and turnUrl is non-empty, {"urls": turnUrl} follows, with "username" and
// "credential" only when turnUser / turnPass are non-empty. A server that hands out its
// own TURN server thereby overrides the configured one.
std::vector<IceServer> mergeIceServers(const std::vector<IceServer>& serverList,
                                       const LocalIceSettings& settings);

}  // namespace pellora

#pragma once
// SignalingEnvelope: one message received from the signaling server, read leniently.
// Every member is optional and a member of the wrong JSON type reads as absent, so a
// single odd field never costs the whole message; only text that is not a JSON object
// is refused. Pure values, safe on any thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ice_servers.h"

namespace pellora {

// Incoming signaling text is refused when it nests deeper than this or has an object with
// more members than this: no message of the protocol comes near either limit, and they
// keep hostile frames from exhausting the stack or costing quadratic time.
inline constexpr int kSignalingMaxDepth = 64;
inline constexpr std::size_t kSignalingMaxMembers = 1024;

struct SignalingEnvelope {
    // "type" when it is a string, else "".
    std::string type;
    // Each: the member when it is a string, else nullopt.
    std::optional<std::string> fromId;
    std::optional<std::string> sessionId;
    std::optional<std::string> name;
    std::optional<std::string> platform;
    // "payload" when it is an object, or when it is a string that holds a JSON object
    // (decoded with the same limits, one level less deep, so that toJson() embeds it
    // within them); else nullopt. Always an object when set.
    std::optional<nlohmann::ordered_json> payload;
    // "statuses" when it is an object, else nullopt.
    std::optional<nlohmann::ordered_json> statuses;
    // "error" when it is a string, else nullopt.
    std::optional<std::string> error;
    // nullopt when "iceServers" is absent; otherwise parseIceServers of its value (which
    // may be an empty list).
    std::optional<std::vector<IceServer>> iceServers;

    // The envelope of a JSON object; nullopt when `message` is not an object. Members
    // not listed above are not kept. Never throws.
    static std::optional<SignalingEnvelope> fromJson(const nlohmann::ordered_json& message);

    // The envelope of one received text frame; nullopt when the text is not JSON, not an
    // object, or beyond the limits above. Never throws.
    static std::optional<SignalingEnvelope> parse(std::string_view text);

    // The envelope as a JSON object with the members that are set, in the order of the
    // fields above ("type" always). fromJson(toJson()) gives back an equal envelope.
    nlohmann::ordered_json toJson() const;
    // toJson() as compact text. Never throws (invalid UTF-8 is replaced by U+FFFD).
    std::string toText() const;

    // Lenient payload readers for the message handlers: nullopt when there is no payload,
    // the member is absent, or it has another JSON type.
    std::optional<std::string> payloadString(std::string_view key) const;
    // Any JSON number, as a double.
    std::optional<double> payloadNumber(std::string_view key) const;
    // Any JSON number truncated towards zero; nullopt too when it does not fit in 64 bits.
    std::optional<std::int64_t> payloadInteger(std::string_view key) const;
    // True only when the member is exactly the JSON value true.
    bool payloadFlag(std::string_view key) const;

    bool operator==(const SignalingEnvelope&) const = default;
};

}  // namespace pellora

#pragma once
// JSON from the network, parsed with limits. Peers and the server are not trusted, so a
// document that nests too deep or holds an oversized object is refused instead of parsed.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace pellora {

// The parsed value, or nullopt for malformed text, nesting deeper than maxDepth
// containers, or an object with more than maxMembers members. Never throws.
std::optional<nlohmann::ordered_json> parseBoundedJson(std::string_view text, int maxDepth,
                                                       std::size_t maxMembers);

}  // namespace pellora

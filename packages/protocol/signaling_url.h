#pragma once
// Checks the signaling server address a user typed into the settings dialog before it is
// saved. Pure string work: no network access, no name resolution.

#include <optional>
#include <string>
#include <string_view>

namespace pellora {

inline constexpr std::string_view kSignalingUrlRequired = "Signaling server URL is required";
inline constexpr std::string_view kSignalingUrlBadScheme = "URL must start with ws:// or wss://";
inline constexpr std::string_view kSignalingUrlNoHost = "URL must include a host name";

// Validates `text` after trimming leading and trailing white space (ASCII and Unicode
// spaces, as in normalizeDeviceId). Returns std::nullopt when the URL is acceptable, else the
// message to show, checked in this order:
//   - kSignalingUrlRequired when nothing is left after trimming;
//   - kSignalingUrlBadScheme when the text is not a well-formed absolute URL (RFC 3986
//     syntax; white space or control characters anywhere, a malformed authority or a port
//     that is not a number in 0..65535 all count as not well-formed) or its scheme, compared
//     case-insensitively, is neither "ws" nor "wss";
//   - kSignalingUrlNoHost when the URL has no authority ("ws:host") or an empty host
//     ("wss://", "ws://:8080/").
// Never throws.
std::optional<std::string> validateSignalingUrl(std::string_view text);

}  // namespace pellora

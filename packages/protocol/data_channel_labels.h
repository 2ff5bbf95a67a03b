#pragma once
// The labels of a session's four data channels. Both desks must use exactly these: the host
// tells the channels apart only by label.

#include <string_view>

namespace pellora::channel_label {

// Pointer moves: unordered, no retransmits (a late move is worth nothing).
inline constexpr std::string_view kInput = "pel-input";
// Buttons, wheel, keys and typed text: ordered and reliable.
inline constexpr std::string_view kEvents = "pel-events";
// Control messages and file transfers: ordered and reliable.
inline constexpr std::string_view kControl = "pel-control";
// The host's sound: unordered, no retransmits.
inline constexpr std::string_view kAudio = "pel-audio";

}  // namespace pellora::channel_label

#pragma once
// How touches on a client's touch screen drive the remote pointer. Stored by enumerator name.

#include <string_view>

namespace pellora {

enum class TouchInputMode {
    trackpad,  // the screen is a trackpad: drags move the pointer relatively (the default)
    touchpad,  // direct touch: the pointer jumps to where the finger is
};

// The enumerator name: "trackpad" or "touchpad". A value outside the enumeration gives
// "trackpad".
constexpr std::string_view touchInputModeName(TouchInputMode mode) {
    return mode == TouchInputMode::touchpad ? "touchpad" : "trackpad";
}

// Reads a stored mode: "touchpad", "touch" or "direct" is touchpad; anything else
// (case-sensitive, "" included) is trackpad.
TouchInputMode parseTouchInputMode(std::string_view text);

}  // namespace pellora

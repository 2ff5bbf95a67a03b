#pragma once
// Which key a remote key event presses on this machine. The event carries a HID usage and a
// key name (see hid_keycodes.h and key_names.h); the usage wins when this machine has a key
// for it, because it names a physical position that every layout has. Otherwise the name
// decides, as a keysym that the injector turns into a key of the current layout.
//
// Pure function; safe from any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pellora {

struct ResolvedKey {
    enum class Kind {
        evdevCode,  // value is an evdev code (1..247), from the HID usage
        keysym,     // value is an X keysym, from the key name
    };
    Kind kind;
    std::uint32_t value;

    friend bool operator==(const ResolvedKey&, const ResolvedKey&) = default;
};

// The HID usage's evdev code when the usage is known here (0 never is); else the name's
// keysym; else nothing, and the caller may type the event's character instead. The Fn key
// (which some clients send as usage 0x12 with the name "fn") is handled by the keyboard itself,
// never by the desktop, and resolves to nothing.
std::optional<ResolvedKey> resolveRemoteKey(std::uint32_t hidUsage, std::string_view name);

}  // namespace pellora

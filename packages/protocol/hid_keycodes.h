#pragma once
// Physical key identity across the three numberings a key passes through on Linux:
//
//   USB HID usage (on the wire)  <->  evdev code (linux/input-event-codes.h)  <->  X keycode
//
// A HID usage is written page * 65536 + usage id: page 0x07 is the keyboard page, 0x0C the
// consumer page (media and launch keys). The X keycode of an evdev code is the code + 8 (the
// numbering of the evdev keyboard driver that every current X server uses; X keycodes stop at
// 255, so evdev codes above 247 have none).
//
// The host turns a received usage into the evdev code it presses (its X11 backend presses the
// X keycode of that code); the client turns the native scan code of a local key event (the X
// keycode) back into the usage it sends. Several usages
// can name the same key (HID 0x31 and 0x32 both mean the backslash key; volume keys exist on
// both pages); the reverse lookups always give the one listed in hidKeyTable().
//
// Pure functions over constant tables; safe from any thread.

#include <cstdint>
#include <optional>
#include <span>

namespace pellora {

inline constexpr std::uint16_t kHidPageKeyboard = 0x07;
inline constexpr std::uint16_t kHidPageConsumer = 0x0C;

// The wire form of a usage: page in bits 16 and up, usage id in bits 0 to 15.
constexpr std::uint32_t hidUsage(std::uint16_t page, std::uint16_t id) {
    return (static_cast<std::uint32_t>(page) << 16) | id;
}

// One known key: its usage and its evdev code.
struct HidKeyMapping {
    std::uint32_t usage;
    std::uint16_t evdevCode;
};

// Every key this machine can press from a usage, one usage per evdev code, sorted by usage.
// These are the usages the reverse lookups return.
std::span<const HidKeyMapping> hidKeyTable();

// Further usages that name a key of hidKeyTable() (same evdev code), sorted by usage. They are
// understood when received and never produced.
std::span<const HidKeyMapping> hidKeyAliases();

// The evdev code of a usage (from either table), or nothing for a usage this machine has no
// key for: unknown pages, bits above the page, system keys such as Power that a remote user
// must not press, the reserved usages 0 to 3 of the keyboard page.
std::optional<std::uint16_t> evdevCodeForHidUsage(std::uint32_t usage);

// The usage hidKeyTable() gives the evdev code, or nothing.
std::optional<std::uint32_t> hidUsageForEvdevCode(std::uint32_t evdevCode);

// evdev code + 8, or nothing for code 0 (reserved) and codes above 247.
std::optional<std::uint8_t> xKeycodeForEvdevCode(std::uint32_t evdevCode);

// X keycode - 8, or nothing outside 9..255.
std::optional<std::uint16_t> evdevCodeForXKeycode(std::uint32_t xKeycode);

// The X keycode of a usage's key, or nothing.
std::optional<std::uint8_t> xKeycodeForHidUsage(std::uint32_t usage);

// Client direction: the usage to send for a local X keycode (what the toolkit reports as the
// native scan code on X11 and on XKB-based Wayland), or nothing; the caller sends 0 then.
std::optional<std::uint32_t> hidUsageForXKeycode(std::uint32_t xKeycode);

// True for the evdev codes of Shift, Control, Alt and Meta (left and right) and of Caps Lock:
// keys that are held to change other keys rather than typed.
bool isModifierEvdevCode(std::uint32_t evdevCode);

}  // namespace pellora

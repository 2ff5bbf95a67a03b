#pragma once
// Key names → X keysyms. A remote key event names its key ("Arrow Left", "pagedown", "a",
// "numpad enter"); when its HID usage says nothing this machine understands, the host presses
// whichever key produces the named keysym in the current keyboard layout.
//
// Names are compared lower-cased (ASCII) with every space removed, so "Arrow Left",
// "arrowleft" and "ARROW LEFT" are one name; a name that is exactly one space is the space
// key. Known names: the editing, navigation and lock keys, the modifiers (left, right and
// generic), F1 to F24, the keypad keys ("numpad0" … "numpadequal"), volume, media transport
// and brightness keys, and the unshifted characters of a US keyboard as one-character names
// (letters, digits, - = [ ] \ ; ' ` , . /). Shifted characters ("!") are not key names: the
// caller types the character instead. The Fn key has no X keysym and is not known.
//
// Pure functions over a constant table; safe from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellora {

// The form names are compared in: " " stays " ", anything else is ASCII-lower-cased with
// every U+0020 removed.
std::string canonicalKeyName(std::string_view name);

// The X keysym (numeric value of the XK_* / XF86XK_* constant) for a key name, or nothing.
std::optional<std::uint32_t> keysymForKeyName(std::string_view name);

// One entry of the name table, in normalized form.
struct KeyNameMapping {
    std::string_view name;
    std::uint32_t keysym;
};

// Every known normalized name with its keysym, sorted by name.
std::span<const KeyNameMapping> keyNameTable();

}  // namespace pellora

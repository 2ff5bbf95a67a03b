#pragma once
// How a local key event is named on the wire: the lower-case key name the host looks up
// (see protocol/key_names.h for the names it knows), the HID usage of the physical key, and
// the character a key may carry. Qt describes a key by its logical key (Qt::Key, which
// follows the keyboard layout), its text and its native scan code, which on X11 and on
// XKB-based Wayland is the X keycode (evdev code + 8).
//
// Pure functions; safe on any thread.

#include <QString>
#include <Qt>
#include <cstdint>
#include <optional>
#include <string>

namespace pellora {

// s when it is exactly one Unicode code point above 31, outside 127..159 and outside the
// private use area U+E000..U+F8FF (where toolkits put function-key pseudo characters);
// otherwise nothing.
std::optional<QString> printableChar(const QString& s);

// The keyboard-page usage of a one-UTF-16-unit string: letters (either case) 0x70004 …
// 0x7001D, '1' … '9' 0x7001E … 0x70026, '0' 0x70027, ' ' 0x7002C; 0 for anything else.
int hidForChar(const QString& s);

// The usage of the physical key with this X keycode when it lies on the keyboard (0x07) or
// consumer (0x0C) page, else 0 (also for a scan code of 0, which synthetic events carry).
int hidUsageForScanCode(std::uint32_t nativeScanCode);

// The key name of a Qt key event: "space" for the space bar; otherwise the logical key's
// label lower-cased without blanks ("Arrow Up" → "arrowup", Control on the right-hand side
// → "controlright", 'A' → "a", keypad 5 → "numpad5"); when Qt has no label for the key, the
// printable character of `text` lower-cased; else "unknown". The scan code only decides the
// side of Shift, Control, Alt and Meta/Super, which Qt reports as one key each.
std::string normalizeKeyName(int qtKey, Qt::KeyboardModifiers modifiers,
                             std::uint32_t nativeScanCode, const QString& text);

// True for names of keys that are held to change others: those starting with "control",
// "shift", "alt" or "meta", and "capslock" and "fn".
bool isModifierName(const std::string& name);

}  // namespace pellora

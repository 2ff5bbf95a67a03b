#include "protocol/hid_keycodes.h"

#include <algorithm>
#include <array>

namespace pellora {
namespace {

constexpr std::uint32_t kb(std::uint16_t id) {
    return hidUsage(kHidPageKeyboard, id);
}
constexpr std::uint32_t cons(std::uint16_t id) {
    return hidUsage(kHidPageConsumer, id);
}

// The keyboard page follows the kernel's own HID keyboard mapping, so a key pressed here
// from a usage is the key a local USB keyboard with that usage would produce. Usages left
// out on purpose: 0x66 Power (a remote user must not switch the host off), 0x9C and 0xD8
// (Clear, which the kernel turns into Delete), and the locking keys 0x82 to 0x84 (no codes).
// The consumer page keeps the media, brightness and launch keys of common keyboards.
// Comments name the KEY_* constants of linux/input-event-codes.h.
// clang-format off
constexpr HidKeyMapping kKeys[] = {
    // Letters A..Z.
    {kb(0x04), 30}, {kb(0x05), 48}, {kb(0x06), 46}, {kb(0x07), 32}, {kb(0x08), 18},
    {kb(0x09), 33}, {kb(0x0A), 34}, {kb(0x0B), 35}, {kb(0x0C), 23}, {kb(0x0D), 36},
    {kb(0x0E), 37}, {kb(0x0F), 38}, {kb(0x10), 50}, {kb(0x11), 49}, {kb(0x12), 24},
    {kb(0x13), 25}, {kb(0x14), 16}, {kb(0x15), 19}, {kb(0x16), 31}, {kb(0x17), 20},
    {kb(0x18), 22}, {kb(0x19), 47}, {kb(0x1A), 17}, {kb(0x1B), 45}, {kb(0x1C), 21},
    {kb(0x1D), 44},
    // Digits 1..9, 0 (KEY_1..KEY_0).
    {kb(0x1E), 2}, {kb(0x1F), 3}, {kb(0x20), 4}, {kb(0x21), 5}, {kb(0x22), 6},
    {kb(0x23), 7}, {kb(0x24), 8}, {kb(0x25), 9}, {kb(0x26), 10}, {kb(0x27), 11},
    // ENTER, ESC, BACKSPACE, TAB, SPACE.
    {kb(0x28), 28}, {kb(0x29), 1}, {kb(0x2A), 14}, {kb(0x2B), 15}, {kb(0x2C), 57},
    // MINUS, EQUAL, LEFTBRACE, RIGHTBRACE, BACKSLASH; 0x32 (non-US #) is an alias.
    {kb(0x2D), 12}, {kb(0x2E), 13}, {kb(0x2F), 26}, {kb(0x30), 27}, {kb(0x31), 43},
    // SEMICOLON, APOSTROPHE, GRAVE, COMMA, DOT, SLASH, CAPSLOCK.
    {kb(0x33), 39}, {kb(0x34), 40}, {kb(0x35), 41}, {kb(0x36), 51}, {kb(0x37), 52},
    {kb(0x38), 53}, {kb(0x39), 58},
    // F1..F12.
    {kb(0x3A), 59}, {kb(0x3B), 60}, {kb(0x3C), 61}, {kb(0x3D), 62}, {kb(0x3E), 63},
    {kb(0x3F), 64}, {kb(0x40), 65}, {kb(0x41), 66}, {kb(0x42), 67}, {kb(0x43), 68},
    {kb(0x44), 87}, {kb(0x45), 88},
    // SYSRQ (Print Screen), SCROLLLOCK, PAUSE.
    {kb(0x46), 99}, {kb(0x47), 70}, {kb(0x48), 119},
    // INSERT, HOME, PAGEUP, DELETE, END, PAGEDOWN.
    {kb(0x49), 110}, {kb(0x4A), 102}, {kb(0x4B), 104}, {kb(0x4C), 111}, {kb(0x4D), 107},
    {kb(0x4E), 109},
    // RIGHT, LEFT, DOWN, UP.
    {kb(0x4F), 106}, {kb(0x50), 105}, {kb(0x51), 108}, {kb(0x52), 103},
    // NUMLOCK, KPSLASH, KPASTERISK, KPMINUS, KPPLUS, KPENTER.
    {kb(0x53), 69}, {kb(0x54), 98}, {kb(0x55), 55}, {kb(0x56), 74}, {kb(0x57), 78},
    {kb(0x58), 96},
    // KP1..KP9, KP0, KPDOT.
    {kb(0x59), 79}, {kb(0x5A), 80}, {kb(0x5B), 81}, {kb(0x5C), 75}, {kb(0x5D), 76},
    {kb(0x5E), 77}, {kb(0x5F), 71}, {kb(0x60), 72}, {kb(0x61), 73}, {kb(0x62), 82},
    {kb(0x63), 83},
    // 102ND (ISO key left of Z), COMPOSE (Application / context menu), KPEQUAL.
    {kb(0x64), 86}, {kb(0x65), 127}, {kb(0x67), 117},
    // F13..F24.
    {kb(0x68), 183}, {kb(0x69), 184}, {kb(0x6A), 185}, {kb(0x6B), 186}, {kb(0x6C), 187},
    {kb(0x6D), 188}, {kb(0x6E), 189}, {kb(0x6F), 190}, {kb(0x70), 191}, {kb(0x71), 192},
    {kb(0x72), 193}, {kb(0x73), 194},
    // OPEN, HELP, PROPS, FRONT, STOP, AGAIN, UNDO, CUT, COPY, PASTE, FIND.
    {kb(0x74), 134}, {kb(0x75), 138}, {kb(0x76), 130}, {kb(0x77), 132}, {kb(0x78), 128},
    {kb(0x79), 129}, {kb(0x7A), 131}, {kb(0x7B), 137}, {kb(0x7C), 133}, {kb(0x7D), 135},
    {kb(0x7E), 136},
    // MUTE, VOLUMEUP, VOLUMEDOWN: the keyboard-page usages are the ones sent, because every
    // host understands them; the consumer-page twins are aliases.
    {kb(0x7F), 113}, {kb(0x80), 115}, {kb(0x81), 114},
    // KPCOMMA; RO, KATAKANAHIRAGANA, YEN, HENKAN, MUHENKAN, KPJPCOMMA (International 1..6).
    {kb(0x85), 121}, {kb(0x87), 89}, {kb(0x88), 93}, {kb(0x89), 124}, {kb(0x8A), 92},
    {kb(0x8B), 94}, {kb(0x8C), 95},
    // HANGEUL, HANJA, KATAKANA, HIRAGANA, ZENKAKUHANKAKU (LANG1..LANG5).
    {kb(0x90), 122}, {kb(0x91), 123}, {kb(0x92), 90}, {kb(0x93), 91}, {kb(0x94), 85},
    // KPLEFTPAREN, KPRIGHTPAREN.
    {kb(0xB6), 179}, {kb(0xB7), 180},
    // LEFTCTRL, LEFTSHIFT, LEFTALT, LEFTMETA, RIGHTCTRL, RIGHTSHIFT, RIGHTALT, RIGHTMETA.
    {kb(0xE0), 29}, {kb(0xE1), 42}, {kb(0xE2), 56}, {kb(0xE3), 125}, {kb(0xE4), 97},
    {kb(0xE5), 54}, {kb(0xE6), 100}, {kb(0xE7), 126},

    // BRIGHTNESSUP, BRIGHTNESSDOWN; KBDILLUMUP, KBDILLUMDOWN, KBDILLUMTOGGLE.
    {cons(0x06F), 225}, {cons(0x070), 224}, {cons(0x079), 230}, {cons(0x07A), 229},
    {cons(0x07C), 228},
    // PLAY, PAUSECD, RECORD, FASTFORWARD, REWIND, NEXTSONG, PREVIOUSSONG, STOPCD, EJECTCD.
    // Media Pause goes to PAUSECD, the key X calls AudioPause (KEY_PAUSE is the Pause key).
    {cons(0x0B0), 207}, {cons(0x0B1), 201}, {cons(0x0B2), 167}, {cons(0x0B3), 208},
    {cons(0x0B4), 168}, {cons(0x0B5), 163}, {cons(0x0B6), 165}, {cons(0x0B7), 166},
    {cons(0x0B8), 161},
    // PLAYPAUSE.
    {cons(0x0CD), 164},
    // CONFIG (media select), MAIL, CALC, FILE, WWW, COFFEE (screen lock).
    {cons(0x183), 171}, {cons(0x18A), 155}, {cons(0x192), 140}, {cons(0x194), 144},
    {cons(0x196), 150}, {cons(0x19E), 152},
    // SEARCH, HOMEPAGE, BACK, FORWARD, REFRESH, BOOKMARKS (browser keys).
    {cons(0x221), 217}, {cons(0x223), 172}, {cons(0x224), 158}, {cons(0x225), 159},
    {cons(0x227), 173}, {cons(0x22A), 156},
};

constexpr HidKeyMapping kAliases[] = {
    {kb(0x32), 43},                                       // non-US # and ~ -> BACKSLASH
    {cons(0x0E2), 113}, {cons(0x0E9), 115}, {cons(0x0EA), 114},  // MUTE, VOLUMEUP/DOWN
    {cons(0x226), 128},                                   // browser Stop -> STOP
};
// clang-format on

constexpr bool sortedByUsage(std::span<const HidKeyMapping> table) {
    for (std::size_t i = 1; i < table.size(); ++i) {
        if (table[i - 1].usage >= table[i].usage) return false;
    }
    return true;
}
static_assert(sortedByUsage(kKeys), "kKeys must be sorted by usage for the binary search");
static_assert(sortedByUsage(kAliases), "kAliases must be sorted by usage");

constexpr std::uint16_t kMaxXKeycode = 255;
constexpr std::uint16_t kXKeycodeOffset = 8;
constexpr std::uint16_t kMaxEvdevCode = kMaxXKeycode - kXKeycodeOffset;  // 247

// Reverse index over evdev codes 0..247 (every code in the tables has an X keycode); 0 is
// "no usage", which no real key has.
constexpr std::array<std::uint32_t, kMaxEvdevCode + 1> buildReverse() {
    std::array<std::uint32_t, kMaxEvdevCode + 1> reverse{};
    for (const HidKeyMapping& key : kKeys) reverse[key.evdevCode] = key.usage;
    return reverse;
}
constexpr auto kUsageByEvdev = buildReverse();

constexpr bool everyCodeHasAnXKeycode() {
    for (const HidKeyMapping& key : kKeys) {
        if (key.evdevCode == 0 || key.evdevCode > kMaxEvdevCode) return false;
    }
    for (const HidKeyMapping& key : kAliases) {
        if (key.evdevCode == 0 || key.evdevCode > kMaxEvdevCode) return false;
    }
    return true;
}
static_assert(everyCodeHasAnXKeycode());

std::optional<std::uint16_t> find(std::span<const HidKeyMapping> table, std::uint32_t usage) {
    const auto it = std::lower_bound(
        table.begin(), table.end(), usage,
        [](const HidKeyMapping& key, std::uint32_t value) { return key.usage < value; });
    if (it == table.end() || it->usage != usage) return std::nullopt;
    return it->evdevCode;
}

}  // namespace

std::span<const HidKeyMapping> hidKeyTable() {
    return kKeys;
}

std::span<const HidKeyMapping> hidKeyAliases() {
    return kAliases;
}

std::optional<std::uint16_t> evdevCodeForHidUsage(std::uint32_t usage) {
    if (auto code = find(kKeys, usage)) return code;
    return find(kAliases, usage);
}

std::optional<std::uint32_t> hidUsageForEvdevCode(std::uint32_t evdevCode) {
    if (evdevCode > kMaxEvdevCode || kUsageByEvdev[evdevCode] == 0) return std::nullopt;
    return kUsageByEvdev[evdevCode];
}

std::optional<std::uint8_t> xKeycodeForEvdevCode(std::uint32_t evdevCode) {
    if (evdevCode == 0 || evdevCode > kMaxEvdevCode) return std::nullopt;
    return static_cast<std::uint8_t>(evdevCode + kXKeycodeOffset);
}

std::optional<std::uint16_t> evdevCodeForXKeycode(std::uint32_t xKeycode) {
    if (xKeycode <= kXKeycodeOffset || xKeycode > kMaxXKeycode) return std::nullopt;
    return static_cast<std::uint16_t>(xKeycode - kXKeycodeOffset);
}

std::optional<std::uint8_t> xKeycodeForHidUsage(std::uint32_t usage) {
    const auto code = evdevCodeForHidUsage(usage);
    return code ? xKeycodeForEvdevCode(*code) : std::nullopt;
}

std::optional<std::uint32_t> hidUsageForXKeycode(std::uint32_t xKeycode) {
    const auto code = evdevCodeForXKeycode(xKeycode);
    return code ? hidUsageForEvdevCode(*code) : std::nullopt;
}

bool isModifierEvdevCode(std::uint32_t evdevCode) {
    switch (evdevCode) {
        case 29:   // LEFTCTRL
        case 42:   // LEFTSHIFT
        case 54:   // RIGHTSHIFT
        case 56:   // LEFTALT
        case 58:   // CAPSLOCK
        case 97:   // RIGHTCTRL
        case 100:  // RIGHTALT
        case 125:  // LEFTMETA
        case 126:  // RIGHTMETA
            return true;
        default:
            return false;
    }
}

}  // namespace pellora

/*
 * Checks the lookups between HID usages, evdev codes and X keycodes, first against numbers written
 * out by hand and then by walking the tables themselves. The KeyCase rows and the kernel's KEY_*
 * names are expectations that do not come from the tables, so a wrong number there shows up. The
 * walks then check uniqueness, round trips and the one-way rule for aliases, and the remaining
 * tests cover values without a mapping, the ends of the keycode range and the modifier set. The
 * tests share no mutable state, so their order does not matter.
 */
#include "protocol/hid_keycodes.h"

#include <gtest/gtest.h>

#include <set>

#if __has_include(<linux/input-event-codes.h>)
#include <linux/input-event-codes.h>
// Set only where the kernel header exists, so the other tests still build elsewhere and the
// comparison with KEY_* names drops out.
#define PELLORA_HAVE_EVDEV_CODES 1
#endif

namespace pellora {
namespace {

// Puts the keyboard page above the id: kb(0x04) is 0x00070004, while cons(0x6F) is 0x000C006F.
constexpr std::uint32_t kb(std::uint16_t id) {
    return hidUsage(kHidPageKeyboard, id);
}
constexpr std::uint32_t cons(std::uint16_t id) {
    return hidUsage(kHidPageConsumer, id);
}

// One key in all three numberings. The usage must be the one in hidKeyTable(), not an alias,
// because the reverse lookups are compared with it: kb(0x32) would come back as kb(0x31) and fail.
struct KeyCase {
    const char* key;
    std::uint32_t usage;
    std::uint16_t evdev;
    // Written out instead of computed from evdev, so the offset of 8 is tested too.
    std::uint8_t xKeycode;  // what `xev` reports for the key on an evdev X server
};

// Keycodes checked against the evdev keycode file of the X keyboard configuration.
const KeyCase kRepresentative[] = {
    {"A", kb(0x04), 30, 38},
    {"Z", kb(0x1D), 44, 52},
    {"1", kb(0x1E), 2, 10},
    {"0", kb(0x27), 11, 19},
    {"Enter", kb(0x28), 28, 36},
    {"Escape", kb(0x29), 1, 9},
    {"Backspace", kb(0x2A), 14, 22},
    {"Space", kb(0x2C), 57, 65},
    {"Backslash", kb(0x31), 43, 51},
    {"Grave", kb(0x35), 41, 49},
    {"Caps Lock", kb(0x39), 58, 66},
    {"F1", kb(0x3A), 59, 67},
    {"F11", kb(0x44), 87, 95},
    {"F12", kb(0x45), 88, 96},
    {"Print Screen", kb(0x46), 99, 107},
    {"Pause", kb(0x48), 119, 127},
    {"Insert", kb(0x49), 110, 118},
    {"Delete", kb(0x4C), 111, 119},
    {"Page Down", kb(0x4E), 109, 117},
    {"Right", kb(0x4F), 106, 114},
    {"Up", kb(0x52), 103, 111},
    {"Num Lock", kb(0x53), 69, 77},
    {"KP /", kb(0x54), 98, 106},
    {"KP Enter", kb(0x58), 96, 104},
    {"KP 1", kb(0x59), 79, 87},
    {"KP 0", kb(0x62), 82, 90},
    {"KP .", kb(0x63), 83, 91},
    {"ISO <>", kb(0x64), 86, 94},
    {"Menu", kb(0x65), 127, 135},
    {"KP =", kb(0x67), 117, 125},
    {"F13", kb(0x68), 183, 191},
    {"F24", kb(0x73), 194, 202},
    {"Help", kb(0x75), 138, 146},
    {"Mute", kb(0x7F), 113, 121},
    {"Volume Up", kb(0x80), 115, 123},
    {"Volume Down", kb(0x81), 114, 122},
    {"Yen", kb(0x89), 124, 132},
    {"Hangul", kb(0x90), 122, 130},
    {"Left Control", kb(0xE0), 29, 37},
    {"Left Shift", kb(0xE1), 42, 50},
    {"Left Alt", kb(0xE2), 56, 64},
    {"Left Meta", kb(0xE3), 125, 133},
    {"Right Control", kb(0xE4), 97, 105},
    {"Right Shift", kb(0xE5), 54, 62},
    {"Right Alt", kb(0xE6), 100, 108},
    {"Right Meta", kb(0xE7), 126, 134},
    {"Brightness Up", cons(0x6F), 225, 233},
    {"Brightness Down", cons(0x70), 224, 232},
    {"Play", cons(0xB0), 207, 215},
    {"Media Pause", cons(0xB1), 201, 209},
    {"Next Track", cons(0xB5), 163, 171},
    {"Previous Track", cons(0xB6), 165, 173},
    {"Stop Media", cons(0xB7), 166, 174},
    {"Eject", cons(0xB8), 161, 169},
    {"Play/Pause", cons(0xCD), 164, 172},
    {"Calculator", cons(0x192), 140, 148},
    {"Browser Back", cons(0x224), 158, 166},
};

// Follows each row in both directions. For Print Screen, kb(0x46) gives evdev 99 and keycode 107;
// 107 gives 99 again, and both lead back to kb(0x46).
TEST(HidKeycodes, RepresentativeKeysBothWays) {
    for (const KeyCase& c : kRepresentative) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(evdevCodeForHidUsage(c.usage), c.evdev);
        EXPECT_EQ(xKeycodeForHidUsage(c.usage), c.xKeycode);
        EXPECT_EQ(evdevCodeForXKeycode(c.xKeycode), c.evdev);
        EXPECT_EQ(hidUsageForEvdevCode(c.evdev), c.usage);
        EXPECT_EQ(hidUsageForXKeycode(c.xKeycode), c.usage);
    }
}

#ifdef PELLORA_HAVE_EVDEV_CODES
// The numbers in the table are written out; the kernel's names must agree with them.
TEST(HidKeycodes, AgreesWithKernelKeyNames) {
    // clang-format off
    const struct {
        // Aliases are allowed in this list, since only the direction from usage to code is
        // checked.
        std::uint32_t usage;
        int code;
    } cases[] = {
        {kb(0x04), KEY_A},           {kb(0x16), KEY_S},          {kb(0x1E), KEY_1},
        {kb(0x2D), KEY_MINUS},       {kb(0x33), KEY_SEMICOLON},  {kb(0x38), KEY_SLASH},
        {kb(0x46), KEY_SYSRQ},       {kb(0x47), KEY_SCROLLLOCK}, {kb(0x4A), KEY_HOME},
        {kb(0x4D), KEY_END},         {kb(0x50), KEY_LEFT},       {kb(0x51), KEY_DOWN},
        {kb(0x55), KEY_KPASTERISK},  {kb(0x56), KEY_KPMINUS},    {kb(0x57), KEY_KPPLUS},
        {kb(0x5F), KEY_KP7},         {kb(0x61), KEY_KP9},        {kb(0x64), KEY_102ND},
        {kb(0x65), KEY_COMPOSE},     {kb(0x6F), KEY_F20},        {kb(0x70), KEY_F21},
        {kb(0x74), KEY_OPEN},        {kb(0x78), KEY_STOP},       {kb(0x7E), KEY_FIND},
        {kb(0x85), KEY_KPCOMMA},     {kb(0x87), KEY_RO},         {kb(0x8A), KEY_HENKAN},
        {kb(0x94), KEY_ZENKAKUHANKAKU}, {kb(0xB6), KEY_KPLEFTPAREN}, {kb(0xE3), KEY_LEFTMETA},
        {cons(0x79), KEY_KBDILLUMUP}, {cons(0x7C), KEY_KBDILLUMTOGGLE}, {cons(0xB2), KEY_RECORD},
        {cons(0xB3), KEY_FASTFORWARD}, {cons(0xB4), KEY_REWIND}, {cons(0xB1), KEY_PAUSECD},
        {cons(0x183), KEY_CONFIG},   {cons(0x18A), KEY_MAIL},    {cons(0x194), KEY_FILE},
        {cons(0x196), KEY_WWW},      {cons(0x19E), KEY_COFFEE},  {cons(0x221), KEY_SEARCH},
        {cons(0x223), KEY_HOMEPAGE}, {cons(0x225), KEY_FORWARD}, {cons(0x227), KEY_REFRESH},
        {cons(0x22A), KEY_BOOKMARKS}, {cons(0xE2), KEY_MUTE},    {cons(0xE9), KEY_VOLUMEUP},
        {cons(0xEA), KEY_VOLUMEDOWN}, {cons(0x226), KEY_STOP},   {kb(0x32), KEY_BACKSLASH},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(evdevCodeForHidUsage(c.usage), c.code) << std::hex << c.usage;
    }
}
#endif

// Covers what the static_asserts in the implementation do not: that no two entries share an evdev
// code. The reverse index holds one usage per code and a later entry overwrites an earlier one, so
// adding kb(0x32) with code 43 to the main table would make kb(0x31) come back as kb(0x32).
TEST(HidKeycodes, WholeTableRoundTrips) {
    std::set<std::uint32_t> usages;
    std::set<std::uint16_t> codes;
    for (const HidKeyMapping& key : hidKeyTable()) {
        SCOPED_TRACE(testing::Message() << std::hex << "usage 0x" << key.usage);
        const std::uint16_t page = key.usage >> 16;
        EXPECT_TRUE(page == kHidPageKeyboard || page == kHidPageConsumer);
        // insert() returns false in second when the value is already in the set.
        EXPECT_TRUE(usages.insert(key.usage).second) << "usage listed twice";
        EXPECT_TRUE(codes.insert(key.evdevCode).second) << "evdev code listed twice";

        ASSERT_EQ(evdevCodeForHidUsage(key.usage), key.evdevCode);
        ASSERT_EQ(hidUsageForEvdevCode(key.evdevCode), key.usage);
        const auto keycode = xKeycodeForHidUsage(key.usage);
        // Must be an ASSERT, because the next lines dereference keycode.
        ASSERT_TRUE(keycode.has_value());
        EXPECT_EQ(*keycode, key.evdevCode + 8);
        EXPECT_EQ(hidUsageForXKeycode(*keycode), key.usage);
    }
    // Letters, digits, 12 punctuation keys, F1-F24, editing/navigation, keypad, modifiers.
    EXPECT_GE(hidKeyTable().size(), 140u);
}

TEST(HidKeycodes, AliasesReachTheSameKeyButAreNeverProduced) {
    // With an empty alias table the loop would pass without checking anything.
    ASSERT_FALSE(hidKeyAliases().empty());
    for (const HidKeyMapping& alias : hidKeyAliases()) {
        SCOPED_TRACE(testing::Message() << std::hex << "alias 0x" << alias.usage);
        ASSERT_EQ(evdevCodeForHidUsage(alias.usage), alias.evdevCode);
        // The way back must end at a different usage for the same key: cons(0xE2) gives code 113,
        // and 113 gives kb(0x7F), the keyboard-page Mute.
        const auto canonical = hidUsageForEvdevCode(alias.evdevCode);
        ASSERT_TRUE(canonical.has_value()) << "alias of a key missing from the main table";
        EXPECT_NE(*canonical, alias.usage);
        EXPECT_EQ(evdevCodeForHidUsage(*canonical), alias.evdevCode);
    }
    // The two backslash usages and the two volume-up usages each land on one key.
    EXPECT_EQ(xKeycodeForHidUsage(kb(0x32)), xKeycodeForHidUsage(kb(0x31)));
    EXPECT_EQ(xKeycodeForHidUsage(cons(0xE9)), xKeycodeForHidUsage(kb(0x80)));
    // 123 - 8 is evdev 115, which both volume-up usages reach, but the reverse index is built from
    // the main table alone.
    EXPECT_EQ(hidUsageForXKeycode(123), kb(0x80));  // volume up goes out on the keyboard page
}

// Covers gaps inside the valid ranges as well as values beyond them. 0x01070004 equals the usage
// of A in its low 24 bits, so it would be accepted if the lookup masked the page instead of
// comparing all 32 bits.
TEST(HidKeycodes, UnknownValuesGiveNothing) {
    for (std::uint32_t usage : {0u, kb(0x00), kb(0x01), kb(0x03),  // reserved and error usages
                                kb(0x66),                          // Power: never pressed remotely
                                kb(0x9C), kb(0xD8),                // Clear
                                kb(0xE8), kb(0xFF), cons(0x30), cons(0x32),
                                0x12u,                 // Fn as some clients number it
                                hidUsage(0x08, 0x04),  // LED page
                                hidUsage(0x01, 0x82),  // system sleep
                                0x01070004u,           // bits above the page
                                0xFFFFFFFFu}) {
        EXPECT_FALSE(evdevCodeForHidUsage(usage).has_value()) << std::hex << usage;
        EXPECT_FALSE(xKeycodeForHidUsage(usage).has_value()) << std::hex << usage;
    }
    // 116, 142 and 240 lie inside the reverse index but have no usage there. 248 and above must be
    // turned away before the array is indexed.
    for (std::uint32_t code : {0u, 116u /* POWER */, 142u /* SLEEP */, 240u /* UNKNOWN */, 248u,
                               0x1D0u /* FN */, 0xFFFFFFFFu}) {
        EXPECT_FALSE(hidUsageForEvdevCode(code).has_value()) << code;
    }
    // Keycodes up to 8 have to be refused before 8 is subtracted, or 7 would wrap around to a huge
    // unsigned number. 124 passes the range check and becomes evdev 116, which has no usage.
    for (std::uint32_t keycode : {0u, 7u, 8u, 124u /* POWER */, 256u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(hidUsageForXKeycode(keycode).has_value()) << keycode;
    }
}

// Tests both sides of each limit. Code 247 gives 255, the largest value the 8-bit result can hold;
// 248 would give 256 and wrap to 0.
TEST(HidKeycodes, KeycodeOffsetBounds) {
    EXPECT_FALSE(xKeycodeForEvdevCode(0).has_value());
    EXPECT_EQ(xKeycodeForEvdevCode(1), 9);
    EXPECT_EQ(xKeycodeForEvdevCode(247), 255);
    EXPECT_FALSE(xKeycodeForEvdevCode(248).has_value());
    EXPECT_FALSE(evdevCodeForXKeycode(8).has_value());
    EXPECT_EQ(evdevCodeForXKeycode(9), 1);
    EXPECT_EQ(evdevCodeForXKeycode(255), 247);
    EXPECT_FALSE(evdevCodeForXKeycode(256).has_value());
}

// Collects the modifiers found in the main table and compares whole sets, so a missing key and an
// extra one both fail. Caps Lock, kb(0x39), is expected here, while Num Lock and Scroll Lock are
// not.
TEST(HidKeycodes, ModifierKeys) {
    std::set<std::uint32_t> modifiers;
    for (const HidKeyMapping& key : hidKeyTable()) {
        if (isModifierEvdevCode(key.evdevCode)) modifiers.insert(key.usage);
    }
    const std::set<std::uint32_t> expected = {kb(0x39), kb(0xE0), kb(0xE1), kb(0xE2), kb(0xE3),
                                              kb(0xE4), kb(0xE5), kb(0xE6), kb(0xE7)};
    EXPECT_EQ(modifiers, expected);
}

}  // namespace
}  // namespace pellora

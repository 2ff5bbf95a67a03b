/*
 * Pins down the naming and HID rules with tables of key events and their expected results. The
 * scan codes are X keycodes, so each is 8 above the evdev code the implementation compares. The
 * cases concentrate on the borders between the naming steps: keypad against navigation keys, left
 * against right, label against text, and the edges of the printable range.
 */
#include "features/session/key_naming.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// X keycodes (evdev code + 8) of a US keyboard.
constexpr std::uint32_t kXa = 38, kXc = 54, kXLeftCtrl = 37, kXRightCtrl = 105, kXRightShift = 62,
                        kXLeftAlt = 64, kXRightAlt = 108, kXLeftSuper = 133, kXRightSuper = 134,
                        kXUp = 111, kXKp5 = 84, kXF5 = 71;

// Rows pair a complete event with one expected name. Where the text disagrees with the key, as in
// the Ctrl+C row, the expected name shows which of the two must win; the Key_unknown rows leave
// the text as the only source.
TEST(KeyNaming, NamesFollowTheLogicalKeyAndTheModifierSide) {
    struct Case {
        int qtKey;
        Qt::KeyboardModifiers mods;
        std::uint32_t scanCode;
        const char16_t* text;
        const char* name;
    };
    // The Key_Up rows with and without the keypad modifier must agree, since only keys with a
    // keypad name of their own are treated differently. The Key_Meta row relies on the scan code
    // alone: 134 - 8 = 126 is the right-hand key.
    const Case cases[] = {
        {Qt::Key_A, {}, kXa, u"a", "a"},
        {Qt::Key_A, Qt::ShiftModifier, kXa, u"A", "a"},
        {Qt::Key_C, Qt::ControlModifier, kXc, u"\x03", "c"},  // Ctrl+C: a control character
        {Qt::Key_Space, {}, 65, u" ", "space"},
        {Qt::Key_Return, {}, 36, u"\r", "enter"},
        {Qt::Key_Enter, Qt::KeypadModifier, 104, u"\r", "numpadenter"},
        {Qt::Key_5, Qt::KeypadModifier, kXKp5, u"5", "numpad5"},
        {Qt::Key_Plus, Qt::KeypadModifier, 86, u"+", "numpadadd"},
        {Qt::Key_Up, Qt::KeypadModifier, 80, u"", "arrowup"},  // keypad 8, Num Lock off
        {Qt::Key_Up, {}, kXUp, u"", "arrowup"},
        {Qt::Key_Backtab, Qt::ShiftModifier, 23, u"", "tab"},
        {Qt::Key_F5, {}, kXF5, u"", "f5"},
        {Qt::Key_Print, {}, 107, u"", "printscreen"},
        {Qt::Key_Menu, {}, 135, u"", "contextmenu"},
        {Qt::Key_VolumeUp, {}, 123, u"", "audiovolumeup"},
        {Qt::Key_PageDown, {}, 117, u"", "pagedown"},
        {Qt::Key_Control, {}, kXLeftCtrl, u"", "controlleft"},
        {Qt::Key_Control, {}, kXRightCtrl, u"", "controlright"},
        {Qt::Key_Shift, {}, kXRightShift, u"", "shiftright"},
        {Qt::Key_Alt, {}, kXLeftAlt, u"", "altleft"},
        {Qt::Key_Alt, {}, kXRightAlt, u"", "altright"},
        {Qt::Key_AltGr, {}, kXRightAlt, u"", "altright"},
        {Qt::Key_Super_L, {}, kXLeftSuper, u"", "metaleft"},
        {Qt::Key_Meta, {}, kXRightSuper, u"", "metaright"},
        {Qt::Key_Control, {}, 0, u"", "controlleft"},  // no scan code: the left one
        {Qt::Key_Exclam, Qt::ShiftModifier, 10, u"!", "!"},
        {Qt::Key_Adiaeresis, {}, 48, u"ä", "ä"},
        {0x0424, {}, kXa, u"ф", "ф"},  // Cyrillic EF on a Russian layout
        {Qt::Key_unknown, {}, 0, u"é", "é"},
        {Qt::Key_unknown, {}, 0, u"", "unknown"},
        {Qt::Key_unknown, {}, 0, u"\x1b", "unknown"},
    };
    for (const Case& c : cases) {
        // fromUtf16() without a length reads up to the terminating zero, so a row with u"" yields
        // an empty string.
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(c.name);
        // The function returns a std::string, so this compares contents and not pointers.
        EXPECT_EQ(normalizeKeyName(c.qtKey, c.mods, c.scanCode, text), c.name);
    }
}

// The rejected values sample each excluded range: 0x03 below 32, 0x7F and 0x85 within 127..159,
// and 0xF704 in the private use area.
TEST(KeyNaming, PrintableCharIsOneVisibleCodePoint) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600, two UTF-16 units
    EXPECT_EQ(printableChar(QStringLiteral("a")), QStringLiteral("a"));
    EXPECT_EQ(printableChar(QStringLiteral(" ")), QStringLiteral(" "));
    EXPECT_EQ(printableChar(emoji), emoji);
    EXPECT_FALSE(printableChar(QString()));
    EXPECT_FALSE(printableChar(QStringLiteral("ab")));
    EXPECT_FALSE(printableChar(QString(QChar(0x03))));
    EXPECT_FALSE(printableChar(QString(QChar(0x7F))));
    EXPECT_FALSE(printableChar(QString(QChar(0x85))));
    EXPECT_FALSE(printableChar(QString(QChar(0xF704))));  // private use: a function key glyph
    EXPECT_FALSE(printableChar(QString(QChar(0xD83D))));  // lone surrogate
}

// The first and last members of the letter and digit runs are checked, which would expose an
// offset error: 'Z' is 0x70004 + 25 = 0x7001D. "é" is a single UTF-16 unit but lies outside the
// runs, so it gives 0.
TEST(KeyNaming, HidForCharCoversLettersDigitsAndSpace) {
    const std::pair<const char*, int> cases[] = {
        {"a", 0x70004}, {"Z", 0x7001D}, {"1", 0x7001E}, {"9", 0x70026}, {"0", 0x70027},
        {" ", 0x7002C}, {"!", 0},       {"ab", 0},      {"", 0},        {"é", 0},
    };
    for (const auto& [text, usage] : cases)
        EXPECT_EQ(hidForChar(QString::fromUtf8(text)), usage) << text;
}

TEST(KeyNaming, ScanCodesGiveKeyboardAndConsumerUsages) {
    EXPECT_EQ(hidUsageForScanCode(kXa), 0x70004);
    EXPECT_EQ(hidUsageForScanCode(kXRightCtrl), 0x700E4);
    EXPECT_EQ(hidUsageForScanCode(kXF5), 0x7003E);
    // 172 - 8 = 164 is the evdev code; the result's upper half, 0x0C, is the page that lets it
    // through.
    EXPECT_EQ(hidUsageForScanCode(172), 0xC00CD);  // KEY_PLAYPAUSE on the consumer page
    EXPECT_EQ(hidUsageForScanCode(0), 0);
    EXPECT_EQ(hidUsageForScanCode(3), 0);       // below the X keycode range
    EXPECT_EQ(hidUsageForScanCode(0xFFFF), 0);  // no such key
}

TEST(KeyNaming, ModifierNames) {
    for (const char* name :
         {"controlleft", "shiftright", "altright", "altgraph", "metaleft", "capslock", "fn"})
        EXPECT_TRUE(isModifierName(name)) << name;
    // "f1" and "c" guard against matching on too short a prefix, and "numlock" shows that being a
    // lock key is not enough.
    for (const char* name : {"a", "enter", "numlock", "f1", "unknown", "c"})
        EXPECT_FALSE(isModifierName(name)) << name;
}

}  // namespace
}  // namespace pellora

/*
 * Turns what Qt reports about a key into a wire name or a HID usage. normalizeKeyName() asks
 * labelFor() first, which tries the space bar, the keypad, the sided modifiers, the function keys,
 * the table of special keys and finally the character range, so an earlier step wins over a later
 * one. When no label is found, the event's text decides, filtered by printableChar(). The HID
 * functions are separate from naming: one works from a character, the other from the physical key.
 * Nothing here keeps state between calls.
 */
#include "features/session/key_naming.h"

#include <QList>
#include <array>
#include <utility>

#include "protocol/hid_keycodes.h"

namespace pellora {
namespace {

// evdev codes of the right-hand modifiers (linux/input-event-codes.h).
constexpr std::uint32_t kRightShift = 54;
constexpr std::uint32_t kRightCtrl = 97;
constexpr std::uint32_t kRightAlt = 100;
constexpr std::uint32_t kRightMeta = 126;

// Compares evdev codes, so the X keycode is converted first: 105 becomes 97 and matches
// kRightCtrl. A scan code that has no evdev code gives false, which makes the callers choose the
// left-hand name.
bool isRightHand(std::uint32_t nativeScanCode, std::uint32_t rightEvdevCode) {
    const auto evdev = evdevCodeForXKeycode(nativeScanCode);
    return evdev && *evdev == rightEvdevCode;
}

// Labels of the keys that are not characters, already in the wire form (lower case, no
// blanks). The names are those the hosts look up.
// clang-format off
constexpr std::pair<int, const char*> kSpecialKeys[] = {
    {Qt::Key_Escape, "escape"}, {Qt::Key_Tab, "tab"}, {Qt::Key_Backtab, "tab"},
    {Qt::Key_Backspace, "backspace"}, {Qt::Key_Return, "enter"}, {Qt::Key_Enter, "numpadenter"},
    {Qt::Key_Insert, "insert"}, {Qt::Key_Delete, "delete"}, {Qt::Key_Pause, "pause"},
    {Qt::Key_Print, "printscreen"}, {Qt::Key_SysReq, "printscreen"}, {Qt::Key_Clear, "clear"},
    {Qt::Key_Home, "home"}, {Qt::Key_End, "end"}, {Qt::Key_Left, "arrowleft"},
    {Qt::Key_Up, "arrowup"}, {Qt::Key_Right, "arrowright"}, {Qt::Key_Down, "arrowdown"},
    {Qt::Key_PageUp, "pageup"}, {Qt::Key_PageDown, "pagedown"},
    {Qt::Key_CapsLock, "capslock"}, {Qt::Key_NumLock, "numlock"},
    {Qt::Key_ScrollLock, "scrolllock"}, {Qt::Key_Menu, "contextmenu"}, {Qt::Key_Help, "help"},
    {Qt::Key_VolumeDown, "audiovolumedown"}, {Qt::Key_VolumeMute, "audiovolumemute"},
    {Qt::Key_VolumeUp, "audiovolumeup"}, {Qt::Key_MediaPlay, "mediaplay"},
    {Qt::Key_MediaPause, "mediapause"}, {Qt::Key_MediaTogglePlayPause, "mediaplaypause"},
    {Qt::Key_MediaStop, "mediastop"}, {Qt::Key_MediaPrevious, "mediatrackprevious"},
    {Qt::Key_MediaNext, "mediatracknext"}, {Qt::Key_MediaRecord, "mediarecord"},
    {Qt::Key_AudioRewind, "mediarewind"}, {Qt::Key_AudioForward, "mediafastforward"},
    {Qt::Key_Eject, "eject"}, {Qt::Key_MonBrightnessUp, "brightnessup"},
    {Qt::Key_MonBrightnessDown, "brightnessdown"},
};
// clang-format on

// The numeric keypad's keys while Num Lock is on (with it off Qt reports the navigation
// keys, which keep their own names).
std::optional<std::string> keypadName(int qtKey) {
    // Qt numbers the digit keys consecutively, so Key_5 is offset 5 from Key_0 and gives
    // "numpad5".
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return "numpad" + std::string(1, static_cast<char>('0' + (qtKey - Qt::Key_0)));
    switch (qtKey) {
        case Qt::Key_Period:
        // Keypads that print a comma as decimal separator share one name with those that print a
        // period.
        case Qt::Key_Comma:
            return "numpaddecimal";
        case Qt::Key_Asterisk:
            return "numpadmultiply";
        case Qt::Key_Plus:
            return "numpadadd";
        case Qt::Key_Minus:
            return "numpadsubtract";
        case Qt::Key_Slash:
            return "numpaddivide";
        case Qt::Key_Equal:
            return "numpadequal";
        case Qt::Key_Enter:
            return "numpadenter";
        default:
            // Nothing here is not a failure: labelFor() goes on with its later steps, so keypad 8
            // with Num Lock off, reported as Key_Up, still becomes "arrowup".
            return std::nullopt;
    }
}

std::optional<std::string> labelFor(int qtKey, Qt::KeyboardModifiers modifiers,
                                    std::uint32_t scanCode) {
    // Space has to be caught here, because the character range further down starts above 0x20 and
    // the text fallback would yield a literal blank as the name.
    if (qtKey == Qt::Key_Space) return "space";
    if (modifiers.testFlag(Qt::KeypadModifier))
        if (auto name = keypadName(qtKey)) return name;
    switch (qtKey) {
        case Qt::Key_Shift:
            return isRightHand(scanCode, kRightShift) ? "shiftright" : "shiftleft";
        case Qt::Key_Control:
            return isRightHand(scanCode, kRightCtrl) ? "controlright" : "controlleft";
        case Qt::Key_Alt:
            return isRightHand(scanCode, kRightAlt) ? "altright" : "altleft";
        case Qt::Key_AltGr:
            return "altright";
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            // Key_Super_R is right-handed whatever the scan code says; the other two depend on it.
            return (qtKey == Qt::Key_Super_R || isRightHand(scanCode, kRightMeta)) ? "metaright"
                                                                                   : "metaleft";
        default:
            break;
    }
    // Qt's function key codes are consecutive, so Key_F5 is offset 4 and, counted from 1, gives
    // "f5". Higher function keys match no later step either and end up with the text or "unknown".
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return "f" + std::to_string(qtKey - Qt::Key_F1 + 1);
    for (const auto& [key, name] : kSpecialKeys)
        if (key == qtKey) return std::string(name);
    // Below Qt's range of special keys a Qt::Key is the (upper-case) code point of the
    // character the key produces in the current layout.
    if (qtKey > 0x20 && qtKey < 0x01000000) {
        const char32_t cp = static_cast<char32_t>(qtKey);
        const QString label = QString::fromUcs4(&cp, 1);
        if (printableChar(label)) return label.toLower().remove(u' ').toStdString();
    }
    // Reached by keys such as Key_unknown, for which normalizeKeyName() then looks at the event's
    // text.
    return std::nullopt;
}

}  // namespace

std::optional<QString> printableChar(const QString& s) {
    if (s.isEmpty()) return std::nullopt;
    // Counting code points instead of UTF-16 units lets an emoji stored as a surrogate pair pass
    // as one character, while "ab" is refused.
    const QList<uint> codePoints = s.toUcs4();
    if (codePoints.size() != 1) return std::nullopt;
    const uint cp = codePoints.front();
    if (cp <= 31 || (cp >= 127 && cp <= 159) || (cp >= 0xE000 && cp <= 0xF8FF)) return std::nullopt;
    // A lone surrogate converts to U+FFFD; it is not a character that was typed.
    if (s.size() == 1 && s.front().isSurrogate()) return std::nullopt;
    return s;
}

int hidForChar(const QString& s) {
    // One UTF-16 unit is required, so a surrogate pair gives 0 even though printableChar() accepts
    // it.
    if (s.size() != 1) return 0;
    const char16_t c = s.front().toLower().unicode();
    // Usages run in alphabetical order from 'a': 'c' is offset 2 and gives 0x70006.
    if (c >= u'a' && c <= u'z') return 0x70004 + (c - u'a');
    if (c >= u'1' && c <= u'9') return 0x7001E + (c - u'1');
    // Zero follows nine in the usage table, so it cannot share the arithmetic of the other digits.
    if (c == u'0') return 0x70027;
    if (c == u' ') return 0x7002C;
    return 0;
}

int hidUsageForScanCode(std::uint32_t nativeScanCode) {
    const auto usage = hidUsageForXKeycode(nativeScanCode);
    if (!usage) return 0;
    // The upper 16 bits hold the usage page and the lower 16 the key: 0x700E4 is page 0x07, key
    // 0xE4.
    const std::uint32_t page = *usage >> 16;
    if (page != kHidPageKeyboard && page != kHidPageConsumer) return 0;
    return static_cast<int>(*usage);
}

std::string normalizeKeyName(int qtKey, Qt::KeyboardModifiers modifiers,
                             std::uint32_t nativeScanCode, const QString& text) {
    // The key's label takes precedence over the text, so Ctrl+C is named "c" although its text is
    // the control character U+0003.
    if (auto label = labelFor(qtKey, modifiers, nativeScanCode); label && !label->empty())
        return *label;
    if (auto ch = printableChar(text)) {
        std::string fromText = ch->toLower().toStdString();
        if (!fromText.empty()) return fromText;
    }
    return "unknown";
}

// Matching by prefix covers both sides of a modifier as well as names such as "altgraph". The
// comparison is case-sensitive and expects the lower-case form that normalizeKeyName() returns.
bool isModifierName(const std::string& name) {
    const std::string_view n = name;
    return n.starts_with("control") || n.starts_with("shift") || n.starts_with("alt") ||
           n.starts_with("meta") || n == "capslock" || n == "fn";
}

}  // namespace pellora

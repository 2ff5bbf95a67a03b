#include "protocol/key_names.h"

#include <algorithm>
#include <array>

namespace pellora {
namespace {

// Keysym values of X11/keysymdef.h and X11/XF86keysym.h, written out so this library needs
// no X headers.
// clang-format off
namespace xk {
constexpr std::uint32_t BackSpace = 0xFF08, Tab = 0xFF09, Clear = 0xFF0B, Return = 0xFF0D;
constexpr std::uint32_t Pause = 0xFF13, Scroll_Lock = 0xFF14, Escape = 0xFF1B;
constexpr std::uint32_t Home = 0xFF50, Left = 0xFF51, Up = 0xFF52, Right = 0xFF53,
                        Down = 0xFF54, Page_Up = 0xFF55, Page_Down = 0xFF56, End = 0xFF57;
constexpr std::uint32_t Print = 0xFF61, Insert = 0xFF63, Menu = 0xFF67, Help = 0xFF6A;
constexpr std::uint32_t Num_Lock = 0xFF7F, KP_Enter = 0xFF8D;
constexpr std::uint32_t KP_Multiply = 0xFFAA, KP_Add = 0xFFAB, KP_Subtract = 0xFFAD,
                        KP_Decimal = 0xFFAE, KP_Divide = 0xFFAF, KP_0 = 0xFFB0,
                        KP_Equal = 0xFFBD;
constexpr std::uint32_t F1 = 0xFFBE;  // F1..F35 are consecutive
constexpr std::uint32_t Shift_L = 0xFFE1, Shift_R = 0xFFE2, Control_L = 0xFFE3,
                        Control_R = 0xFFE4, Caps_Lock = 0xFFE5, Alt_L = 0xFFE9,
                        Alt_R = 0xFFEA, Super_L = 0xFFEB, Super_R = 0xFFEC;
constexpr std::uint32_t ISO_Level3_Shift = 0xFE03, Delete = 0xFFFF;
constexpr std::uint32_t XF86MonBrightnessUp = 0x1008FF02, XF86MonBrightnessDown = 0x1008FF03;
constexpr std::uint32_t XF86AudioLowerVolume = 0x1008FF11, XF86AudioMute = 0x1008FF12,
                        XF86AudioRaiseVolume = 0x1008FF13, XF86AudioPlay = 0x1008FF14,
                        XF86AudioStop = 0x1008FF15, XF86AudioPrev = 0x1008FF16,
                        XF86AudioNext = 0x1008FF17, XF86AudioRecord = 0x1008FF1C,
                        XF86Eject = 0x1008FF2C, XF86AudioPause = 0x1008FF31,
                        XF86AudioRewind = 0x1008FF3E, XF86AudioForward = 0x1008FF97;
}  // namespace xk
// clang-format on

constexpr std::uint32_t fKey(int n) {
    return xk::F1 + static_cast<std::uint32_t>(n - 1);
}
constexpr std::uint32_t kpDigit(int n) {
    return xk::KP_0 + static_cast<std::uint32_t>(n);
}

// Every name gets the key a PC keyboard has for it: "help" and "insert", "printscreen" and
// "f13", "numlock" and "clear" are different keys here, and the generic modifier names
// ("shift", "ctrl", "alt", "meta") mean the left-hand key.
// clang-format off
constexpr KeyNameMapping kUnsorted[] = {
    {"enter", xk::Return}, {"return", xk::Return},
    {"tab", xk::Tab},
    {"space", ' '},
    {"backspace", xk::BackSpace},
    {"escape", xk::Escape}, {"esc", xk::Escape},
    {"delete", xk::Delete},
    {"insert", xk::Insert}, {"help", xk::Help},
    {"arrowleft", xk::Left}, {"left", xk::Left},
    {"arrowright", xk::Right}, {"right", xk::Right},
    {"arrowdown", xk::Down}, {"down", xk::Down},
    {"arrowup", xk::Up}, {"up", xk::Up},
    {"home", xk::Home}, {"end", xk::End},
    {"pageup", xk::Page_Up}, {"pagedown", xk::Page_Down},
    {"capslock", xk::Caps_Lock},
    {"shift", xk::Shift_L}, {"shiftleft", xk::Shift_L}, {"shiftright", xk::Shift_R},
    {"control", xk::Control_L}, {"ctrl", xk::Control_L}, {"controlleft", xk::Control_L},
    {"controlright", xk::Control_R},
    {"alt", xk::Alt_L}, {"option", xk::Alt_L}, {"altleft", xk::Alt_L},
    {"altright", xk::Alt_R}, {"altgraph", xk::ISO_Level3_Shift},
    {"meta", xk::Super_L}, {"command", xk::Super_L}, {"super", xk::Super_L},
    {"win", xk::Super_L}, {"metaleft", xk::Super_L}, {"metaright", xk::Super_R},
    {"contextmenu", xk::Menu},
    {"printscreen", xk::Print}, {"scrolllock", xk::Scroll_Lock}, {"pause", xk::Pause},
    {"numlock", xk::Num_Lock}, {"clear", xk::Clear},
    {"audiovolumemute", xk::XF86AudioMute},
    {"audiovolumeup", xk::XF86AudioRaiseVolume},
    {"audiovolumedown", xk::XF86AudioLowerVolume},
    {"mediaplaypause", xk::XF86AudioPlay}, {"mediaplay", xk::XF86AudioPlay},
    {"mediapause", xk::XF86AudioPause}, {"mediastop", xk::XF86AudioStop},
    {"mediatracknext", xk::XF86AudioNext}, {"mediatrackprevious", xk::XF86AudioPrev},
    {"mediarecord", xk::XF86AudioRecord}, {"mediarewind", xk::XF86AudioRewind},
    {"mediafastforward", xk::XF86AudioForward}, {"eject", xk::XF86Eject},
    {"brightnessup", xk::XF86MonBrightnessUp}, {"brightnessdown", xk::XF86MonBrightnessDown},
    {"f1", fKey(1)}, {"f2", fKey(2)}, {"f3", fKey(3)}, {"f4", fKey(4)}, {"f5", fKey(5)},
    {"f6", fKey(6)}, {"f7", fKey(7)}, {"f8", fKey(8)}, {"f9", fKey(9)}, {"f10", fKey(10)},
    {"f11", fKey(11)}, {"f12", fKey(12)}, {"f13", fKey(13)}, {"f14", fKey(14)},
    {"f15", fKey(15)}, {"f16", fKey(16)}, {"f17", fKey(17)}, {"f18", fKey(18)},
    {"f19", fKey(19)}, {"f20", fKey(20)}, {"f21", fKey(21)}, {"f22", fKey(22)},
    {"f23", fKey(23)}, {"f24", fKey(24)},
    {"numpad0", kpDigit(0)}, {"numpad1", kpDigit(1)}, {"numpad2", kpDigit(2)},
    {"numpad3", kpDigit(3)}, {"numpad4", kpDigit(4)}, {"numpad5", kpDigit(5)},
    {"numpad6", kpDigit(6)}, {"numpad7", kpDigit(7)}, {"numpad8", kpDigit(8)},
    {"numpad9", kpDigit(9)},
    {"numpaddecimal", xk::KP_Decimal}, {"numpadmultiply", xk::KP_Multiply},
    {"numpadadd", xk::KP_Add}, {"numpaddivide", xk::KP_Divide},
    {"numpadenter", xk::KP_Enter}, {"numpadsubtract", xk::KP_Subtract},
    {"numpadequal", xk::KP_Equal},
    // One-character names: the Latin-1 keysyms equal the character codes.
    {"a", 'a'}, {"b", 'b'}, {"c", 'c'}, {"d", 'd'}, {"e", 'e'}, {"f", 'f'}, {"g", 'g'},
    {"h", 'h'}, {"i", 'i'}, {"j", 'j'}, {"k", 'k'}, {"l", 'l'}, {"m", 'm'}, {"n", 'n'},
    {"o", 'o'}, {"p", 'p'}, {"q", 'q'}, {"r", 'r'}, {"s", 's'}, {"t", 't'}, {"u", 'u'},
    {"v", 'v'}, {"w", 'w'}, {"x", 'x'}, {"y", 'y'}, {"z", 'z'},
    {"0", '0'}, {"1", '1'}, {"2", '2'}, {"3", '3'}, {"4", '4'}, {"5", '5'}, {"6", '6'},
    {"7", '7'}, {"8", '8'}, {"9", '9'},
    {"-", '-'}, {"=", '='}, {"[", '['}, {"]", ']'}, {"\\", '\\'}, {";", ';'}, {"'", '\''},
    {"`", '`'}, {",", ','}, {".", '.'}, {"/", '/'},
};
// clang-format on

constexpr auto kNames = [] {
    std::array<KeyNameMapping, std::size(kUnsorted)> table{};
    std::copy(std::begin(kUnsorted), std::end(kUnsorted), table.begin());
    std::sort(table.begin(), table.end(),
              [](const KeyNameMapping& a, const KeyNameMapping& b) { return a.name < b.name; });
    return table;
}();

constexpr bool namesAreUnique() {
    for (std::size_t i = 1; i < kNames.size(); ++i) {
        if (kNames[i - 1].name == kNames[i].name) return false;
    }
    return true;
}
static_assert(namesAreUnique(), "a key name is listed twice");

}  // namespace

std::string canonicalKeyName(std::string_view name) {
    if (name == " ") return " ";
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == ' ') continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

std::optional<std::uint32_t> keysymForKeyName(std::string_view name) {
    if (name == " ") return ' ';
    const std::string key = canonicalKeyName(name);
    const auto it = std::lower_bound(
        kNames.begin(), kNames.end(), key,
        [](const KeyNameMapping& entry, const std::string& value) { return entry.name < value; });
    if (it == kNames.end() || it->name != key) return std::nullopt;
    return it->keysym;
}

std::span<const KeyNameMapping> keyNameTable() {
    return kNames;
}

}  // namespace pellora

#include "protocol/key_names.h"

#include <gtest/gtest.h>

#include <string>

namespace pellora {
namespace {

TEST(KeyNames, KnownNames) {
    // clang-format off
    const struct {
        const char* name;
        std::uint32_t keysym;
    } cases[] = {
        {"Page Down", 0xFF56},       {"pagedown", 0xFF56},       {"PAGE DOWN", 0xFF56},
        {" ", 0x20},                 {"space", 0x20},            {"Space", 0x20},
        {"Enter", 0xFF0D},           {"return", 0xFF0D},         {"Numpad Enter", 0xFF8D},
        {"Arrow Left", 0xFF51},      {"left", 0xFF51},           {"ArrowUp", 0xFF52},
        {"Escape", 0xFF1B},          {"esc", 0xFF1B},            {"Backspace", 0xFF08},
        {"Delete", 0xFFFF},          {"Insert", 0xFF63},         {"Help", 0xFF6A},
        {"PrintScreen", 0xFF61},     {"f13", 0xFFCA},            {"Scroll Lock", 0xFF14},
        {"Pause", 0xFF13},           {"NumLock", 0xFF7F},        {"Caps Lock", 0xFFE5},
        {"Context Menu", 0xFF67},    {"F1", 0xFFBE},             {"F12", 0xFFC9},
        {"F24", 0xFFD5},             {"Shift", 0xFFE1},          {"Shift Right", 0xFFE2},
        {"Control Left", 0xFFE3},    {"ctrl", 0xFFE3},           {"Control Right", 0xFFE4},
        {"Alt", 0xFFE9},             {"option", 0xFFE9},         {"Alt Right", 0xFFEA},
        {"AltGraph", 0xFE03},        {"Meta", 0xFFEB},           {"win", 0xFFEB},
        {"Command", 0xFFEB},         {"Super", 0xFFEB},          {"Meta Right", 0xFFEC},
        {"Numpad 0", 0xFFB0},        {"numpad9", 0xFFB9},        {"Numpad Decimal", 0xFFAE},
        {"Numpad Multiply", 0xFFAA}, {"Numpad Add", 0xFFAB},     {"Numpad Subtract", 0xFFAD},
        {"Numpad Divide", 0xFFAF},   {"Numpad Equal", 0xFFBD},
        {"Audio Volume Mute", 0x1008FF12}, {"Audio Volume Up", 0x1008FF13},
        {"Audio Volume Down", 0x1008FF11}, {"Media Play Pause", 0x1008FF14},
        {"Media Pause", 0x1008FF31}, {"Media Track Next", 0x1008FF17},
        {"Brightness Up", 0x1008FF02}, {"Brightness Down", 0x1008FF03},
        {"a", 'a'},                  {"A", 'a'},                 {"z", 'z'},
        {"0", '0'},                  {"9", '9'},                 {"-", '-'},
        {"=", '='},                  {"[", '['},                 {"]", ']'},
        {"\\", '\\'},                {";", ';'},                 {"'", '\''},
        {"`", '`'},                  {",", ','},                 {".", '.'},
        {"/", '/'},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(keysymForKeyName(c.name), c.keysym) << '"' << c.name << '"';
    }
}

TEST(KeyNames, UnknownNames) {
    for (const char* name : {"", "  ", "!", "A!", "@", "fn", "Fn", "f25", "f0", "numpad", "unknown",
                             "arrow", "\xC3\xA9" /* é */, "Ä", "power", "\t", "enter\n"}) {
        EXPECT_FALSE(keysymForKeyName(name).has_value()) << '"' << name << '"';
    }
    const std::string withNul("a\0", 2);
    EXPECT_FALSE(keysymForKeyName(withNul).has_value());
}

TEST(KeyNames, EveryTableNameIsFoundInAnyCaseAndSpacing) {
    ASSERT_FALSE(keyNameTable().empty());
    for (const KeyNameMapping& entry : keyNameTable()) {
        const std::string name(entry.name);
        EXPECT_EQ(canonicalKeyName(name), name) << "table names are stored canonical";
        EXPECT_EQ(keysymForKeyName(name), entry.keysym) << name;

        std::string shouted;
        for (char c : name) {
            shouted.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
            shouted.push_back(' ');
        }
        EXPECT_EQ(keysymForKeyName(shouted), entry.keysym) << shouted;
    }
}

TEST(KeyNames, CanonicalForm) {
    EXPECT_EQ(canonicalKeyName(" "), " ");
    EXPECT_EQ(canonicalKeyName("  "), "");
    EXPECT_EQ(canonicalKeyName("Arrow Left"), "arrowleft");
    EXPECT_EQ(canonicalKeyName("\tTab"), "\ttab");        // only U+0020 is removed
    EXPECT_EQ(canonicalKeyName("\xC3\x84"), "\xC3\x84");  // non-ASCII bytes untouched
}

}  // namespace
}  // namespace pellora

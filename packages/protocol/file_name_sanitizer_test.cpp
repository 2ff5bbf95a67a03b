#include "protocol/file_name_sanitizer.h"

#include <gtest/gtest.h>

#include <string>

namespace pellora {
namespace {

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

struct Case {
    std::string name;
    std::string expected;
};

void expectSanitized(const Case& c) {
    const std::string result = sanitizeReceivedFileName(c.name);
    EXPECT_EQ(result, c.expected) << "name: " << c.name;
    // Sanitizing is applied again when the target is chosen; that must not change the name.
    EXPECT_EQ(sanitizeReceivedFileName(result), result) << "name: " << c.name;
}

TEST(FileNameSanitizer, FolderPartsAreDropped) {
    const Case cases[] = {
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\report.pdf", "report.pdf"},
        {"/absolute/path/notes.txt", "notes.txt"},
        {"..\\..\\Windows/System32\\evil.dll", "evil.dll"},
        {"\\\\server\\share\\a.txt", "a.txt"},
        {"dir/", "file.bin"},
        {"dir\\", "file.bin"},
        {"a/..", "file.bin"},
        {"/", "file.bin"},
        {"plain.txt", "plain.txt"},
    };
    for (const Case& c : cases) expectSanitized(c);
}

TEST(FileNameSanitizer, ForbiddenAndControlCharactersBecomeUnderscores) {
    const Case cases[] = {
        {"a<b>c:d|e?f*g.txt", "a_b_c_d_e_f_g.txt"},
        {"say \"hi\".txt", "say _hi_.txt"},
        {"tab\there.txt", "tab_here.txt"},
        {"new\nline\r.txt", "new_line_.txt"},
        {std::string("nul\0byte", 8), "nul_byte"},
        {"esc\x1b[31m.txt", "esc_[31m.txt"},
        {"del\x7f.txt", "del_.txt"},
        {"c1\xc2\x85\xc2\x9b.txt", "c1__.txt"},  // U+0085, U+009B
        {"\t.txt", "_.txt"},                     // a control character is replaced before trimming
        {"ok-name_(1) [x] {y} #z.txt", "ok-name_(1) [x] {y} #z.txt"},
    };
    for (const Case& c : cases) expectSanitized(c);
}

// Each bidirectional formatting character is dropped wherever it stands, also when dropping it
// leaves a name to trim or a reserved device name.
TEST(FileNameSanitizer, BidirectionalControlsAreRemoved) {
    const Case cases[] = {
        // U+202E right-to-left override
        {"invoice\xe2\x80\xae"
         "fdp.exe",
         "invoicefdp.exe"},
        // U+202A..U+202E
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae"
         "x.txt",
         "x.txt"},
        // U+2066..U+2069
        {"a\xe2\x81\xa6"
         "b\xe2\x81\xa7"
         "c\xe2\x81\xa8"
         "d\xe2\x81\xa9.txt",
         "abcd.txt"},
        // U+200E, U+200F, U+061C
        {"\xe2\x80\x8e"
         "left\xe2\x80\x8f"
         "right\xd8\x9c.txt",
         "leftright.txt"},
        {"\xe2\x80\xae", "file.bin"},
        {"\xe2\x80\xae .hidden", "hidden"},
        {"C\xe2\x80\x8fON.txt", "_CON.txt"},
        // Arabic letters and the neighbours of the removed ranges stay.
        {"\xd8\xa7\xd9\x84\xd9\x81\xe2\x80\x8d\xe2\x81\xa0.pdf",
         "\xd8\xa7\xd9\x84\xd9\x81\xe2\x80\x8d\xe2\x81\xa0.pdf"},
    };
    for (const Case& c : cases) expectSanitized(c);
}

TEST(FileNameSanitizer, LeadingAndTrailingDotsAndSpaces) {
    const Case cases[] = {
        {"", "file.bin"},
        {".", "file.bin"},
        {"..", "file.bin"},
        {".....", "file.bin"},
        {"     ", "file.bin"},
        {" . . ", "file.bin"},
        {"\xc2\xa0\xe3\x80\x80\xef\xbb\xbf", "file.bin"},  // NBSP, ideographic space, BOM
        {".bashrc", "bashrc"},
        {"report.", "report"},
        {"  .hidden name . ", "hidden name"},
        {"\xe2\x80\x83report.pdf\xe2\x80\xa8", "report.pdf"},  // em space, line separator
        {"a . b", "a . b"},
    };
    for (const Case& c : cases) expectSanitized(c);
}

TEST(FileNameSanitizer, ReservedDeviceNames) {
    const Case cases[] = {
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"Lpt1.log", "_Lpt1.log"},
        {"nul.tar.gz", "_nul.tar.gz"},
        {"aux", "_aux"},
        {"PRN.", "_PRN"},
        {" com9 .txt", "com9 .txt"},  // the part before the dot is "com9 "
        {"..\\..\\LPT9", "_LPT9"},
        {".con", "_con"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"COM10", "COM10"},
        {"COM0", "COM0"},
        {"LPT", "LPT"},
        {"xcon", "xcon"},
        {"co.n", "co.n"},
        {"COM\xc2\xb9", "COM\xc2\xb9"},  // COM/LPT with a superscript digit is not on the list
    };
    for (const Case& c : cases) expectSanitized(c);
}

TEST(FileNameSanitizer, LongNamesAreCut) {
    const std::string a180 = repeat("a", 180);
    const Case cases[] = {
        {a180, a180},
        {repeat("a", 293) + ".tar.gz", repeat("a", 177) + ".gz"},
        {repeat("a", 284) + ".abcdefghijklmno", repeat("a", 164) + ".abcdefghijklmno"},
        {repeat("a", 282) + ".abcdefghijklmnopq", repeat("a", 180)},  // 17-unit extension
        {repeat("a", 300), a180},
        {repeat("a", 181), a180},
        {"b" + repeat(".", 200) + repeat("c", 20), "b"},  // the cut leaves only dots behind "b"
        {repeat("a", 179) + " " + repeat("b", 50), repeat("a", 179)},
        {"CON." + repeat("x", 300), "_CON." + repeat("x", 175)},
        // Characters outside the BMP count twice and are never split (60 of them are 120
        // UTF-16 units and 240 bytes).
        {repeat("\xf0\x9f\x98\x80", 60), repeat("\xf0\x9f\x98\x80", 60)},
        {repeat("a", 170) + repeat("\xf0\x9f\x98\x80", 10),
         repeat("a", 170) + repeat("\xf0\x9f\x98\x80", 5)},
        {repeat("a", 179) + repeat("\xf0\x9f\x98\x80", 5), repeat("a", 179)},
        {repeat("\xf0\x9f\x98\x80", 61), repeat("\xf0\x9f\x98\x80", 60)},
        {repeat("a", 176) + repeat("\xf0\x9f\x98\x80", 5) + ".gz", repeat("a", 176) + ".gz"},
        // Three-byte characters hit the byte limit first: 80 of them are 240 bytes.
        {repeat("\xe6\x97\xa5", 80), repeat("\xe6\x97\xa5", 80)},
        {repeat("\xe6\x97\xa5", 100), repeat("\xe6\x97\xa5", 80)},
        {repeat("\xe6\x97\xa5", 100) + ".txt", repeat("\xe6\x97\xa5", 78) + ".txt"},
    };
    for (const Case& c : cases) expectSanitized(c);
}

TEST(FileNameSanitizer, TextIsKeptAsValidUtf8) {
    const Case cases[] = {
        {"R\xc3\xa9sum\xc3\xa9.pdf", "R\xc3\xa9sum\xc3\xa9.pdf"},
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt"},
        {"\xff"
         "abc",
         "\xef\xbf\xbd"
         "abc"},
        {"a\xc3", "a\xef\xbf\xbd"},                                  // truncated sequence
        {"\xc0\xaf.txt", "\xef\xbf\xbd\xef\xbf\xbd.txt"},            // overlong "/"
        {"\xed\xa0\x80x", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"},  // UTF-16 surrogate
        {"\xf4\x90\x80\x80", repeat("\xef\xbf\xbd", 4)},             // above U+10FFFF
    };
    for (const Case& c : cases) expectSanitized(c);
}

TEST(FileNameSanitizer, TimestampedNameForATakenName) {
    EXPECT_EQ(timestampedReceivedFileName("report.pdf", 1700000000123), "1700000000123_report.pdf");
    EXPECT_EQ(timestampedReceivedFileName("../x/CON", 5), "5__CON");
    // The longest sanitized name with a 13-digit timestamp still fits a Linux file name.
    EXPECT_LE(timestampedReceivedFileName(repeat("\xe6\x97\xa5", 500), 9999999999999).size(), 255u);
}

TEST(FileNameSanitizer, TemporaryFileName) {
    EXPECT_EQ(receiveTempFileName(1700000000123456, 0xdeadbeef),
              "pellora_rx_1700000000123456_deadbeef.part");
    EXPECT_EQ(receiveTempFileName(1, 0x1a), "pellora_rx_1_1a.part");
    EXPECT_EQ(receiveTempFileName(1, 0), "pellora_rx_1_0.part");
}

}  // namespace
}  // namespace pellora

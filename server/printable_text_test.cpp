/*
 * These tests pin down printableText's output for valid UTF-8 and its refusal of malformed input.
 * The first runs a table of input, limit and expected text; the second feeds byte strings that
 * each break a different UTF-8 rule.
 */
#include "printable_text.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(PrintableText, KeepsPrintableCharactersUpToTheLimit) {
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    };
    // Some literals are split because a hex escape swallows every hex digit after it: "\x85b"
    // would be one escape, not a byte and the letter b.
    const std::vector<Case> cases = {
        {"Alice's laptop", 64, "Alice's laptop"},
        {"<b>x</b><!--", 64, "<b>x</b><!--"},  // printable; the desks show it as plain text
        {"Büro – Ärztin 東京", 64, "Büro – Ärztin 東京"},
        {"line\nbreak\ttab\r\x7f", 64, "linebreaktab"},
        {"a\xc2\x85"
         "b",
         64, "ab"},                                      // C1 control (NEL)
        {"evil\xe2\x80\xaeggp.exe", 64, "evilggp.exe"},  // right-to-left override
        {"x\xe2\x81\xa6y\xe2\x81\xa9z", 64, "xyz"},      // bidirectional isolates
        {"zero\xe2\x80\x8bwidth\xef\xbb\xbf", 64, "zerowidth"},
        {"sep\xe2\x80\xa8"
         "arated",
         64, "separated"},
        {"abcdef", 3, "abc"},
        {"東京都港区", 2, "東京"},  // counted in characters, not bytes
        {"\x01\x02"
         "abc",
         2, "ab"},  // dropped characters do not count
        {"", 64, ""},
    };
    for (const auto& c : cases) {
        auto got = printableText(c.in, c.limit);
        // The assertion ends the test before an empty optional could be dereferenced below.
        ASSERT_TRUE(got) << c.in;
        EXPECT_EQ(*got, c.out) << c.in;
    }
}

// In order: an impossible first byte, a cut-off sequence, an overlong slash, the surrogate U+D800,
// U+110000, and a second byte that is no continuation.
TEST(PrintableText, RefusesWhatIsNotUtf8) {
    for (std::string bad : {std::string("\xff"), std::string("ab\xc3"), std::string("\xc0\xaf"),
                            std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80"),
                            std::string("\xe2\x28\xa1")}) {
        EXPECT_FALSE(printableText(bad, 64)) << testing::PrintToString(bad);
    }
}

}  // namespace
}  // namespace pellora

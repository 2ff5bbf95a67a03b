/*
 * Feeds a table of typed texts to checkDeskIdInput and compares all three fields of each result,
 * from empty input through partial and complete IDs to the error cases.
 */
#include "features/dashboard/desk_id_input.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(DeskIdInput, TheFieldSaysWhatIsWrongAsTheIdIsTyped) {
    // Kept with spaces, while the table types the same ID without them, so the comparison has to
    // normalize both.
    const QString own = QStringLiteral("912 923 694");
    struct Case {
        const char* typed;
        bool valid;
        const char* message;
        bool isError;
    };
    // The rows also fix the order of the checks: a single "0" reports the leading zero rather than
    // "1 of 9 digits", and "45350644x" reports the letter although its length is right.
    const Case cases[] = {
        {"", false, "", false},
        {"   ", false, "", false},
        {"4", false, "1 of 9 digits", false},
        {"453 506 44", false, "8 of 9 digits", false},
        {"453 506 444", true, "", false},
        {"453506444", true, "", false},
        {" 453\t506\u00A0444 ", true, "", false},  // any white space, as every ID is read
        {"4535064441", false, "A desk ID has 9 digits; this one has 10.", true},
        {"453-506-444", false, "A desk ID has only digits.", true},
        {"45350644x", false, "A desk ID has only digits.", true},
        {"\u0664\u0665\u0663", false, "A desk ID has only digits.", true},  // non-ASCII digits
        {"053 506 444", false, "A desk ID never starts with 0.", true},
        {"0", false, "A desk ID never starts with 0.", true},
        {"912923694", false, "That is this desk's own ID. Enter the ID shown on the other desk.",
         true},
    };
    for (const Case& c : cases) {
        // Names the typed text in a failure, since all rows share the same expectations.
        SCOPED_TRACE(c.typed);
        const DeskIdInputCheck check = checkDeskIdInput(QString::fromUtf8(c.typed), own);
        EXPECT_EQ(check.valid, c.valid);
        EXPECT_EQ(check.message, QString::fromUtf8(c.message));
        EXPECT_EQ(check.isError, c.isError);
    }
    // A desk without an ID yet accepts any well-formed one.
    EXPECT_TRUE(checkDeskIdInput(own, QString()).valid);
}

}  // namespace
}  // namespace pellora

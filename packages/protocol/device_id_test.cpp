#include "protocol/device_id.h"

#include <gtest/gtest.h>

#include <set>

#include "protocol/random_hex.h"

namespace pellora {
namespace {

TEST(DeviceId, NormalizeAndFormat) {
    struct Case {
        const char* input;
        const char* normalized;
        const char* formatted;
    };
    const Case cases[] = {
        {"123456789", "123456789", "123 456 789"},
        {" \t123 456\n789 ", "123456789", "123 456 789"},
        {"123\xC2\xA0"
         "456\xE3\x80\x80"
         "789",
         "123456789", "123 456 789"},  // NBSP, ideographic space
        {"12345", "12345", "12345"},
        {"12 34", "1234", "1234"},
        {"abc def", "abcdef", "abcdef"},
        {"", "", ""},
        {"\xFF 12",
         "\xFF"
         "12",
         "\xFF"
         "12"},  // malformed UTF-8 is kept, not dropped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeDeviceId(c.input), c.normalized) << c.input;
        EXPECT_EQ(formatDeviceId(c.input), c.formatted) << c.input;
    }
}

TEST(DeviceId, Validity) {
    EXPECT_TRUE(isValidDeviceId("123456789"));
    for (const char* bad : {"023456789", "12345678", "1234567890", "12345678a", "", "123 45678"}) {
        EXPECT_FALSE(isValidDeviceId(bad)) << bad;
    }
}

TEST(DeviceId, GeneratedIdsAreValidAndVaried) {
    std::set<char> firstDigits;
    std::set<std::string> ids;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = generate9DigitId();
        ASSERT_TRUE(isValidDeviceId(id)) << id;
        firstDigits.insert(id[0]);
        ids.insert(id);
    }
    EXPECT_EQ(firstDigits.size(), 9u);  // every leading digit 1..9 shows up
    EXPECT_GT(ids.size(), 1990u);
}

TEST(RandomHex, LengthAndAlphabet) {
    EXPECT_EQ(generateRandomHex(0), "");
    for (std::size_t count : {1u, 16u, 24u, 32u}) {
        const std::string hex = generateRandomHex(count);
        EXPECT_EQ(hex.size(), 2 * count);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    }
    const std::uint8_t ten = 10;
    EXPECT_EQ(toHex(&ten, 1), "0a");
}

}  // namespace
}  // namespace pellora

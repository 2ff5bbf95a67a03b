#include "protocol/touch_input_mode.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(TouchInputMode, ParseAndName) {
    struct Case {
        const char* text;
        TouchInputMode expected;
    };
    const Case cases[] = {
        {"touchpad", TouchInputMode::touchpad}, {"touch", TouchInputMode::touchpad},
        {"direct", TouchInputMode::touchpad},   {"trackpad", TouchInputMode::trackpad},
        {"Touch", TouchInputMode::trackpad},    {"", TouchInputMode::trackpad},
    };
    for (const auto& c : cases) EXPECT_EQ(parseTouchInputMode(c.text), c.expected) << c.text;
    EXPECT_EQ(touchInputModeName(TouchInputMode::touchpad), "touchpad");
    EXPECT_EQ(touchInputModeName(TouchInputMode::trackpad), "trackpad");
}

}  // namespace
}  // namespace pellora

#include "protocol/mobile_resolution.h"

#include <gtest/gtest.h>

#include <limits>

namespace pellora {
namespace {

TEST(MobileResolution, Targets) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double ratio, height, width;
        MobileResolution expected;
    };
    const Case cases[] = {
        // Portrait: ratio clamped to 2.2, 880 wide, 880 / 0.5 = 1760 high.
        {3.0, 800, 400, {1760, 880}},
        // Portrait: 362 * 2 = 724 lies halfway between multiples of 8 and goes up to 728;
        // the height 724 / 0.362 = 2000 is clamped to 1920.
        {2.0, 1000, 362, {1920, 728}},
        // Portrait, low ratio raised to 1.5: 300 * 1.5 = 450 -> 720; 720 / 0.6 = 1200.
        {1.0, 500, 300, {1200, 720}},
        // Landscape: 844 * 1.8 = 1519 -> 1366 -> 1368; 1366 / (844 / 390) = 631.2 -> 631 -> 632.
        {2.0, 390, 844, {632, 1368}},
        // Landscape, small screen: 400 * 1.25 = 500 -> 1024; 1024 / (4 / 3) = 768.
        {1.0, 300, 400, {768, 1024}},
        // A square screen takes the landscape rules; the height is clamped to 900.
        {1.0, 500, 500, {904, 1024}},
        // 361.75 * 2 = 723.5 rounds to 724 (not 723), which then goes up to 728.
        {2.0, 1000, 361.75, {1920, 728}},
        // No usable size.
        {2.0, 800, 0, {720, 1280}},
        {2.0, 0, 400, {720, 1280}},
        {2.0, -800, 400, {720, 1280}},
        {2.0, kNaN, 400, {720, 1280}},
        {2.0, 800, kInf, {720, 1280}},
        // A ratio that is not a number counts as the clamp's lower bound; infinity as the upper.
        {kNaN, 800, 400, {1440, 720}},
        {kInf, 800, 400, {1760, 880}},
    };
    for (const auto& c : cases) {
        const MobileResolution r = computeMobileTargetResolution(c.ratio, c.height, c.width);
        EXPECT_EQ(r, c.expected) << c.ratio << " " << c.height << "x" << c.width << " -> "
                                 << r.height << "x" << r.width;
        EXPECT_EQ(r.height % 8, 0);
        EXPECT_EQ(r.width % 8, 0);
    }
}

}  // namespace
}  // namespace pellora

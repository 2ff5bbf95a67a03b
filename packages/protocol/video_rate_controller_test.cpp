#include "protocol/video_rate_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pellora {
namespace {

using namespace std::chrono_literals;

// `repeat` samples `every` apart, each with `sent` bit/s and, when given, a report.
struct Step {
    int repeat;
    std::chrono::milliseconds every;
    double sent;
    std::optional<ReceiverReport> report;
};

ReceiverReport lost(double fraction, double rtt = 0.02) {
    return {fraction, rtt, 0.002};
}
const ReceiverReport kClean = lost(0);

constexpr VideoCeiling kBalanced1080{6'000'000, 30, 1.0, 1920, 1080, false};
constexpr VideoCeiling kSpeed1080{3'500'000, 60, 1.25, 1920, 1080, true};

struct Case {
    const char* name;
    VideoCeiling ceiling;
    std::vector<Step> script;
    int minBitrate;  // the bit rate at the end, within these bounds
    int maxBitrate;
    // Every (frame rate, scale-down) the limits passed through, in order, the first included.
    std::vector<std::pair<int, double>> path;
    // Lost packets are worth sending again at the end: not in the hold after a fall.
    bool resends = true;
};

TEST(VideoRateController, FollowsTheLinkWithinTheCeiling) {
    const std::vector<std::pair<int, double>> full30 = {{30, 1.0}};
    // Loss that the link's cap causes (what got through: a third) while sending 6 Mbit/s.
    const Step capped{1, 500ms, 6'000'000, lost(0.67)};
    const Case cases[] = {
        {"heavy loss falls at once, by half at most per report",
         kBalanced1080,
         {capped},
         3'000'000,
         3'000'000,
         full30,
         false},
        {"a second report of the cap falls to what got through",
         kBalanced1080,
         {capped, {1, 500ms, 4'000'000, lost(0.5)}},
         2'000'000,
         2'400'000,
         full30,
         false},
        {"moderate loss holds the bit rate where it is",
         kBalanced1080,
         {capped, {60, 500ms, 3'000'000, lost(0.05)}},
         3'000'000,
         3'000'000,
         full30},
        {"nothing rises in the hold after a fall",
         kBalanced1080,
         {capped, {3, 500ms, 3'000'000, kClean}},
         3'000'000,
         3'000'000,
         full30,
         false},
        {"lost packets are sent again once the hold after the fall is over",
         kBalanced1080,
         {capped, {4, 500ms, 3'000'000, kClean}},
         3'000'000,
         3'150'000,  // and the rise begins with the sample ending the hold
         full30},
        {"a clean link rises slowly: 8 % a second after the hold",
         kBalanced1080,
         {capped, {4, 500ms, 4'000'000, kClean}, {8, 1000ms, 4'000'000, kClean}},
         5'650'000,  // 3 Mbit/s * 1.08^8.5 (the sample ending the hold counts its interval)
         5'900'000,
         full30},
        {"near the rate that last got through the rise is linear: a quarter of 8 % of it",
         kBalanced1080,
         {capped,
          {1, 500ms, 4'000'000, lost(0.5)},
          {4, 500ms, 3'000'000, kClean},
          {8, 1000ms, 3'000'000, kClean}},
         2'650'000,  // 2.25 Mbit/s + 8.5 s * 50 kbit/s (the limit: half of 5 Mbit/s got through)
         2'700'000,
         full30},
        {"the rise stops at twice what the encoder sends",
         kBalanced1080,
         {capped, {30, 1000ms, 1'500'000, kClean}},
         3'000'000,
         3'800'000,  // three rises of 8 % while the average of what was sent falls to 1.5 Mbit/s
         full30},
        {"never above the ceiling however long the link is clean",
         kBalanced1080,
         {capped, {120, 1000ms, 6'000'000, kClean}},
         6'000'000,
         6'000'000,
         full30},
        {"samples without reports do not rise once the reports stop",
         kBalanced1080,
         {capped, {3, 1000ms, 3'000'000, kClean}, {30, 1000ms, 3'000'000, std::nullopt}},
         3'000'000,
         4'500'000,  // 5 s of rise: from the hold's end to 3 s after the last report
         full30},
        {"a round trip growing past its baseline backs off",
         kBalanced1080,
         {{1, 500ms, 6'000'000, lost(0, 0.020)},
          {1, 500ms, 6'000'000, lost(0, 0.060)},
          {1, 500ms, 6'000'000, lost(0, 0.090)}},
         6'000'000 * 85 / 100 * 85 / 100,
         6'000'000 * 85 / 100 * 85 / 100,
         full30,
         false},
        {"a long but steady round trip is no congestion",
         kBalanced1080,
         {{10, 500ms, 6'000'000, lost(0, 0.200)}},
         6'000'000,
         6'000'000,
         full30},
        {"a starved picture gives up frame rate, then resolution",
         kBalanced1080,
         {{20, 1000ms, 6'000'000, lost(0.9)}},
         200'000,
         200'000,
         {{30, 1.0}, {20, 1.0}, {15, 1.0}, {10, 1.0}, {10, 1.5}},
         false},
        {"a preset that keeps its frame rate gives up resolution first",
         kSpeed1080,
         {{20, 1000ms, 3'500'000, lost(0.9)}},
         200'000,
         200'000,
         {{60, 1.25}, {60, 1.875}, {60, 2.5}, {40, 2.5}, {30, 2.5}},
         false},
        {"recovery brings resolution back before frame rate",
         kBalanced1080,
         {{20, 1000ms, 6'000'000, lost(0.9)}, {90, 1000ms, 6'000'000, kClean}},
         6'000'000,
         6'000'000,
         {{30, 1.0},
          {20, 1.0},
          {15, 1.0},
          {10, 1.0},
          {10, 1.5},
          {10, 1.0},
          {15, 1.0},
          {20, 1.0},
          {30, 1.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto now = std::chrono::steady_clock::time_point{} + 1h;
        VideoRateController controller({}, [&now] { return now; });
        controller.setCeiling(c.ceiling);
        std::vector<std::pair<int, double>> path = {
            {controller.limits().frameRate, controller.limits().scaleDown}};
        for (const Step& step : c.script) {
            for (int i = 0; i < step.repeat; ++i) {
                now += step.every;
                const VideoLimits& limits = controller.onSample(step.sent, step.report);
                EXPECT_LE(limits.bitrate, c.ceiling.maxBitrate);
                EXPECT_LE(limits.frameRate, c.ceiling.frameRate);
                EXPECT_GE(limits.scaleDown, c.ceiling.scaleDown);
                if (path.back() != std::pair{limits.frameRate, limits.scaleDown}) {
                    path.emplace_back(limits.frameRate, limits.scaleDown);
                }
            }
        }
        EXPECT_GE(controller.limits().bitrate, c.minBitrate);
        EXPECT_LE(controller.limits().bitrate, c.maxBitrate);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(controller.resendLosses(), c.resends);
        EXPECT_EQ(controller.adapting(), controller.limits().bitrate < c.ceiling.maxBitrate ||
                                             path.back() != c.path.front());
    }
}

TEST(VideoRateController, ANewCeilingClampsWhatWasLearnedAndAFreeLinkTakesAHigherOne) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    VideoRateController controller({}, [&now] { return now; });
    controller.setCeiling(kBalanced1080);
    EXPECT_EQ(controller.limits().bitrate, 6'000'000);
    EXPECT_FALSE(controller.adapting());

    // Not held back: the quality preset's 15 Mbit/s at once.
    VideoCeiling quality = kBalanced1080;
    quality.maxBitrate = 15'000'000;
    quality.frameRate = 60;
    controller.setCeiling(quality);
    EXPECT_EQ(controller.limits().bitrate, 15'000'000);
    EXPECT_EQ(controller.limits().frameRate, 60);

    // Held back at 7.5 Mbit/s by loss: a lower preset clamps it, a higher one does not lift it.
    now += 500ms;
    controller.onSample(15'000'000, lost(0.9));
    EXPECT_EQ(controller.limits().bitrate, 7'500'000);
    controller.setCeiling(kBalanced1080);
    EXPECT_EQ(controller.limits().bitrate, 6'000'000);
    EXPECT_EQ(controller.limits().frameRate, 30);
    controller.setCeiling(quality);
    EXPECT_EQ(controller.limits().bitrate, 6'000'000);
    EXPECT_TRUE(controller.adapting());

    controller.reset();
    EXPECT_EQ(controller.limits().bitrate, 15'000'000);
    EXPECT_FALSE(controller.adapting());
}

}  // namespace
}  // namespace pellora

// The pure rules of host capture: monitor names, the capture fallbacks, the preset's sender
// parameters.

#include "services/host_capture_plan.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using webrtc::DegradationPreference;
using webrtc::ScreenSource;

TEST(HostCapturePlanTest, MonitorsAreNamedBySourceOrByPosition) {
    // The third source is unnamed at index 2 and must become "Monitor 3": the named source before
    // it still uses up a number.
    const std::vector<ScreenSource> sources = {
        {"DP-1", "", 0, 0, 1920, 1080, true},
        {"HDMI-1", "Studio", 1920, 0, 1280, 1024, false},
        {"monitor-2", "", 3200, 0, 800, 600, false},
    };
    const std::vector<RemoteMonitorInfo> monitors = monitorsFromSources(sources);
    // An ASSERT, because the lines below index the list and must not run on a shorter one.
    ASSERT_EQ(monitors.size(), 3u);
    EXPECT_EQ(monitors[0], (RemoteMonitorInfo{0, "DP-1", "Monitor 1"}));
    EXPECT_EQ(monitors[1], (RemoteMonitorInfo{1, "HDMI-1", "Studio"}));
    EXPECT_EQ(monitors[2], (RemoteMonitorInfo{2, "monitor-2", "Monitor 3"}));
    EXPECT_TRUE(monitorsFromSources({}).empty());
}

TEST(HostCapturePlanTest, WantedIndexIsClampedToTheSources) {
    struct Case {
        int wanted;
        std::size_t count;
        int expected;
    };
    // Covers an index above the range, one at its end, one below it, and an empty source list,
    // where both 0 and 4 give 0.
    for (const Case& c :
         std::vector<Case>{{5, 2, 1}, {1, 2, 1}, {-3, 2, 0}, {0, 0, 0}, {4, 0, 0}, {0, 1, 0}}) {
        EXPECT_EQ(clampMonitorIndex(c.wanted, c.count), c.expected)
            << c.wanted << " of " << c.count;
    }
}

TEST(HostCapturePlanTest, CaptureAttemptsDropTheCursorOptionThenTheRate) {
    const auto withSource = captureAttempts(":5", "right", true, 60);
    ASSERT_EQ(withSource.size(), 3u);
    for (const auto& a : withSource) {
        EXPECT_EQ(a.display, ":5");
        EXPECT_EQ(a.sourceId, "right");
    }
    EXPECT_TRUE(withSource[0].showCursor);
    EXPECT_EQ(withSource[0].frameRate, 60);
    EXPECT_FALSE(withSource[1].showCursor);
    EXPECT_EQ(withSource[1].frameRate, 60);
    EXPECT_FALSE(withSource[2].showCursor);
    // Compared with a fresh options object instead of a literal, so the test holds whatever the
    // default rate is.
    EXPECT_EQ(withSource[2].frameRate, webrtc::DisplayCaptureOptions{}.frameRate);

    // The cursor is already off here, so the two attempts can differ only in their frame rate.
    const auto without = captureAttempts("", "", false, 30);
    ASSERT_EQ(without.size(), 2u);
    EXPECT_EQ(without[0].sourceId, "");
    EXPECT_FALSE(without[0].showCursor);
    EXPECT_EQ(without[0].frameRate, 30);
}

TEST(HostCapturePlanTest, PresetsSetTheOnlyEncodingAndTheDegradationPreference) {
    struct Case {
        QualityPreset preset;
        int maxBitrate;
        int minBitrate;
        double frameRate;
        double scale;
        DegradationPreference degradation;
    };
    // Bit rates are expected in bits per second: 3'500'000 for speed comes from a preset maximum
    // of 3500 kbit/s times 1000.
    const std::vector<Case> cases = {
        {QualityPreset::speed, 3'500'000, 800'000, 60, 1.25,
         DegradationPreference::maintainFramerate},
        {QualityPreset::balanced, 6'000'000, 1'500'000, 30, 1.0,
         DegradationPreference::maintainResolution},
        {QualityPreset::quality, 15'000'000, 3'000'000, 60, 1.0,
         DegradationPreference::maintainResolution},
    };
    for (const Case& c : cases) {
        // Names the preset in a failure message, since the three cases share the same checks.
        SCOPED_TRACE(std::string(qualityPresetName(c.preset)));
        webrtc::RtpSendParameters current;
        webrtc::RtpEncodingParameters first;
        // Inactive and with a maximum of 1 bit/s, so the checks pass only if the preset really
        // overwrites both fields of an existing encoding.
        first.active = false;
        first.maxBitrate = 1;
        // The second encoding is there to be dropped: the size check below expects a single one.
        current.encodings = {first, webrtc::RtpEncodingParameters{}};
        const webrtc::RtpSendParameters applied = parametersForPreset(current, c.preset);
        ASSERT_EQ(applied.encodings.size(), 1u);
        const webrtc::RtpEncodingParameters& e = applied.encodings[0];
        EXPECT_TRUE(e.active);
        EXPECT_EQ(e.maxBitrate, c.maxBitrate);
        EXPECT_EQ(e.minBitrate, c.minBitrate);
        EXPECT_EQ(e.maxFramerate, c.frameRate);
        EXPECT_EQ(e.scaleResolutionDownBy, c.scale);
        EXPECT_EQ(applied.degradationPreference, c.degradation);
    }
    // Without an encoding a new one is made.
    EXPECT_EQ(parametersForPreset({}, QualityPreset::speed).encodings.size(), 1u);
}

}  // namespace
}  // namespace pellora

#include "protocol/quality_preset.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(QualityPreset, ParseAcceptsNamesAndAliasesOnly) {
    struct Case {
        const char* text;
        QualityPreset expected;
    };
    const Case cases[] = {
        {"speed", QualityPreset::speed},       {"low", QualityPreset::speed},
        {"quality", QualityPreset::quality},   {"high", QualityPreset::quality},
        {"balanced", QualityPreset::balanced}, {"Speed", QualityPreset::balanced},
        {"HIGH", QualityPreset::balanced},     {"", QualityPreset::balanced},
        {" low", QualityPreset::balanced},     {"medium", QualityPreset::balanced},
    };
    for (const auto& c : cases) EXPECT_EQ(parseQualityPreset(c.text), c.expected) << c.text;
}

TEST(QualityPreset, NamesRoundTripAndTableMatchesPresets) {
    for (QualityPreset preset : kQualityPresets) {
        EXPECT_EQ(parseQualityPreset(qualityPresetName(preset)), preset);
        const QualityPresetInfo& info = qualityPresetInfo(preset);
        EXPECT_LE(info.minKbps, info.startKbps);
        EXPECT_LE(info.startKbps, info.maxKbps);
    }
    const QualityPresetInfo& speed = qualityPresetInfo(QualityPreset::speed);
    EXPECT_EQ(speed.label, "Speed");
    EXPECT_EQ(speed.description, "Ultra-fast 60 FPS \u2022 sharp 80% scale \u2022 low latency");
    EXPECT_EQ(speed.frameRate, 60);
    EXPECT_EQ(speed.maxKbps, 3500);
    EXPECT_DOUBLE_EQ(speed.scaleResolutionDownBy, 1.25);
    EXPECT_EQ(speed.degradationPreference, "maintain-framerate");
    const QualityPresetInfo& quality = qualityPresetInfo(QualityPreset::quality);
    EXPECT_EQ(quality.description, "Ultra-sharp 1:1 text \u2022 60 FPS \u2022 up to 15 Mbps");
    EXPECT_EQ(quality.startKbps, 8000);
    EXPECT_EQ(quality.degradationPreference, "maintain-resolution");
    EXPECT_EQ(qualityPresetInfo(QualityPreset::balanced).frameRate, 30);

    // A corrupted enumerator value reads the balanced row instead of out of bounds.
    EXPECT_EQ(qualityPresetName(static_cast<QualityPreset>(7)), "balanced");
}

}  // namespace
}  // namespace pellora

#pragma once
// Video quality presets a client can ask a host for. The bit rates feed the SDP tuning; the
// frame rate, bit-rate bounds, scale-down and degradation preference configure the host's
// video sender. Presets travel and are stored by their enumerator name.

#include <array>
#include <cstddef>
#include <string_view>

namespace pellora {

// Declaration order is the order shown in the UI.
enum class QualityPreset {
    speed,     // high frame rate, reduced resolution, low latency
    balanced,  // full resolution at 30 fps (the default)
    quality,   // full resolution, high frame rate and bit rate
};

inline constexpr std::array<QualityPreset, 3> kQualityPresets = {
    QualityPreset::speed, QualityPreset::balanced, QualityPreset::quality};

struct QualityPresetInfo {
    std::string_view name;         // enumerator name, the form sent and stored
    std::string_view label;        // shown in the preset picker
    std::string_view description;  // shown under the label
    int frameRate;
    int minKbps;
    int startKbps;
    int maxKbps;
    double scaleResolutionDownBy;
    std::string_view degradationPreference;  // the WebRTC "degradationPreference" value
};

// One row per preset, in declaration order. "\xE2\x80\xA2" is the bullet U+2022.
inline constexpr std::array<QualityPresetInfo, 3> kQualityPresetInfos = {{
    {"speed", "Speed", "Ultra-fast 60 FPS \xE2\x80\xA2 sharp 80% scale \xE2\x80\xA2 low latency",
     60, 800, 2000, 3500, 1.25, "maintain-framerate"},
    {"balanced", "Balanced", "Crisp full HD \xE2\x80\xA2 30 FPS \xE2\x80\xA2 never blurs text", 30,
     1500, 4000, 6000, 1.0, "maintain-resolution"},
    {"quality", "Quality", "Ultra-sharp 1:1 text \xE2\x80\xA2 60 FPS \xE2\x80\xA2 up to 15 Mbps",
     60, 3000, 8000, 15000, 1.0, "maintain-resolution"},
}};

// The row of a preset. A value outside the enumeration gets the balanced row.
constexpr const QualityPresetInfo& qualityPresetInfo(QualityPreset preset) {
    const auto index = static_cast<std::size_t>(preset);
    return index < kQualityPresetInfos.size() ? kQualityPresetInfos[index] : kQualityPresetInfos[1];
}

// The enumerator name: "speed", "balanced" or "quality".
constexpr std::string_view qualityPresetName(QualityPreset preset) {
    return qualityPresetInfo(preset).name;
}

// Reads a stored or requested preset: "speed" or "low" is speed, "quality" or "high" is
// quality, anything else (case-sensitive; "Speed" and "" included) is balanced.
QualityPreset parseQualityPreset(std::string_view text);

}  // namespace pellora

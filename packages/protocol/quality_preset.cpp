#include "protocol/quality_preset.h"

namespace pellora {

// The table is indexed by enumerator value; keep its rows in declaration order.
static_assert(qualityPresetName(QualityPreset::speed) == "speed");
static_assert(qualityPresetName(QualityPreset::balanced) == "balanced");
static_assert(qualityPresetName(QualityPreset::quality) == "quality");

QualityPreset parseQualityPreset(std::string_view text) {
    if (text == "speed" || text == "low") return QualityPreset::speed;
    if (text == "quality" || text == "high") return QualityPreset::quality;
    return QualityPreset::balanced;
}

}  // namespace pellora

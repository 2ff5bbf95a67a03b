#include "protocol/mobile_resolution.h"

#include <algorithm>
#include <cmath>

namespace pellora {
namespace {

// Rounding after clamping to integer bounds gives the same result as clamping after
// rounding, and keeps infinities and huge values away from the integer conversion.
int roundClamped(double value, int low, int high) {
    if (std::isnan(value)) return low;
    return static_cast<int>(std::lround(std::clamp(value, double(low), double(high))));
}

double clampRatio(double ratio, double low, double high) {
    return std::isnan(ratio) ? low : std::clamp(ratio, low, high);
}

int toMultipleOf8(int value) {
    return (value + 4) / 8 * 8;
}

}  // namespace

MobileResolution computeMobileTargetResolution(double devicePixelRatio, double logicalHeight,
                                               double logicalWidth) {
    const auto usable = [](double v) { return std::isfinite(v) && v > 0; };
    if (!usable(logicalHeight) || !usable(logicalWidth)) return {720, 1280};

    const double aspect = logicalWidth / logicalHeight;
    int width = 0;
    int height = 0;
    if (logicalHeight > logicalWidth) {
        width = roundClamped(logicalWidth * clampRatio(devicePixelRatio, 1.5, 2.2), 720, 1080);
        height = roundClamped(width / aspect, 1024, 1920);
    } else {
        width = roundClamped(logicalWidth * clampRatio(devicePixelRatio, 1.25, 1.8), 1024, 1366);
        height = roundClamped(width / aspect, 600, 900);
    }
    return {toMultipleOf8(height), toMultipleOf8(width)};
}

}  // namespace pellora

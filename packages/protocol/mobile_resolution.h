#pragma once
// The display size a client on a phone or tablet asks the host to switch to, so that the
// remote desktop fits the client's screen shape at a readable pixel density.

namespace pellora {

struct MobileResolution {
    int height;
    int width;
    friend bool operator==(const MobileResolution&, const MobileResolution&) = default;
};

// Target size in physical pixels for a client screen of `logicalHeight` x `logicalWidth`
// logical pixels at `devicePixelRatio`.
//   - height or width not a finite number greater than 0: {720, 1280}.
//   - portrait (height > width): width = round(width * clamp(ratio, 1.5, 2.2)) clamped to
//     720..1080, height = round(that / aspect) clamped to 1024..1920;
//   - otherwise: width = round(width * clamp(ratio, 1.25, 1.8)) clamped to 1024..1366,
//     height = round(that / aspect) clamped to 600..900;
//   where aspect = width / height and round goes half away from zero. Both values are then
// brought to the nearest multiple of 8, halves upwards (so 1366 becomes 1368). A ratio that
// is not a number counts as the lower bound of its clamp. Pure; never throws.
MobileResolution computeMobileTargetResolution(double devicePixelRatio, double logicalHeight,
                                               double logicalWidth);

}  // namespace pellora

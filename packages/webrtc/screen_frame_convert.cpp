/*
 * Turns BGRx rows into I420 with integer arithmetic, walking the block in 2×2 steps. Each step
 * writes up to four luma samples and one sample of each chroma plane, taken from the rounded mean
 * of the four pixels.
 */
#include "webrtc/screen_frame_convert.h"

namespace pellora::webrtc {

namespace {

// BT.709 in studio range with 8 fractional bits (rounded), as GStreamer's converter uses.
inline std::uint8_t luma(int r, int g, int b) {
    // The added 128 rounds the shift and 16 << 8 lifts black to 16. White gives 220 * 255 + 128 +
    // 4096 = 60324, which shifts down to 235.
    return static_cast<std::uint8_t>((47 * r + 157 * g + 16 * b + 128 + (16 << 8)) >> 8);
}
inline std::uint8_t blueDifference(int r, int g, int b) {
    // The weights add up to zero, so any grey gives exactly 128. Pure blue gives 240 and full
    // yellow 16, so the sum never goes negative before the cast.
    return static_cast<std::uint8_t>((-26 * r - 86 * g + 112 * b + 128 + (128 << 8)) >> 8);
}
inline std::uint8_t redDifference(int r, int g, int b) {
    return static_cast<std::uint8_t>((112 * r - 102 * g - 10 * b + 128 + (128 << 8)) >> 8);
}

}  // namespace

void convertBgrxToI420(const std::uint8_t* bgrx, int bgrxStride, int width, int rows,
                       const I420Planes& out) {
    for (int row = 0; row < rows; row += 2) {
        const std::uint8_t* top = bgrx + static_cast<std::ptrdiff_t>(row) * bgrxStride;
        // The last row of an odd-height picture pairs with itself.
        const bool pair = row + 1 < rows;
        const std::uint8_t* bottom = pair ? top + bgrxStride : top;
        std::uint8_t* yTop = out.y + static_cast<std::ptrdiff_t>(row) * out.yStride;
        std::uint8_t* yBottom = yTop + out.yStride;
        std::uint8_t* u = out.u + static_cast<std::ptrdiff_t>(row / 2) * out.uStride;
        std::uint8_t* v = out.v + static_cast<std::ptrdiff_t>(row / 2) * out.vStride;
        for (int x = 0; x < width; x += 2) {
            // At an odd right edge the last column pairs with itself: with width 5, x = 4 gives x1
            // = 4, one luma sample per row and chroma column 2.
            const int x1 = x + 1 < width ? x + 1 : x;
            const std::uint8_t* a = top + 4 * x;
            const std::uint8_t* b = top + 4 * x1;
            const std::uint8_t* c = bottom + 4 * x;
            const std::uint8_t* d = bottom + 4 * x1;
            yTop[x] = luma(a[2], a[1], a[0]);
            if (x1 != x) yTop[x1] = luma(b[2], b[1], b[0]);
            if (pair) {
                yBottom[x] = luma(c[2], c[1], c[0]);
                if (x1 != x) yBottom[x1] = luma(d[2], d[1], d[0]);
            }
            // Adding 2 rounds to nearest: 10, 10, 11, 11 gives 44 >> 2 = 11. Pixels doubled at an
            // edge leave the mean of the real ones.
            const int r = (a[2] + b[2] + c[2] + d[2] + 2) >> 2;
            const int g = (a[1] + b[1] + c[1] + d[1] + 2) >> 2;
            const int bl = (a[0] + b[0] + c[0] + d[0] + 2) >> 2;
            u[x / 2] = blueDifference(r, g, bl);
            v[x / 2] = redDifference(r, g, bl);
        }
    }
}

}  // namespace pellora::webrtc

#pragma once
// Converts captured screen rows (BGRx, as X delivers 24-bit colour on little-endian machines)
// into a planar I420 picture (BT.709, studio range: what the encoders expect for screen-sized
// video), a band of rows at a time, so that only what changed is converted. Internal to the
// video sender's capture.

#include <cstdint>

namespace pellora::webrtc {

struct I420Planes {
    std::uint8_t* y;
    std::uint8_t* u;
    std::uint8_t* v;
    int yStride;
    int uStride;
    int vStride;
};

// Converts a block of `width` × `rows` BGRx pixels whose rows are `bgrxStride` bytes apart
// into `out`, whose planes point at the block's place in the picture. A block starts at an
// even row and column of the picture (chroma takes the mean of each 2×2 block); an odd width
// or row count is only allowed at the picture's right or bottom edge.
void convertBgrxToI420(const std::uint8_t* bgrx, int bgrxStride, int width, int rows,
                       const I420Planes& out);

}  // namespace pellora::webrtc

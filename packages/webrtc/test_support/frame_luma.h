#pragma once
// Reading decoded frames in tests and benchmarks.

#include <QImage>
#include <QRect>

namespace pellora::webrtc::testing {

// Mean grey level (0–255) of `area` in `frame`, clipped to the frame; -1 when nothing of it
// is inside the frame.
inline int meanLuma(const QImage& frame, const QRect& area) {
    const QRect inside = area.intersected(frame.rect());
    if (inside.isEmpty()) return -1;
    long sum = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x) sum += qGray(row[x]);
    }
    return static_cast<int>(sum / (static_cast<long>(inside.width()) * inside.height()));
}

}  // namespace pellora::webrtc::testing

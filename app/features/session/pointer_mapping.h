#pragma once
// Where a pointer lies in the remote picture. The viewport (the whole session area) shows
// the video in the largest box of the video's aspect ratio, centred; black bars fill the
// rest. The viewport's content is drawn zoomed by `zoom` about its top-left corner and then
// moved by `pan`, so a viewport point p appears at pan + zoom * p. Mapping undoes that:
// subtract pan, divide by zoom, subtract the box's offset, divide by the box's size.
//
// Pure values and functions; safe on any thread.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace pellora {

// A position in the remote picture: fractions of its width and height, (0, 0) top left.
struct NormPoint {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const NormPoint&) const = default;
};

struct PointerMapping {
    bool inside = false;  // within the video box, edges included
    NormPoint norm;       // each coordinate clamped to 0..1
    bool operator==(const PointerMapping&) const = default;
};

// local / size per axis: `inside` when both fractions lie in 0..1, `norm` the fractions
// clamped to 0..1. Nothing when the width or height is not greater than 0 (or not finite),
// or the point is not finite.
std::optional<PointerMapping> normalizeInRect(QPointF local, QSizeF size);

struct ViewGeometry {
    // The aspect ratio used while the renderer reports no usable video size.
    static constexpr double kFallbackAspect = 16.0 / 9.0;

    QSizeF viewport;    // logical pixels
    QSizeF videoSize;   // the renderer's video size in pixels; below 1 on an axis: unknown
    double zoom = 1.0;  // 1 = fit
    QPointF pan = {};   // viewport pixels, (0, 0) when not zoomed

    // Video width / height, or kFallbackAspect.
    double aspectRatio() const;
    // The video box in viewport coordinates (before zoom and pan); empty when the viewport
    // has no area.
    QRectF videoBox() const;
    // Maps a point given in the viewport's own coordinates (as shown, i.e. zoomed and
    // panned). Nothing when the box is empty or zoom is not a positive finite number.
    std::optional<PointerMapping> map(QPointF viewportPoint) const;
};

}  // namespace pellora

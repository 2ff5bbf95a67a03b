/*
 * Keeps one zoom factor and one pan offset, and tells the caller whether a call changed the view.
 * Gestures, cursor following and centring work out a candidate pan, bring it into range with
 * clampPan and store it through _set. The 1:1 flag is kept beside them: refreshPixelExact acts
 * only while it is set, and an accepted pinch, zoomCentered or reset clears it.
 */
#include "features/session/view_zoom.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pellora {
namespace {

bool usable(QSizeF size) {
    return size.width() > 0.0 && size.height() > 0.0 && std::isfinite(size.width()) &&
           std::isfinite(size.height());
}

}  // namespace

QPointF ViewZoom::clampPan(QPointF pan, QSizeF viewport, double zoom) {
    // Written as a negation so that a NaN zoom also gives no pan. Above 1 the lower bound is
    // negative, as std::clamp needs: width 1000 at zoom 2 allows -1000 to 0.
    if (!(zoom > 1.0)) return {};
    return {std::clamp(pan.x(), viewport.width() * (1.0 - zoom), 0.0),
            std::clamp(pan.y(), viewport.height() * (1.0 - zoom), 0.0)};
}

bool ViewZoom::_set(double zoom, QPointF pan) {
    if (zoom == _zoom && pan == _pan) return false;
    _zoom = zoom;
    _pan = pan;
    return true;
}

bool ViewZoom::pinch(double scale, QPointF focal, QPointF focalDelta, QSizeF viewport) {
    if (!usable(viewport) || !(scale > 0.0) || !std::isfinite(scale)) return false;
    // Leaving the 1:1 mode counts as a change even when zoom and pan come out the same.
    const bool wasExact = std::exchange(_pixelExact, false);
    const double next = std::clamp(scale * _zoom, kMinZoom, kMaxZoom);
    if (next > kSnapToFit) {
        // Divides by the clamped ratio, not by scale, so the focal point holds at the limits. From
        // fit, focal x 400 and zoom 2 give 400 - 400 × 2 = -400.
        const QPointF pan = focal - (focal - _pan) * (next / _zoom) + focalDelta;
        return _set(next, clampPan(pan, viewport, next)) || wasExact;
    }
    return _set(1.0, {}) || wasExact;
}

bool ViewZoom::zoomBy(double factor, QPointF focal, QSizeF viewport) {
    return pinch(factor, focal, {}, viewport);
}

bool ViewZoom::follow(QPointF p, QSizeF viewport) {
    if (!zoomed() || !usable(viewport)) return false;
    auto shift = [](double at, double extent) {
        if (at < kFollowMargin) return kFollowMargin - at;
        if (at > extent - kFollowMargin) return (extent - kFollowMargin) - at;
        return 0.0;
    };
    // In a width of 1000, x = 970 is past 956, so the shift is -14 and a pan of -500 becomes -514.
    const QPointF d(shift(p.x(), viewport.width()), shift(p.y(), viewport.height()));
    if (d.isNull()) return false;
    return _set(_zoom, clampPan(_pan + d, viewport, _zoom));
}

bool ViewZoom::zoomCentered(double zoom, QSizeF viewport) {
    if (!usable(viewport)) return false;
    _pixelExact = false;
    const double z = std::clamp(zoom, kMinZoom, kMaxZoom);
    const QPointF pan(viewport.width() * (1.0 - z) / 2.0, viewport.height() * (1.0 - z) / 2.0);
    return _set(z, clampPan(pan, viewport, z));
}

bool ViewZoom::reset() {
    const bool wasExact = std::exchange(_pixelExact, false);
    return _set(1.0, {}) || wasExact;
}

bool ViewZoom::reclamp(QSizeF viewport) {
    if (!usable(viewport)) return false;
    return _set(_zoom, clampPan(_pan, viewport, _zoom));
}

bool ViewZoom::setPixelExact(bool on, double videoPixels, double boxWidth, double devicePixelRatio,
                             QSizeF viewport) {
    if (!on) return reset();
    if (!usable(viewport)) return false;
    _pixelExact = true;
    return refreshPixelExact(videoPixels, boxWidth, devicePixelRatio, viewport) || true;
}

bool ViewZoom::refreshPixelExact(double videoPixels, double boxWidth, double devicePixelRatio,
                                 QSizeF viewport) {
    if (!_pixelExact || !usable(viewport)) return false;
    double z = 1.0;
    // Without a known picture or box, z stays 1 and the view falls back to fit.
    if (videoPixels >= 1.0 && boxWidth > 0.0 && devicePixelRatio > 0.0)
        z = std::clamp(videoPixels / (boxWidth * devicePixelRatio), kMinZoom, kMaxZoom);
    if (z == _zoom) return reclamp(viewport);
    // The same content stays in the middle of the viewport.
    const QPointF centre(viewport.width() / 2.0, viewport.height() / 2.0);
    const QPointF pan = centre - (centre - _pan) * (z / _zoom);
    return _set(z, clampPan(pan, viewport, z));
}

}  // namespace pellora

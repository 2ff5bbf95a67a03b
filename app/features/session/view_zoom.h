#pragma once
// ViewZoom: the local zoom and pan of the remote view. The host's picture never changes; the
// viewport's content is drawn at pan + zoom × p for a viewport point p (as ViewGeometry maps
// it back), with zoom 1 (fit) up to 4 and the pan kept so that the zoomed content always
// covers the whole viewport.
//
// Ways in: a pinch (touch or a touchpad's gesture) with its focal point, Ctrl + wheel and
// Ctrl+= / Ctrl+- / Ctrl+0 about a point, following a cursor that comes near an edge, the
// resolution adapt's zoom into the centre, and the "1:1 pixels" mode, which shows one picture
// pixel per screen pixel and moves the view instead of scaling it to fit.
//
// Pure value logic; the session screen controller owns one and tells the view.

#include <QPointF>
#include <QSizeF>

namespace pellora {

class ViewZoom {
  public:
    static constexpr double kMinZoom = 1.0;
    static constexpr double kMaxZoom = 4.0;
    // Pinching back below this snaps to fit.
    static constexpr double kSnapToFit = 1.01;
    // Above this the view counts as zoomed ("1x" chip, cursor following).
    static constexpr double kZoomedThreshold = 1.05;
    static constexpr double kFollowMargin = 44.0;
    // One step of Ctrl+= / Ctrl+- or of a wheel notch with Ctrl.
    static constexpr double kKeyStep = 1.25;

    double zoom() const { return _zoom; }
    QPointF pan() const { return _pan; }
    bool zoomed() const { return _zoom > kZoomedThreshold; }
    bool pixelExact() const { return _pixelExact; }

    // zoom ≤ 1: (0, 0); else pan.x in [width × (1 − zoom), 0], pan.y likewise.
    static QPointF clampPan(QPointF pan, QSizeF viewport, double zoom);

    // An incremental pinch factor about `focal` (viewport coordinates) that moved by
    // `focalDelta`: the content under the fingers stays under them. Back near 1 it snaps to
    // fit. Returns true when zoom or pan changed. Leaves the 1:1 mode.
    bool pinch(double scale, QPointF focal, QPointF focalDelta, QSizeF viewport);
    // Multiplies the zoom by `factor` about `focal` (Ctrl + wheel, Ctrl+= / Ctrl+-).
    bool zoomBy(double factor, QPointF focal, QSizeF viewport);
    // Pans so that `point` (viewport coordinates, as shown) stays kFollowMargin from the
    // edges while the content can still move. Only while zoomed.
    bool follow(QPointF point, QSizeF viewport);
    // Zoom into the centre at `zoom`.
    bool zoomCentered(double zoom, QSizeF viewport);
    // Fit: zoom 1, no pan, 1:1 mode off.
    bool reset();
    // Re-clamps the pan after the viewport changed size.
    bool reclamp(QSizeF viewport);

    // 1:1 pixels: the zoom at which one pixel of the picture (`videoPixels` wide) covers one
    // device pixel in a box `boxWidth` logical pixels wide at `devicePixelRatio`; at least 1
    // (a picture smaller than the window is shown fitted). Keeps the view centred on the
    // same content.
    bool setPixelExact(bool on, double videoPixels, double boxWidth, double devicePixelRatio,
                       QSizeF viewport);
    // The box or the picture changed size: the 1:1 zoom is worked out again.
    bool refreshPixelExact(double videoPixels, double boxWidth, double devicePixelRatio,
                           QSizeF viewport);

  private:
    bool _set(double zoom, QPointF pan);

    double _zoom = 1.0;
    QPointF _pan;
    bool _pixelExact = false;
};

}  // namespace pellora

#include "features/session/pointer_mapping.h"

#include <algorithm>
#include <cmath>

namespace pellora {

std::optional<PointerMapping> normalizeInRect(QPointF local, QSizeF size) {
    const double w = size.width();
    const double h = size.height();
    if (!(w > 0.0) || !(h > 0.0) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    if (!std::isfinite(local.x()) || !std::isfinite(local.y())) return std::nullopt;
    const double nx = local.x() / w;
    const double ny = local.y() / h;
    PointerMapping mapping;
    mapping.inside = nx >= 0.0 && nx <= 1.0 && ny >= 0.0 && ny <= 1.0;
    mapping.norm = {std::clamp(nx, 0.0, 1.0), std::clamp(ny, 0.0, 1.0)};
    return mapping;
}

double ViewGeometry::aspectRatio() const {
    const double w = videoSize.width();
    const double h = videoSize.height();
    if (!(w >= 1.0) || !(h >= 1.0) || !std::isfinite(w) || !std::isfinite(h))
        return kFallbackAspect;
    return w / h;
}

QRectF ViewGeometry::videoBox() const {
    const double vw = viewport.width();
    const double vh = viewport.height();
    if (!(vw > 0.0) || !(vh > 0.0) || !std::isfinite(vw) || !std::isfinite(vh)) return {};
    const double aspect = aspectRatio();
    double bw = vw;
    double bh = vw / aspect;
    if (bh > vh) {
        bh = vh;
        bw = vh * aspect;
    }
    return {(vw - bw) / 2.0, (vh - bh) / 2.0, bw, bh};
}

std::optional<PointerMapping> ViewGeometry::map(QPointF viewportPoint) const {
    if (!(zoom > 0.0) || !std::isfinite(zoom)) return std::nullopt;
    const QRectF box = videoBox();
    if (box.isEmpty()) return std::nullopt;
    const QPointF content = (viewportPoint - pan) / zoom;
    return normalizeInRect(content - box.topLeft(), box.size());
}

}  // namespace pellora

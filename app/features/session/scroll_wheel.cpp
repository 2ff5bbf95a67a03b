/*
 * Turns arrow holds and track drags into vertical scroll amounts, which all leave through _scroll.
 * A hold lives in _holdDir and a one-shot timer that each tick starts again; a drag gathers travel
 * in _trackAcc from trackStart to trackEnd. Placement keeps no state: placement() measures the
 * free room, while topLeft() and moved() convert between pixels and fractions of it.
 */
#include "features/session/scroll_wheel.h"

#include <algorithm>
#include <cmath>

namespace pellora {

ScrollWheel::ScrollWheel(std::function<void(double, double)> onScroll, InputClock& clock)
    : _onScroll(std::move(onScroll)), _holdTimer(clock.createTimer()) {}

ScrollWheel::~ScrollWheel() = default;

void ScrollWheel::_scroll(double dy) {
    if (_onScroll) _onScroll(0.0, dy);
}

void ScrollWheel::startHold(int direction) {
    _holdTimer->stop();
    _holdDir = direction > 0 ? 1 : -1;
    _scroll(_holdDir * kFirstStep);
    _holdTimer->start(kRepeatInterval, [this] { _onHoldTick(); });
}

void ScrollWheel::_onHoldTick() {
    if (_holdDir == 0) return;
    _scroll(_holdDir * kRepeatStep);
    // A one-shot timer started again from its own tick: the repeat keeps its own pace.
    _holdTimer->start(kRepeatInterval, [this] { _onHoldTick(); });
}

void ScrollWheel::stopHold() {
    _holdTimer->stop();
    _holdDir = 0;
}

void ScrollWheel::trackStart() {
    _trackAcc = 0.0;
    _trackDragging = true;
}

void ScrollWheel::trackUpdate(double deltaY) {
    _trackAcc += -deltaY * 3.0;
    // Small moves wait until they add up: 0.25 px up gives 0.75 and is held, and a second one
    // reaches 1.5 and is sent.
    if (std::abs(_trackAcc) >= 1.5) {
        _scroll(_trackAcc);
        _trackAcc = 0.0;
    }
    _wheelOffset = std::clamp(_wheelOffset + deltaY * 0.45, -kMaxGripOffset, kMaxGripOffset);
}

void ScrollWheel::trackEnd() {
    if (std::abs(_trackAcc) >= 0.5) _scroll(_trackAcc);
    _trackAcc = 0.0;
    _trackDragging = false;
    _wheelOffset = 0.0;
}

ScrollWheel::Placement ScrollWheel::placement(QSizeF viewport, bool topBar, bool bottomBar) {
    Placement p;
    p.top = topBar ? 62.0 : 12.0;
    const double bottom = bottomBar ? 64.0 : 12.0;
    p.xRange = std::max(viewport.width() - kWidth - 8.0, 8.0) - 8.0;
    // moved() divides by the range, so it must stay above zero. The negated test also catches NaN,
    // which a plain <= 0.0 would let through.
    if (!(p.xRange > 0.0)) p.xRange = 1.0;
    p.yRange = std::max(viewport.height() - bottom - 248.0, p.top) - p.top;
    if (!(p.yRange > 0.0)) p.yRange = 1.0;
    return p;
}

QPointF ScrollWheel::Placement::topLeft(QPointF position) const {
    const double x = std::clamp(position.x(), 0.0, 1.0);
    const double y = std::clamp(position.y(), 0.0, 1.0);
    return {8.0 + x * xRange, top + y * yRange};
}

QPointF ScrollWheel::moved(QPointF start, QPointF delta, const Placement& placement) {
    return {std::clamp(start.x() + delta.x() / placement.xRange, 0.0, 1.0),
            std::clamp(start.y() + delta.y() / placement.yRange, 0.0, 1.0)};
}

}  // namespace pellora

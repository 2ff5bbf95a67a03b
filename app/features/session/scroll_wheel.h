#pragma once
// ScrollWheel: the on-screen scroll wheel's rules, for touch screens and for anyone without a
// wheel. Holding an arrow scrolls 120 at once and 65 every 70 ms until it is let go; dragging
// the track scrolls three times the finger's travel (dragging up scrolls up) and moves the
// grip with it; the wheel itself is placed by a fraction of the free room, moved by its handle
// and stored only when that drag ends.
//
// Scroll values follow the host convention (positive dy scrolls up) and are always vertical.
//
// Thread: the Qt main thread. `clock` must outlive this object; destroying it stops a hold.

#include <QPointF>
#include <QSizeF>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "features/session/input_clock.h"

namespace pellora {

class ScrollWheel {
  public:
    static constexpr double kFirstStep = 120.0;
    static constexpr double kRepeatStep = 65.0;
    static constexpr std::chrono::milliseconds kRepeatInterval{70};
    static constexpr double kMaxGripOffset = 26.0;
    static constexpr double kWidth = 40.0;

    ScrollWheel(std::function<void(double dx, double dy)> onScroll, InputClock& clock);
    ~ScrollWheel();

    // +1 while the up arrow is held, −1 for the down arrow.
    void startHold(int direction);
    void stopHold();
    void trackStart();
    void trackUpdate(double deltaY);
    void trackEnd();

    int holdDirection() const { return _holdDir; }
    bool trackDragging() const { return _trackDragging; }
    double gripOffset() const { return _wheelOffset; }

    // Where the wheel sits: the free room it moves in for a viewport, and the top-left corner
    // for a position (fractions 0..1, (1, 0.5) = right edge, vertically centred).
    struct Placement {
        double xRange = 1.0;
        double yRange = 1.0;
        double top = 12.0;
        QPointF topLeft(QPointF position) const;
    };
    // `topBar`: the top bar shows; `bottomBar`: the touch layout's bottom bar shows.
    static Placement placement(QSizeF viewport, bool topBar, bool bottomBar);
    // A handle drag by `delta` logical pixels from `start`, clamped to 0..1.
    static QPointF moved(QPointF start, QPointF delta, const Placement& placement);

  private:
    void _scroll(double dy);
    void _onHoldTick();

    std::function<void(double, double)> _onScroll;
    std::unique_ptr<InputTimer> _holdTimer;
    double _trackAcc = 0.0;
    double _wheelOffset = 0.0;
    bool _trackDragging = false;
    int _holdDir = 0;
};

}  // namespace pellora

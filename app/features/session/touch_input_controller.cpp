#include "features/session/touch_input_controller.h"

#include <QLineF>
#include <algorithm>
#include <cmath>

namespace pellora {
namespace {

double distance(QPointF a, QPointF b) {
    return QLineF(a, b).length();
}

NormPoint clampNorm(NormPoint p) {
    return {std::clamp(p.x, 0.0, 1.0), std::clamp(p.y, 0.0, 1.0)};
}

// A gesture whose start time is unknown counts as long ago.
constexpr double kUnknownAgeMs = 1000.0;

}  // namespace

TouchInputController::TouchInputController(TouchInputMode mode, Callbacks callbacks,
                                           InputClock& clock)
    : _mode(mode),
      _cb(std::move(callbacks)),
      _clock(clock),
      _holdTimer(clock.createTimer()),
      _pressTimer(clock.createTimer()) {}

TouchInputController::~TouchInputController() = default;

double TouchInputController::_nowMs() const {
    return static_cast<double>(_clock.nowMicros()) / 1000.0;
}

std::size_t TouchInputController::_indexOf(int id) const {
    for (std::size_t i = 0; i < _pointers.size(); ++i)
        if (_pointers[i].first == id) return i;
    return _pointers.size();
}

void TouchInputController::_updateCursor(NormPoint norm) {
    _cursorNorm = clampNorm(norm);
    if (_cb.cursorChanged) _cb.cursorChanged(_cursorNorm);
}

void TouchInputController::_setDragging(bool dragging) {
    if (dragging == _dragging) return;
    _dragging = dragging;
    if (_cb.draggingChanged) _cb.draggingChanged(dragging);
}

void TouchInputController::_engageDrag(int button) {
    _buttonDown = true;
    _setDragging(true);
    if (_cb.mouseMove) _cb.mouseMove(_cursorNorm);
    if (_cb.mouseDown) _cb.mouseDown(_cursorNorm, button);
}

void TouchInputController::_cancelActiveMouseDown() {
    if (!_buttonDown) return;
    if (_cb.mouseUp) _cb.mouseUp(_cursorNorm, _button);
    _buttonDown = false;
    _setDragging(false);
}

void TouchInputController::cancelTimers() {
    _holdTimer->stop();
    _pressTimer->stop();
}

void TouchInputController::setMode(TouchInputMode mode) {
    if (mode == _mode) return;
    _cancelActiveMouseDown();
    cancelTimers();
    _mode = mode;
    if (_cb.cursorChanged) _cb.cursorChanged(_cursorNorm);
}

void TouchInputController::setCursorNorm(NormPoint norm) {
    _cursorNorm = clampNorm(norm);
}

void TouchInputController::reset() {
    _cancelActiveMouseDown();
    cancelTimers();
    _pointers.clear();
    _blocked = false;
    _primaryPointer.reset();
    _moved = false;
    _tapDragArmed = false;
    _twoFingerTap = false;
    _scrollAccX = 0.0;
    _scrollAccY = 0.0;
    _twoFingerKind = TwoFingerKind::undecided;
}

// ---- Finger down ---------------------------------------------------------------------------

void TouchInputController::handlePointerDown(QPointF global, std::optional<NormPoint> norm,
                                             int id) {
    const std::size_t at = _indexOf(id);
    if (at < _pointers.size())
        _pointers[at].second = global;
    else
        _pointers.emplace_back(id, global);
    const std::size_t fingers = _pointers.size();
    if (fingers == 2) {
        cancelTimers();
        _tapDragArmed = false;
        _cancelActiveMouseDown();
        _initTwoFingerGesture(norm);
        return;
    }
    if (fingers >= 3) {
        cancelTimers();
        _cancelActiveMouseDown();
        _twoFingerTap = false;
        _blocked = true;
        return;
    }

    const double now = _nowMs();
    _blocked = false;
    _twoFingerTap = false;
    _twoFingerKind = TwoFingerKind::undecided;
    _primaryPointer = id;
    _downAt = now;
    _downPos = _lastPos = global;
    _moved = false;
    _buttonDown = false;
    _button = rightClickMode ? 1 : 0;

    if (_mode == TouchInputMode::trackpad) {
        _tapDragArmed = _lastTapAt && now - *_lastTapAt <= double(kTapMax.count()) &&
                        distance(global, _lastTapPos) <= kTapDragDistance;
        _holdTimer->start(kHoldDelay, [this] { _onHoldTimer(); });
        return;  // the cursor stays where it was
    }

    _snapNorm.reset();
    if (_lastTouchTapAt && now - *_lastTouchTapAt <= double(kDoubleTapWindow.count()) &&
        distance(global, _lastTouchTapPos) <= kDoubleTapDistance)
        _snapNorm = _lastTouchTapNorm;
    const std::optional<NormPoint> target = _snapNorm ? _snapNorm : norm;
    if (!target) return;
    _updateCursor(*target);
    if (_cb.mouseMove) _cb.mouseMove(_cursorNorm);
    _pressTarget = _cursorNorm;
    _pressTimer->start(kPressDelay, [this] { _onPressTimer(); });
}

void TouchInputController::_onHoldTimer() {
    // The gesture may have changed since the timer started.
    if (_pointers.size() != 1 || _primaryPointer != _pointers.front().first || _moved ||
        _buttonDown || _blocked)
        return;
    _engageDrag(_button);
}

void TouchInputController::_onPressTimer() {
    if (_pointers.size() != 1 || _primaryPointer != _pointers.front().first || _buttonDown ||
        _blocked)
        return;
    _buttonDown = true;
    _setDragging(true);
    if (_cb.mouseDown) _cb.mouseDown(_pressTarget, _button);
}

// ---- Finger move ---------------------------------------------------------------------------

void TouchInputController::handlePointerMove(QPointF global, std::optional<NormPoint> norm, int id,
                                             QSizeF boxSize, double zoom) {
    const std::size_t at = _indexOf(id);
    if (at >= _pointers.size()) return;  // never went down
    _pointers[at].second = global;
    if (_blocked) return;
    if (_pointers.size() >= 2) {
        _handleTwoFingerMove(norm);
        return;
    }
    if (_primaryPointer != id) return;

    const QPointF delta = global - _lastPos;
    _lastPos = global;
    if (distance(global, _downPos) > kMoveSlop) {
        _moved = true;
        _holdTimer->stop();
    }

    NormPoint next;
    if (_mode == TouchInputMode::trackpad) {
        if (_tapDragArmed && _moved && !_buttonDown) {
            _tapDragArmed = false;
            _engageDrag(_button);  // tap, then touch and slide: a drag
        }
        if (!(boxSize.width() > 0.0) || !(boxSize.height() > 0.0)) return;
        const double speed = std::hypot(delta.x(), delta.y());
        const double gain = (std::clamp(speed / 26.0, 0.0, 1.35) + 1.2) / std::max(zoom, 1.0);
        next = {_cursorNorm.x + delta.x() * gain / boxSize.width(),
                _cursorNorm.y + delta.y() * gain / boxSize.height()};
    } else {
        if (!norm) return;
        if (_moved) {
            _snapNorm.reset();
            if (!_buttonDown) {
                // Pressed at the touch-down point before the first move goes out.
                _pressTimer->stop();
                _buttonDown = true;
                _setDragging(true);
                if (_cb.mouseDown) _cb.mouseDown(_cursorNorm, _button);
            }
        }
        next = *norm;
    }
    _updateCursor(next);
    if (_cb.mouseMove) _cb.mouseMove(_cursorNorm);
}

// ---- Finger up -----------------------------------------------------------------------------

void TouchInputController::handlePointerUp(QPointF global, std::optional<NormPoint> norm, int id) {
    const std::size_t at = _indexOf(id);
    if (at >= _pointers.size()) return;
    const std::size_t before = _pointers.size();
    _pointers.erase(_pointers.begin() + static_cast<std::ptrdiff_t>(at));
    const double now = _nowMs();

    if (before == 2 && _pointers.size() == 1) {
        _lastTouchTapAt.reset();
        const double age = _twoFingerStartAt ? now - *_twoFingerStartAt : kUnknownAgeMs;
        // A gesture a third finger made inert stays inert: no right click either.
        if (!_blocked && _twoFingerKind == TwoFingerKind::undecided &&
            age <= double(kTapMax.count()) && _twoFingerMaxTravel <= kTwoFingerTapTravel)
            _twoFingerTap = true;
        _blocked = true;
        _flushPendingScroll();
        return;
    }
    if (!_pointers.empty()) return;
    cancelTimers();

    if (_twoFingerTap) {
        _twoFingerTap = false;
        _blocked = false;
        _updateCursor(_mode == TouchInputMode::trackpad ? _cursorNorm : _twoFingerTapNorm);
        if (_cb.mouseMove) _cb.mouseMove(_cursorNorm);
        if (_cb.mouseDown) _cb.mouseDown(_cursorNorm, 1);
        if (_cb.mouseUp) _cb.mouseUp(_cursorNorm, 1);
        return;
    }
    if (_blocked) {
        _blocked = false;
        _flushPendingScroll();
        return;
    }

    if (_primaryPointer == id) {
        const double held = _downAt ? now - *_downAt : kUnknownAgeMs;
        if (_buttonDown) {
            if (_mode == TouchInputMode::touchpad && norm) _updateCursor(_snapNorm.value_or(*norm));
            if (_cb.mouseUp) _cb.mouseUp(_cursorNorm, _button);
            _buttonDown = false;
            _setDragging(false);
        } else if (_moved || held > double(kTapMax.count())) {
            // A slide or a long still touch: no click.
        } else {
            if (_mode == TouchInputMode::touchpad) {
                const std::optional<NormPoint> target = _snapNorm ? _snapNorm : norm;
                if (target) _updateCursor(*target);
            }
            if (_cb.mouseMove) _cb.mouseMove(_cursorNorm);
            if (_cb.mouseDown) _cb.mouseDown(_cursorNorm, _button);
            if (_cb.mouseUp) _cb.mouseUp(_cursorNorm, _button);
            if (_mode == TouchInputMode::trackpad) {
                if (_tapDragArmed) {
                    _lastTapAt.reset();  // the second tap of a pair: a third starts anew
                } else {
                    _lastTapAt = now;
                    _lastTapPos = global;
                }
            } else if (!_snapNorm) {
                _lastTouchTapAt = now;
                _lastTouchTapPos = global;
                _lastTouchTapNorm = _cursorNorm;
            } else {
                _lastTouchTapAt.reset();
            }
        }
    }
    _primaryPointer.reset();
    _tapDragArmed = false;
    _snapNorm.reset();
}

void TouchInputController::handlePointerCancel(int id) {
    const std::size_t at = _indexOf(id);
    if (at >= _pointers.size()) return;
    _pointers.erase(_pointers.begin() + static_cast<std::ptrdiff_t>(at));
    if (_pointers.empty()) {
        reset();
        return;
    }
    cancelTimers();
    _cancelActiveMouseDown();
    _blocked = true;
}

// ---- Two fingers ---------------------------------------------------------------------------

void TouchInputController::_initTwoFingerGesture(std::optional<NormPoint> norm) {
    const QPointF a = _pointers[0].second;
    const QPointF b = _pointers[1].second;
    _twoFingerStartCenter = _twoFingerLastCenter = (a + b) / 2.0;
    _twoFingerStartSpan = _twoFingerLastSpan = distance(a, b);
    _twoFingerStartAt = _nowMs();
    _twoFingerKind = TwoFingerKind::undecided;
    _twoFingerMaxTravel = 0.0;
    _scrollAccX = 0.0;
    _scrollAccY = 0.0;
    _twoFingerTapNorm = norm.value_or(_cursorNorm);
}

void TouchInputController::_handleTwoFingerMove(std::optional<NormPoint> norm) {
    const QPointF a = _pointers[0].second;
    const QPointF b = _pointers[1].second;
    const QPointF mid = (a + b) / 2.0;
    const double span = distance(a, b);
    const QPointF step = mid - _twoFingerLastCenter;
    const double travel = distance(mid, _twoFingerStartCenter);
    _twoFingerMaxTravel = std::max(_twoFingerMaxTravel, travel);
    const double spanChange = std::abs(span - _twoFingerStartSpan);
    const double relChange =
        _twoFingerStartSpan > 1.0 ? std::abs(span / _twoFingerStartSpan - 1.0) : 0.0;

    if (_twoFingerKind == TwoFingerKind::undecided) {
        if (spanChange > 18.0 && (spanChange > 0.85 * travel || relChange > 0.14)) {
            _twoFingerKind = TwoFingerKind::pinch;
        } else if (travel > 10.0) {
            _twoFingerKind = TwoFingerKind::scroll;
            // The host scrolls what lies under the fingers.
            if (_mode == TouchInputMode::touchpad && norm) {
                _updateCursor(*norm);
                if (_cb.mouseMove) _cb.mouseMove(_cursorNorm);
            }
        }
    } else if (_twoFingerKind == TwoFingerKind::scroll) {
        _scrollAccX += step.x() * 2.0;
        _scrollAccY += step.y() * 2.0;
        if (std::abs(_scrollAccX) >= 1.5 || std::abs(_scrollAccY) >= 1.5) {
            if (_cb.scroll) _cb.scroll(_scrollAccX, _scrollAccY);
            _scrollAccX = 0.0;
            _scrollAccY = 0.0;
        }
    } else if (_twoFingerLastSpan > 1.0 && _cb.pinchZoom) {
        _cb.pinchZoom(span / _twoFingerLastSpan, mid, step);
    }
    // Movement while undecided is never scrolled or zoomed.
    _twoFingerLastCenter = mid;
    _twoFingerLastSpan = span;
}

void TouchInputController::_flushPendingScroll() {
    if ((std::abs(_scrollAccX) >= 0.5 || std::abs(_scrollAccY) >= 0.5) && _cb.scroll)
        _cb.scroll(_scrollAccX, _scrollAccY);
    _scrollAccX = 0.0;
    _scrollAccY = 0.0;
}

}  // namespace pellora

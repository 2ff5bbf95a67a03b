/*
 * Converts mapped pointer positions, button masks and scroll deltas into messages for the
 * session's sink. Mouse buttons pass through the tracker's diff, touch buttons through a set of
 * their own, and both meet in _sendMouseButton(). Moves go through a throttle that either sends at
 * once or parks the newest position until the timer fires. The last sent position is shared by
 * moves and buttons: it filters out jitter and serves as the place for releases that have no
 * position.
 */
#include "features/session/pointer_input.h"

#include <cmath>

#include "protocol/input_protocol.h"

namespace pellora {

PointerInput::PointerInput(SessionInputSink& sink, RemoteKeyboard& keyboard, InputClock& clock)
    : _sink(sink), _keyboard(keyboard), _clock(clock), _moveTimer(clock.createTimer()) {}

PointerInput::~PointerInput() {
    // The timer's callback captures this object, so it must not fire any more.
    _moveTimer->stop();
}

PointerMapping PointerInput::_fallbackMapping() const {
    // Marked as outside the picture, so this mapping can carry releases but never start a press.
    return {false, _lastSentNorm.value_or(NormPoint{0.5, 0.5})};
}

bool PointerInput::pointerDown(std::optional<PointerMapping> at, int buttons) {
    if (!_sink.isConnected()) return false;
    // A press without a position sends nothing, yet the result is still true because it depends on
    // the connection alone.
    if (at) _applyMouseButtons(buttons, *at);
    return true;
}

void PointerInput::pointerMove(std::optional<PointerMapping> at, int buttons) {
    if (!at) return;
    // A mask of 0 is not diffed here, so a hover does not release anything; that is left to
    // pointerUp() and pointerCancel().
    if (buttons != 0) _applyMouseButtons(buttons, *at);
    // Outside the picture the move still goes out, at the clamped edge position.
    if (_sink.isConnected()) _scheduleThrottledMouseMove(at->norm);
}

void PointerInput::pointerUp(std::optional<PointerMapping> at, int buttons) {
    _applyMouseButtons(buttons, at.value_or(_fallbackMapping()));
}

void PointerInput::pointerCancel() {
    _applyMouseButtons(0, _fallbackMapping());
}

void PointerInput::_applyMouseButtons(int buttons, const PointerMapping& at) {
    // Read before update() changes the held set, since the sticky modifiers go down only for a
    // click that starts with no button held.
    const bool wasIdle = !_buttonTracker.anyHeld();
    const bool allowPress = at.inside && _sink.isConnected();
    const auto changes = _buttonTracker.update(buttons, allowPress);
    for (const auto& change : changes) {
        // The modifiers must precede the button message, or the host would see a plain click. For
        // the same reason they are let go only after the last button's release has been sent.
        if (change.down && wasIdle) _keyboard.pressStickyForClick();
        _sendMouseButton(at.norm, change.button, change.down);
    }
    if (!changes.empty() && !_buttonTracker.anyHeld()) _keyboard.releaseStickyAfterClick();
}

void PointerInput::_sendMouseButton(NormPoint at, int button, bool down) {
    // The button message carries the position, so a move still waiting is dropped.
    _flushPendingMove();
    _lastSentNorm = at;
    ++_inputSeq;
    const int display = _sink.hostMonitorIndex();
    _sink.sendReliableInputMessage(down
                                       ? InputProtocol::encodeMouseDown(button, display, at.x, at.y)
                                       : InputProtocol::encodeMouseUp(button, display, at.x, at.y));
}

void PointerInput::_scheduleThrottledMouseMove(NormPoint at) {
    const std::int64_t windowMs = kMoveWindow.count();
    // Starting from a full window lets the very first move go out at once.
    std::int64_t elapsedMs = windowMs;
    // Division drops the fraction, so 1.5 ms counts as 1 and the timer waits 3 ms. Rounding this
    // way can lengthen the window but not shorten it.
    if (_lastMoveSentAt) elapsedMs = (_clock.nowMicros() - *_lastMoveSentAt) / 1000;
    if (elapsedMs >= 0 && elapsedMs < windowMs) {
        _pendingMoveNorm = at;  // newest wins
        // A running timer is left alone; restarting it on each move would let a steady stream
        // postpone the send indefinitely.
        if (!_moveTimer->isActive())
            _moveTimer->start(std::chrono::milliseconds(windowMs - elapsedMs),
                              [this] { _onMoveTimer(); });
        return;
    }
    // A clock that went backwards (elapsedMs < 0) must not hold moves back for ever.
    _flushPendingMove();
    _sendMouseMoveNow(at);
}

void PointerInput::_onMoveTimer() {
    const auto pending = _pendingMoveNorm;
    _pendingMoveNorm.reset();
    // The session may have disconnected while the position was waiting.
    if (pending && _sink.isConnected()) _sendMouseMoveNow(*pending);
}

void PointerInput::_flushPendingMove() {
    _moveTimer->stop();
    _pendingMoveNorm.reset();
}

void PointerInput::_sendMouseMoveNow(NormPoint at) {
    // The tolerance keeps a step of exactly kMoveJitter a step: 0.50005 - 0.5 is a hair
    // below 0.00005 in binary floating point.
    constexpr double kJitter = kMoveJitter - 1e-12;
    // Both axes must be within the tolerance. Buttons update the last position too, so a move to
    // the spot of a click just sent is dropped.
    if (_lastSentNorm && std::abs(at.x - _lastSentNorm->x) < kJitter &&
        std::abs(at.y - _lastSentNorm->y) < kJitter)
        return;  // the time stamp stays, so the next real move is not held back
    _lastSentNorm = at;
    _lastMoveSentAt = _clock.nowMicros();
    ++_inputSeq;
    _sink.sendInputMessage(
        InputProtocol::encodeMouseMove(_sink.hostMonitorIndex(), _inputSeq, at.x, at.y));
}

void PointerInput::wheel(double scrollDx, double scrollDy) {
    if (!_sink.isConnected()) return;
    // Infinities and NaN are kept out of the message.
    if (!std::isfinite(scrollDx) || !std::isfinite(scrollDy)) return;
    // 0 - v rather than -v: a still axis goes out as 0, not -0.
    _sink.sendReliableInputMessage(
        InputProtocol::encodeMouseScroll(0.0 - scrollDx, 0.0 - scrollDy));
}

void PointerInput::panZoomStart() {
    _panZoomScroll = {};
}

void PointerInput::panZoomUpdate(double panDx, double panDy) {
    if (!_sink.isConnected()) return;
    if (!std::isfinite(panDx) || !std::isfinite(panDy)) return;
    // Small steps add up after scaling: a pan of 0.5 gives 0.75 and waits, a second one makes 1.5,
    // which is sent whole and leaves no remainder.
    _panZoomScroll += QPointF(panDx, panDy) * kPanScrollFactor;
    if (std::abs(_panZoomScroll.x()) >= 1.0 || std::abs(_panZoomScroll.y()) >= 1.0) {
        handleTouchScroll(_panZoomScroll.x(), _panZoomScroll.y());
        _panZoomScroll = {};
    }
}

void PointerInput::panZoomEnd() {
    // The leftover is sent from half a pixel upwards: a final pan of 0.4 scales to 0.6 and goes
    // out, one of 0.3 scales to 0.45 and is discarded.
    if (std::abs(_panZoomScroll.x()) >= 0.5 || std::abs(_panZoomScroll.y()) >= 0.5)
        handleTouchScroll(_panZoomScroll.x(), _panZoomScroll.y());
    _panZoomScroll = {};
}

// Phased events feed the pan accumulator and the rest go straight to wheel(). One notch up, an
// angle delta of 120, becomes a scroll delta of -50, which wheel() negates and sends as 50.
void PointerInput::qtWheel(QPointF angleDelta, QPointF pixelDelta, Qt::ScrollPhase phase) {
    switch (phase) {
        case Qt::ScrollBegin:
            panZoomStart();
            if (!pixelDelta.isNull()) panZoomUpdate(pixelDelta.x(), pixelDelta.y());
            return;
        case Qt::ScrollUpdate:
        case Qt::ScrollMomentum:
            // Qt's positive pixel delta moves the content down, as the fingers did.
            panZoomUpdate(pixelDelta.x(), pixelDelta.y());
            return;
        case Qt::ScrollEnd:
            panZoomEnd();
            return;
        case Qt::NoScrollPhase:
            break;
    }
    // Qt's deltas are positive for scrolling up, a scroll delta is positive downwards.
    if (!pixelDelta.isNull())
        wheel(-pixelDelta.x(), -pixelDelta.y());
    else if (!angleDelta.isNull())
        wheel(-angleDelta.x() / 120.0 * kWheelNotchPixels,
              -angleDelta.y() / 120.0 * kWheelNotchPixels);
}

void PointerInput::handleTouchScroll(double dx, double dy) {
    if (!_sink.isConnected()) return;
    _sink.sendReliableInputMessage(InputProtocol::encodeMouseScroll(dx, dy));
}

void PointerInput::touchMouseDown(NormPoint at, int button) {
    if (!_sink.isConnected()) return;
    _keyboard.pressStickyForClick();
    // Remembered so that touchMouseUp() or releaseAllInput() can still send the release after the
    // connection is gone.
    _touchHeldButtons.insert(button);
    _sendMouseButton(at, button, true);
}

void PointerInput::touchMouseMove(NormPoint at) {
    if (_sink.isConnected()) _scheduleThrottledMouseMove(at);
}

void PointerInput::touchMouseUp(NormPoint at, int button) {
    const bool wasHeld = _touchHeldButtons.erase(button) > 0;
    // While connected, a release goes out even for a button not recorded as held; otherwise only a
    // held one is sent.
    if (wasHeld || _sink.isConnected()) _sendMouseButton(at, button, false);
    if (_touchHeldButtons.empty()) _keyboard.releaseStickyAfterClick();
}

void PointerInput::releaseAllInput() {
    const NormPoint at = _lastSentNorm.value_or(NormPoint{0.5, 0.5});
    for (int button : _buttonTracker.releaseAll()) _sendMouseButton(at, button, false);
    // The set is emptied before sending, and the explicit clear() is needed because a moved-from
    // set has no guaranteed contents.
    const auto touchHeld = std::move(_touchHeldButtons);
    _touchHeldButtons.clear();
    for (int button : touchHeld) _sendMouseButton(at, button, false);
    // The keyboard comes last, so modifiers wrapped around a click are still down when its button
    // goes up.
    _keyboard.releaseAll();
}

}  // namespace pellora

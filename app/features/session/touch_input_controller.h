#pragma once
// TouchInputController: raw touch points over the remote view turned into mouse actions, two-
// finger scrolling and pinch zoom. A touch screen cannot hover, so a finger's meaning is only
// known after it moved, stayed or lifted; this class decides.
//
//  - trackpad mode: the screen is a laptop trackpad. A finger moves the cursor relatively
//    (faster strokes move it further), a tap clicks at the cursor, a long press (350 ms) or a
//    tap followed by touch-and-slide drags.
//  - touchpad mode: direct touch. The cursor jumps under the finger, touching and sliding
//    drags, a quick second tap near the first clicks exactly on the first one's point so the
//    host sees a double click.
//  - both: two fingers sliding scroll, two fingers spreading zoom the local view, a short
//    still two-finger touch is a right click. A third finger, or one finger left after two,
//    makes the rest of the sequence inert until every finger is up.
//
// Positions called "global" are window coordinates in logical pixels (distances between them
// decide taps and gestures); "norm" positions are fractions of the remote picture (nothing
// when a point could not be mapped). The controller owns no channel: it calls the screen back.
//
// Thread: the Qt main thread. `clock` must outlive this object; timers die with it.

#include <QPointF>
#include <QSizeF>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "features/session/input_clock.h"
#include "features/session/pointer_mapping.h"
#include "protocol/touch_input_mode.h"

namespace pellora {

class TouchInputController {
  public:
    struct Callbacks {
        std::function<void(NormPoint)> cursorChanged;
        std::function<void(bool)> draggingChanged;
        std::function<void(NormPoint, int button)> mouseDown;
        std::function<void(NormPoint)> mouseMove;
        std::function<void(NormPoint, int button)> mouseUp;
        // Incremental factor, focal point (global) and how far the focal point moved.
        std::function<void(double scale, QPointF focal, QPointF focalDelta)> pinchZoom;
        // Host convention: fingers moving down give a positive dy.
        std::function<void(double dx, double dy)> scroll;
    };

    static constexpr double kMoveSlop = 10.0;  // logical pixels before a finger "moved"
    static constexpr std::chrono::milliseconds kTapMax{280};
    static constexpr std::chrono::milliseconds kHoldDelay{350};
    static constexpr std::chrono::milliseconds kPressDelay{150};
    static constexpr double kTapDragDistance = 28.0;
    static constexpr std::chrono::milliseconds kDoubleTapWindow{400};
    static constexpr double kDoubleTapDistance = 25.0;
    static constexpr double kTwoFingerTapTravel = 14.0;

    TouchInputController(TouchInputMode mode, Callbacks callbacks, InputClock& clock);
    ~TouchInputController();
    TouchInputController(const TouchInputController&) = delete;
    TouchInputController& operator=(const TouchInputController&) = delete;

    void handlePointerDown(QPointF global, std::optional<NormPoint> norm, int id);
    // `boxSize`: the displayed video box in logical pixels; `zoom`: the local view's zoom.
    void handlePointerMove(QPointF global, std::optional<NormPoint> norm, int id, QSizeF boxSize,
                           double zoom);
    void handlePointerUp(QPointF global, std::optional<NormPoint> norm, int id);
    void handlePointerCancel(int id);

    // A new mode releases an owed button, cancels the timers and reports the cursor.
    void setMode(TouchInputMode mode);
    TouchInputMode mode() const { return _mode; }
    // Stored clamped to 0..1, not reported (mouse movement keeps it in step).
    void setCursorNorm(NormPoint norm);
    NormPoint cursorNorm() const { return _cursorNorm; }
    // Releases an owed button and forgets the gesture (the last taps are kept).
    void reset();
    void cancelTimers();

    // Taps and presses use the right button (1) instead of the left (0).
    bool rightClickMode = false;
    bool dragging() const { return _dragging; }

  private:
    enum class TwoFingerKind {
        undecided,  // two fingers down, not moved enough to tell
        scroll,     // the midpoint travels: scroll
        pinch,      // the span changes: zoom
    };

    double _nowMs() const;
    std::size_t _indexOf(int id) const;
    void _updateCursor(NormPoint norm);
    void _setDragging(bool dragging);
    void _engageDrag(int button);
    void _cancelActiveMouseDown();
    void _initTwoFingerGesture(std::optional<NormPoint> norm);
    void _handleTwoFingerMove(std::optional<NormPoint> norm);
    void _flushPendingScroll();
    void _onHoldTimer();
    void _onPressTimer();

    TouchInputMode _mode;
    Callbacks _cb;
    InputClock& _clock;
    std::unique_ptr<InputTimer> _holdTimer;
    std::unique_ptr<InputTimer> _pressTimer;

    NormPoint _cursorNorm{0.5, 0.5};
    bool _dragging = false;
    std::vector<std::pair<int, QPointF>> _pointers;  // in order of arrival
    bool _blocked = false;
    std::optional<int> _primaryPointer;
    std::optional<double> _downAt;
    QPointF _downPos;
    QPointF _lastPos;
    bool _moved = false;
    bool _buttonDown = false;
    int _button = 0;
    bool _tapDragArmed = false;
    std::optional<double> _lastTapAt;
    QPointF _lastTapPos;
    std::optional<double> _lastTouchTapAt;
    QPointF _lastTouchTapPos;
    NormPoint _lastTouchTapNorm;
    std::optional<NormPoint> _snapNorm;
    NormPoint _pressTarget;  // where the touchpad press timer presses
    TwoFingerKind _twoFingerKind = TwoFingerKind::undecided;
    std::optional<double> _twoFingerStartAt;
    QPointF _twoFingerStartCenter;
    QPointF _twoFingerLastCenter;
    double _twoFingerStartSpan = 0.0;
    double _twoFingerLastSpan = 0.0;
    double _twoFingerMaxTravel = 0.0;
    bool _twoFingerTap = false;
    NormPoint _twoFingerTapNorm{0.5, 0.5};
    double _scrollAccX = 0.0;
    double _scrollAccY = 0.0;
};

}  // namespace pellora

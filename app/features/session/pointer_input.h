#pragma once
// PointerInput: mouse, pen and trackpad input over the remote view, turned into "mm", "md",
// "mu" and "ms". It owns the decisions that make remote control feel right:
//  - moves: at most one "mm" per 4 ms window (newest position wins, sent when the window
//    ends), positions closer than 0.00005 to the last one sent are dropped, and moves travel
//    on the unreliable input channel so a lost move is replaced instead of delaying others;
//  - buttons: the pressed bits are diffed against the held set; presses only inside the
//    picture while connected, releases always (outside the picture at the clamped edge), on
//    the reliable channel; armed sticky modifiers of the keyboard wrap a click;
//  - scrolling: wheel deltas as delivered, trackpad pans accumulated until a pixel is due.
// Positions arrive already mapped (ViewGeometry::map); a position that could not be mapped
// is nothing.
//
// Thread: the Qt main thread. `sink`, `keyboard` and `clock` must outlive this object.
// Destroying it cancels a pending move but sends nothing: call releaseAllInput() first.

#include <QPointF>
#include <Qt>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "features/session/input_clock.h"
#include "features/session/mouse_button_tracker.h"
#include "features/session/pointer_mapping.h"
#include "features/session/remote_keyboard.h"
#include "features/session/session_input_sink.h"

namespace pellora {

class PointerInput {
  public:
    static constexpr std::chrono::milliseconds kMoveWindow{4};
    // Moves closer than this (on both axes) to the last sent position are not sent.
    static constexpr double kMoveJitter = 0.00005;
    // Distance of one wheel notch (Qt's angle delta of 120) in logical pixels.
    static constexpr double kWheelNotchPixels = 50.0;
    static constexpr double kPanScrollFactor = 1.5;

    PointerInput(SessionInputSink& sink, RemoteKeyboard& keyboard, InputClock& clock);
    ~PointerInput();
    PointerInput(const PointerInput&) = delete;
    PointerInput& operator=(const PointerInput&) = delete;

    // A button went down (`buttons`: the Qt::MouseButtons now pressed). Ignored unless
    // connected; returns true when the press belongs to the live session, so the screen
    // unlocks audio playback and focuses the remote keyboard.
    bool pointerDown(std::optional<PointerMapping> at, int buttons);
    // The pointer moved; `buttons` 0 for a hover. With buttons pressed they are diffed
    // first (a drag from a black bar into the picture presses at the first point inside).
    void pointerMove(std::optional<PointerMapping> at, int buttons);
    // A button went up; `buttons` is what is still pressed (0 when the last one was let go).
    // Without a mapping the release goes out at the last sent position, or the centre.
    void pointerUp(std::optional<PointerMapping> at, int buttons = 0);
    // The pointer sequence was cancelled: every held button is released.
    void pointerCancel();

    // A wheel step as a scroll delta in logical pixels (positive = content scrolls down,
    // i.e. the view moves towards the end); sent negated. Only while connected.
    void wheel(double scrollDx, double scrollDy);
    // Trackpad pan gesture: deltas in logical pixels in the direction the fingers moved.
    void panZoomStart();
    void panZoomUpdate(double panDx, double panDy);
    void panZoomEnd();
    // A Qt wheel event: a phased pixel event (ScrollBegin / ScrollUpdate / ScrollMomentum /
    // ScrollEnd) is a trackpad pan; anything else is a wheel, by its pixel delta when it has
    // one, else by its angle delta (120 per notch = kWheelNotchPixels).
    void qtWheel(QPointF angleDelta, QPointF pixelDelta, Qt::ScrollPhase phase);

    // One "ms" with these deltas (host convention: positive dy scrolls up), while connected.
    void handleTouchScroll(double dx, double dy);

    // The touch controller's mouse output: presses while connected; a release is sent for a
    // held button even after the session left the connected phase.
    void touchMouseDown(NormPoint at, int button);
    void touchMouseMove(NormPoint at);
    void touchMouseUp(NormPoint at, int button);

    // Releases every held mouse and touch button at the last sent position (or the centre),
    // then every key and click modifier of the keyboard. Called when the screen goes away,
    // the session leaves the connected phase, keyboard focus is lost, or the window is
    // deactivated.
    void releaseAllInput();

    std::optional<NormPoint> lastSentNorm() const { return _lastSentNorm; }
    std::int64_t inputSeq() const { return _inputSeq; }
    bool movePending() const { return _pendingMoveNorm.has_value(); }
    const MouseButtonTracker& buttons() const { return _buttonTracker; }

  private:
    void _applyMouseButtons(int buttons, const PointerMapping& at);
    void _sendMouseButton(NormPoint at, int button, bool down);
    void _scheduleThrottledMouseMove(NormPoint at);
    void _sendMouseMoveNow(NormPoint at);
    void _flushPendingMove();
    void _onMoveTimer();
    PointerMapping _fallbackMapping() const;

    SessionInputSink& _sink;
    RemoteKeyboard& _keyboard;
    InputClock& _clock;
    std::unique_ptr<InputTimer> _moveTimer;

    std::optional<NormPoint> _lastSentNorm;
    std::optional<std::int64_t> _lastMoveSentAt;  // none: no move sent yet
    std::optional<NormPoint> _pendingMoveNorm;
    std::int64_t _inputSeq = 0;
    MouseButtonTracker _buttonTracker;
    std::set<int> _touchHeldButtons;
    QPointF _panZoomScroll;
};

}  // namespace pellora

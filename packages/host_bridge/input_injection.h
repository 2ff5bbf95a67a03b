#pragma once
// InputInjection: turns the input methods of the host bridge into events on the desktop.
//
// It keeps what correct remote input needs: the held buttons (drags, releases at session end),
// a click counter (double clicks), the held keys with the modifier subset (momentary modifiers
// of one event never enter it), the Caps Lock state, autorepeat of held keys, and the scroll
// remainders, so that small trackpad deltas add up to wheel steps instead of being lost.
// Keys resolve HID usage first, then the key name (protocol/key_codes.h); characters that a
// key cannot produce are typed as text.
//
// Main thread only. The injector, the display cache and the clock must outlive this object.

#include <QPointF>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "host_bridge/display_cache.h"
#include "host_bridge/input_injector.h"
#include "host_bridge/monotonic_clock.h"

namespace pellora {

// The arguments of one "keyEvent" call, after the channel's defaults were applied.
struct KeyEventArgs {
    QString key;
    bool down = true;
    qint64 hid = 0;
    QString character;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool meta = false;
};

class InputInjection {
  public:
    struct Options {
        MonotonicClock clock;
        // The desktop's double-click interval in milliseconds (read at every press).
        std::function<int()> doubleClickIntervalMs;
        // Scroll distance, in the client's logical pixels, of one wheel step.
        double pixelsPerScrollStep = 50.0;
        // A scroll remainder older than this is dropped, so a stale fraction never adds a
        // surprise step to a later gesture.
        qint64 scrollRemainderLifetimeMs = 1000;
    };

    static constexpr double kClickDistanceThreshold = 4.0;
    static constexpr double kMaxScrollDelta = 10000.0;

    InputInjection(InputInjector& injector, DisplayCache& displays, Options options);

    void mouseMove(double x, double y, qint64 displayIndex);
    void mouseButton(int button, bool down, double x, double y, qint64 displayIndex);
    void mouseScroll(double dx, double dy);
    void keyEvent(const KeyEventArgs& event);
    void typeText(const QString& text);
    // Releases every held key (ordinary keys first, then modifiers, each ascending) and
    // every held button. Caps Lock state and the click counter survive.
    void releaseAll();

    // The global point a normalized position lands on: 0 maps to the display's first pixel,
    // 1 to its last; values are clamped to 0..1 and a value that is not a number counts as 1.
    QPointF resolvePoint(double x, double y, qint64 displayIndex);

    // True when text is not empty and has no control characters (below 0x20, 0x7F..0x9F)
    // and no function-key characters (0xF700..0xF8FF).
    static bool isPrintable(const QString& text);

    const std::set<int>& pressedButtons() const { return _pressedButtons; }
    const std::set<EvdevCode>& pressedKeys() const { return _pressedKeys; }
    const std::set<EvdevCode>& pressedModifiers() const { return _pressedModifiers; }
    bool capsLockOn() const { return _capsLockOn; }
    qint64 clickCount() const { return _clickCount; }

  private:
    void _postKey(EvdevCode key, bool down, KeyModifiers requested);
    std::optional<EvdevCode> _resolveKey(const KeyEventArgs& event);
    KeyModifiers _heldModifiers() const;
    int _clickState(int button, bool down, QPointF point) const;
    int _scrollSteps(double delta, double& remainder);

    InputInjector& _injector;
    DisplayCache& _displays;
    Options _options;

    std::set<int> _pressedButtons;
    std::optional<QPointF> _lastPoint;
    std::set<EvdevCode> _pressedKeys;
    std::set<EvdevCode> _pressedModifiers;
    bool _capsLockOn = false;

    qint64 _lastClickTimeMs = 0;
    QPointF _lastClickPoint;
    int _lastClickButton = -1;
    qint64 _clickCount = 1;

    double _scrollRemainderX = 0.0;
    double _scrollRemainderY = 0.0;
    qint64 _lastScrollMs = 0;
};

}  // namespace pellora

#pragma once
// InputInjector: posts synthetic pointer and keyboard events to the desktop session.
//
// Contract: the injector is a thin poster. All bookkeeping (held keys and buttons, click
// counting, scroll accumulation, key resolution) lives in InputInjection, which calls these
// in order; events must reach the desktop in the order of the calls. An event that cannot be
// posted is skipped silently. Coordinates are global desktop pixels (origin at the top left of
// the virtual screen). Keys are protocol-level: an evdev code names a physical key, a keysym a
// symbol of the layout; each backend turns them into its own numbering (X11 keycodes are the
// evdev code + 8). Main thread only.

#include <QPointF>
#include <QString>
#include <cstdint>
#include <optional>

namespace pellora {

enum class PointerButton { left, right, middle };

// Modifiers a single key event asks for (they apply to that event only).
enum KeyModifier : unsigned {
    kModShift = 1u << 0,
    kModControl = 1u << 1,
    kModAlt = 1u << 2,
    kModMeta = 1u << 3,
};
using KeyModifiers = unsigned;

// A physical key by its Linux evdev code (linux/input-event-codes.h), whatever the layout.
using EvdevCode = std::uint16_t;

class InputInjector {
  public:
    virtual ~InputInjector() = default;

    // Moves the pointer to `to`. `delta` is the move from the last posted point and `drag` the
    // button whose drag this is, for desktops whose events carry them.
    virtual void postMove(QPointF to, QPointF delta, std::optional<PointerButton> drag) = 0;
    // Presses or releases `button` at `at`. `clickState` is the click count of this click
    // (1 single, 2 double, ...), for desktops whose events carry it.
    virtual void postButton(PointerButton button, bool down, QPointF at, int clickState) = 0;
    // Whole wheel steps at the current pointer position: positive vertical scrolls up,
    // positive horizontal scrolls left.
    virtual void postScroll(int verticalSteps, int horizontalSteps) = 0;
    // Presses or releases the key with this evdev code. `momentary` modifiers are held down
    // around this one event only (they are not already held); `autorepeat` marks a repeated
    // press of a held key.
    virtual void postKey(EvdevCode key, bool down, bool autorepeat, KeyModifiers momentary) = 0;
    // Types the text's characters (no line breaks or tabs; the caller posts those as keys).
    virtual void postText(const QString& text) = 0;

    // The key that produces `keysym` (an X keysym, the symbols of XKB layouts) in the current
    // layout, or nothing.
    virtual std::optional<EvdevCode> keyForKeysym(std::uint32_t keysym) = 0;
    // The current pointer position, or nothing when it cannot be read.
    virtual std::optional<QPointF> pointerPosition() = 0;
    // Called when a session's input ends (release of everything): an injector that changed
    // the keyboard mapping for typing puts it back.
    virtual void restoreKeyboardMapping() {}
};

}  // namespace pellora

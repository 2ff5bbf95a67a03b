#pragma once
// InputInjector over XTest.
//
// Keys: the X keycode of an evdev code is the code + 8 (the numbering of the evdev keyboard
// driver that every current X server uses); a keysym's key is the first keycode the server maps
// it to.
//
// Pointer events go to absolute root coordinates; the server derives drags and modifier state
// from what is held, and X clients count clicks from event times and positions, so the delta,
// drag and click-state hints are not needed here. Wheel steps are buttons 4 (up), 5 (down),
// 6 (left) and 7 (right).
//
// Text: a character the current layout has at level 1 or 2 is typed with its own key (Shift
// held for level 2) while no modifier is active; any other character is typed through a spare
// keycode (one without symbols) remapped to the character's keysym. Remapped spare keycodes
// are put back after a quiet period, at restoreKeyboardMapping() and at destruction; they are
// not put back at once because clients read the new mapping lazily, after the key event has
// already been queued.
//
// Main thread only; the connection must stay open while this object exists.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "host_bridge/input_injector.h"
#include "host_bridge/platform/x11/x11_connection.h"

namespace pellora {

class X11InputInjector : public QObject, public InputInjector {
    Q_OBJECT
  public:
    X11InputInjector(std::shared_ptr<X11Connection> connection, int spareRestoreDelayMs = 2000);
    ~X11InputInjector() override;

    void postMove(QPointF to, QPointF delta, std::optional<PointerButton> drag) override;
    void postButton(PointerButton button, bool down, QPointF at, int clickState) override;
    void postScroll(int verticalSteps, int horizontalSteps) override;
    void postKey(EvdevCode key, bool down, bool autorepeat, KeyModifiers momentary) override;
    void postText(const QString& text) override;
    std::optional<EvdevCode> keyForKeysym(std::uint32_t keysym) override;
    std::optional<QPointF> pointerPosition() override;
    void restoreKeyboardMapping() override;

    // Keysym of a Unicode scalar: Latin-1 keysyms for U+0020..U+007E and U+00A0..U+00FF,
    // 0x01000000 + the scalar otherwise.
    static std::uint32_t keysymForCharacter(char32_t c);

  private:
    void _typeCharacter(char32_t c);
    void _tapKey(std::uint8_t keycode, bool withShift);
    std::optional<std::uint8_t> _spareKeycodeFor(std::uint32_t keysym);
    void _findSpareKeycodes();
    void _pressModifiers(KeyModifiers mods, bool down);

    std::shared_ptr<X11Connection> _x;
    QTimer _restoreTimer;
    bool _sparesSearched = false;
    std::vector<std::uint8_t> _spareKeycodes;
    // Spare keycodes mapped now, least recently used first.
    std::list<std::pair<std::uint8_t, std::uint32_t>> _mappedSpares;
};

}  // namespace pellora

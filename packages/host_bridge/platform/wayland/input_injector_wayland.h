#pragma once
// InputInjector over the virtual pointer (zwlr_virtual_pointer_v1) and virtual keyboard
// (zwp_virtual_keyboard_v1) of wlroots compositors (sway and its kin), whose desktop portal
// has no remote-desktop interface.
//
// Pointer: absolute motion over the rectangle around every output (the compositor maps it to
// its output layout), buttons as evdev button codes, wheel steps as discrete axis events of a
// wheel (15 units a step, the usual wheel's). Each event ends with a frame. The compositor
// cannot tell where the pointer is, so pointerPosition() is the last position posted here.
//
// Keyboard: a virtual keyboard carries its own keymap, the XKB layout of the session's
// defaults (XKB_DEFAULT_LAYOUT and the other XKB_DEFAULT_* variables, else "us"). Keys are
// evdev codes, as the protocol's are; this object keeps the keyboard's XKB state and sends the
// modifier state after every key, which the protocol leaves to its client. A press of a key
// that is already down is not posted again: Wayland clients repeat held keys themselves.
//
// Text: a character the layout has at level 1 or 2 is typed with its own key (Shift held for
// level 2) while no modifier is active; others are typed through a keymap of their own,
// uploaded for those characters and replaced by the layout again right after (the keymap
// travels in order with the keys, so no client sees a key under the wrong map).
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host_bridge/input_injector.h"
#include "host_bridge/platform/wayland/wayland_connection.h"

struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace pellora {

class WaylandInputInjector : public InputInjector {
  public:
    // Null when the compositor offers no virtual pointer or keyboard, or the layout does not
    // compile.
    static std::unique_ptr<WaylandInputInjector> create(
        std::shared_ptr<WaylandConnection> connection);
    ~WaylandInputInjector() override;

    void postMove(QPointF to, QPointF delta, std::optional<PointerButton> drag) override;
    void postButton(PointerButton button, bool down, QPointF at, int clickState) override;
    void postScroll(int verticalSteps, int horizontalSteps) override;
    void postKey(EvdevCode key, bool down, bool autorepeat, KeyModifiers momentary) override;
    void postText(const QString& text) override;
    std::optional<EvdevCode> keyForKeysym(std::uint32_t keysym) override;
    std::optional<QPointF> pointerPosition() override { return _position; }

  private:
    struct Xkb;
    explicit WaylandInputInjector(std::shared_ptr<WaylandConnection> connection);
    bool _uploadKeymap(xkb_keymap* keymap);
    void _key(EvdevCode key, bool down);
    void _sendModifiers();
    void _pressModifiers(KeyModifiers mods, bool down);
    void _moveTo(QPointF to);
    void _typeThroughOwnKeymap(const std::vector<std::uint32_t>& keysyms);
    bool _neutral() const;

    std::shared_ptr<WaylandConnection> _connection;
    zwlr_virtual_pointer_v1* _pointer = nullptr;
    zwp_virtual_keyboard_v1* _keyboard = nullptr;
    std::unique_ptr<Xkb> _xkb;
    std::vector<EvdevCode> _down;  // keys pressed here and not yet released
    std::optional<QPointF> _position;
};

}  // namespace pellora

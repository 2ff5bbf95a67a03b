/*
 * Plays remote input into a Wayland session through a virtual pointer and a virtual keyboard.
 * create() builds the xkb layout and uploads it before a key can be sent; the post methods then
 * queue protocol requests and flush the connection once at the end. Layout keys go through _key(),
 * which keeps the list of held keys, the xkb state and the compositor's modifiers in step. Text
 * uses the layout where a plain or shifted key gives the character, and otherwise a temporary
 * keymap made for those characters, after which the layout and its modifiers are sent again.
 */
#include "host_bridge/platform/wayland/input_injector_wayland.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <string>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace pellora {

namespace {

// Above this many wheel steps in one call the rest is dropped (a huge delta is an error on
// the sending side, not a wish to scroll for seconds).
constexpr int kMaxWheelSteps = 200;
// The axis length of one wheel step, as libinput reports a wheel's.
constexpr double kWheelStepLength = 15.0;
// Keys of one keymap for text (evdev codes 1..kTextKeys).
constexpr std::size_t kTextKeys = 64;

// Milliseconds since the first call, cut to the 32 bits of a Wayland timestamp, so the value wraps
// after about 49.7 days.
std::uint32_t nowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return static_cast<std::uint32_t>(clock.elapsed());
}

std::uint32_t buttonCode(PointerButton button) {
    switch (button) {
        case PointerButton::left:
            return BTN_LEFT;
        case PointerButton::right:
            return BTN_RIGHT;
        case PointerButton::middle:
            return BTN_MIDDLE;
    }
    return BTN_LEFT;
}

// XKB keycodes are evdev codes + 8.
constexpr std::uint32_t kXkbOffset = 8;

std::uint32_t keysymForCharacter(char32_t c) {
    return xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
}

// A keymap whose keys 1..n (evdev codes) produce `keysyms` at their only level.
std::string textKeymap(const std::vector<std::uint32_t>& keysyms) {
    // Key i of the list gets evdev code i + 1 and XKB keycode i + 9: the first is <T1> = 9, and
    // the last of 64 is <T64> = 72 under a maximum of 73. A repeated keysym simply gets another
    // key.
    std::string keycodes;
    std::string symbols;
    for (std::size_t i = 0; i < keysyms.size(); ++i) {
        const std::string key = "<T" + std::to_string(i + 1) + ">";
        keycodes += "    " + key + " = " + std::to_string(i + 1 + kXkbOffset) + ";\n";
        char name[64] = {};
        xkb_keysym_get_name(keysyms[i], name, sizeof name);
        symbols += "    key " + key + " { [ " + name + " ] };\n";
    }
    return "xkb_keymap {\n  xkb_keycodes \"text\" {\n    minimum = 8;\n    maximum = " +
           std::to_string(keysyms.size() + 1 + kXkbOffset) + ";\n" + keycodes +
           "  };\n  xkb_types \"text\" {\n    type \"ONE_LEVEL\" {\n      modifiers = none;\n"
           "      level_name[Level1] = \"Any\";\n    };\n  };\n"
           "  xkb_compat \"text\" {\n  };\n  xkb_symbols \"text\" {\n" +
           symbols + "  };\n};\n";
}

}  // namespace

struct WaylandInputInjector::Xkb {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;  // the layout
    xkb_state* state = nullptr;    // of the layout, as the keys posted here left it
    // The pointers can be null when create() gave up halfway. What was built last is released
    // first.
    ~Xkb() {
        if (state) xkb_state_unref(state);
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }
};

// Returns null when the seat or one of the two managers is missing, or when the layout cannot be
// built or uploaded.
std::unique_ptr<WaylandInputInjector> WaylandInputInjector::create(
    std::shared_ptr<WaylandConnection> connection) {
    if (!connection || !connection->seat() || !connection->pointerManager() ||
        !connection->keyboardManager()) {
        return nullptr;
    }
    std::unique_ptr<WaylandInputInjector> injector(new WaylandInputInjector(connection));
    Xkb& xkb = *injector->_xkb;
    xkb.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // No names: the XKB_DEFAULT_* variables, else the library's defaults ("us").
    if (xkb.context)
        xkb.keymap = xkb_keymap_new_from_names(xkb.context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (xkb.keymap) xkb.state = xkb_state_new(xkb.keymap);
    // Each xkb object is made only from the one before it, so this single test also catches a
    // failed context or keymap, before a virtual device is requested.
    if (!xkb.state) return nullptr;
    injector->_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(
        connection->pointerManager(), connection->seat());
    injector->_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
        connection->keyboardManager(), connection->seat());
    // The virtual keyboard protocol treats a key sent before a keymap as an error, so the upload
    // has to come first.
    if (!injector->_uploadKeymap(xkb.keymap)) return nullptr;
    connection->flush();
    return injector;
}

WaylandInputInjector::WaylandInputInjector(std::shared_ptr<WaylandConnection> connection)
    : _connection(std::move(connection)), _xkb(std::make_unique<Xkb>()) {}

// The loop walks a copy because _key() erases from _down. The releases are queued before the
// keyboard is destroyed, and the flush comes last so that both go out.
WaylandInputInjector::~WaylandInputInjector() {
    // Keys still down here would stay down in the compositor once the keyboard is gone.
    for (const EvdevCode key : std::vector<EvdevCode>(_down)) _key(key, false);
    if (_keyboard) zwp_virtual_keyboard_v1_destroy(_keyboard);
    if (_pointer) zwlr_virtual_pointer_v1_destroy(_pointer);
    _connection->flush();
}

// Passes the keymap as text in an anonymous memory file, the form the protocol takes. On false no
// keymap request was sent, so the compositor keeps the keymap it had.
bool WaylandInputInjector::_uploadKeymap(xkb_keymap* keymap) {
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) return false;
    const std::size_t size = std::strlen(text) + 1;  // with its terminating NUL
    const int fd = memfd_create("pellora-keymap", MFD_CLOEXEC);
    bool written = fd >= 0;
    // write() may take fewer bytes than offered, so the loop goes on from where it stopped; a
    // result of zero or less ends it as a failure.
    for (std::size_t done = 0; written && done < size;) {
        const ssize_t n = write(fd, text + done, size - done);
        written = n > 0;
        if (written) done += static_cast<std::size_t>(n);
    }
    std::free(text);
    if (written) {
        // The request carries a duplicate of the descriptor.
        zwp_virtual_keyboard_v1_keymap(_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(size));
    }
    if (fd >= 0) close(fd);
    return written;
}

// Turns a desktop position into an offset from the desktop's corner and clamps it to the last
// pixel. With bounds of 1920x1080 at 1920,0, the point 5000,-10 gives the offset 1919,0 and the
// stored position 3839,0. Empty bounds or a coordinate that is not finite send nothing, because
// std::clamp needs a valid range and lround a finite number.
void WaylandInputInjector::_moveTo(QPointF to) {
    const QRect bounds = _connection->desktopBounds();
    if (bounds.isEmpty() || !std::isfinite(to.x()) || !std::isfinite(to.y())) return;
    const double x = std::clamp(to.x() - bounds.x(), 0.0, bounds.width() - 1.0);
    const double y = std::clamp(to.y() - bounds.y(), 0.0, bounds.height() - 1.0);
    zwlr_virtual_pointer_v1_motion_absolute(
        _pointer, nowMs(), static_cast<std::uint32_t>(std::lround(x)),
        static_cast<std::uint32_t>(std::lround(y)), static_cast<std::uint32_t>(bounds.width()),
        static_cast<std::uint32_t>(bounds.height()));
    _position = QPointF(bounds.x() + std::lround(x), bounds.y() + std::lround(y));
}

// The position is sent as an absolute one, so the delta and the dragged button are not needed.
void WaylandInputInjector::postMove(QPointF to, QPointF, std::optional<PointerButton>) {
    _moveTo(to);
    zwlr_virtual_pointer_v1_frame(_pointer);
    _connection->flush();
}

void WaylandInputInjector::postButton(PointerButton button, bool down, QPointF at, int) {
    _moveTo(at);
    // The motion gets a frame of its own, so the pointer has arrived before the button event is
    // handled.
    zwlr_virtual_pointer_v1_frame(_pointer);
    zwlr_virtual_pointer_v1_button(
        _pointer, nowMs(), buttonCode(button),
        down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(_pointer);
    _connection->flush();
}

void WaylandInputInjector::postScroll(int verticalSteps, int horizontalSteps) {
    // Wayland's axes grow downwards and rightwards; ours upwards and leftwards.
    auto steps = [this](std::uint32_t axis, int count) {
        // A zero count sends no event, not even a frame, for that axis.
        if (count == 0) return;
        // The sign flips and the size is limited: 3 steps up become -3 with an axis length of -45,
        // and 500 become -200.
        const int clamped = std::clamp(-count, -kMaxWheelSteps, kMaxWheelSteps);
        zwlr_virtual_pointer_v1_axis_source(_pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
        zwlr_virtual_pointer_v1_axis_discrete(
            _pointer, nowMs(), axis, wl_fixed_from_double(clamped * kWheelStepLength), clamped);
        zwlr_virtual_pointer_v1_frame(_pointer);
    };
    steps(WL_POINTER_AXIS_VERTICAL_SCROLL, verticalSteps);
    steps(WL_POINTER_AXIS_HORIZONTAL_SCROLL, horizontalSteps);
    _connection->flush();
}

// The key request carries only a key and its state, so the modifiers and layout that xkb works out
// are sent separately. Call it after each change of the xkb state.
void WaylandInputInjector::_sendModifiers() {
    xkb_state* state = _xkb->state;
    zwp_virtual_keyboard_v1_modifiers(
        _keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
        xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
        xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
        xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
}

void WaylandInputInjector::_key(EvdevCode key, bool down) {
    const auto held = std::find(_down.begin(), _down.end(), key);
    // A second press of a held key, such as an autorepeat, and a release of a key that is not down
    // both end here without a request.
    if (down == (held != _down.end())) return;  // already in that state
    if (down) {
        _down.push_back(key);
    } else {
        _down.erase(held);
    }
    zwp_virtual_keyboard_v1_key(
        _keyboard, nowMs(), key,
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The state is updated after the key request, so the modifiers sent next include the effect of
    // this key: pressing Shift sends the key and then Shift as depressed.
    xkb_state_update_key(_xkb->state, key + kXkbOffset, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    _sendModifiers();
}

void WaylandInputInjector::_pressModifiers(KeyModifiers mods, bool down) {
    static const std::pair<KeyModifier, EvdevCode> kKeys[] = {{kModShift, KEY_LEFTSHIFT},
                                                              {kModControl, KEY_LEFTCTRL},
                                                              {kModAlt, KEY_LEFTALT},
                                                              {kModMeta, KEY_LEFTMETA}};
    for (const auto& [mod, key] : kKeys) {
        if ((mods & mod) != 0) _key(key, down);
    }
}

// Sends the momentary modifiers down, then the key, then the modifiers up, with one flush for the
// whole group. The repeat flag is not used.
void WaylandInputInjector::postKey(EvdevCode key, bool down, bool, KeyModifiers momentary) {
    _pressModifiers(momentary, true);
    _key(key, down);
    _pressModifiers(momentary, false);
    _connection->flush();
}

// True when the keys give their plain level of the first layout. A locked CapsLock or a held Ctrl
// makes it false; NumLock alone does not.
bool WaylandInputInjector::_neutral() const {
    // NumLock does not change the keys text is typed with.
    const xkb_mod_index_t numLock = xkb_keymap_mod_get_index(_xkb->keymap, XKB_MOD_NAME_NUM);
    xkb_mod_mask_t active = xkb_state_serialize_mods(_xkb->state, XKB_STATE_MODS_EFFECTIVE);
    // The index is a bit position in the mask; a layout without NumLock has none to clear.
    if (numLock != XKB_MOD_INVALID) active &= ~(1u << numLock);
    return active == 0 && xkb_state_serialize_layout(_xkb->state, XKB_STATE_LAYOUT_EFFECTIVE) == 0;
}

// Characters that the layout cannot type are collected and typed in batches, and a pending batch
// goes out before the next layout key, which keeps the order. With a US layout, "añb" types a,
// queues ñ, and at b first types ñ through its own keymap.
void WaylandInputInjector::postText(const QString& text) {
    std::vector<std::uint32_t> unmapped;
    auto flushUnmapped = [&] {
        if (!unmapped.empty()) _typeThroughOwnKeymap(unmapped);
        unmapped.clear();
    };
    // UCS-4 makes a surrogate pair one character, so an emoji is looked up whole.
    for (const char32_t c : text.toUcs4()) {
        const std::uint32_t keysym = keysymForCharacter(c);
        if (keysym == XKB_KEY_NoSymbol) continue;
        std::optional<EvdevCode> key;
        bool shifted = false;
        // With a modifier active the lookup is skipped and the character goes to the own keymap,
        // which is used with no modifiers; a held Ctrl therefore does not turn text into
        // shortcuts.
        if (_neutral()) {
            // The level is the outer loop, so a plain key anywhere in the layout wins over a
            // shifted one.
            for (int level = 0; level < 2 && !key; ++level) {
                const xkb_keycode_t min = xkb_keymap_min_keycode(_xkb->keymap);
                const xkb_keycode_t max = xkb_keymap_max_keycode(_xkb->keymap);
                for (xkb_keycode_t code = min; code <= max && !key; ++code) {
                    const xkb_keysym_t* syms = nullptr;
                    const int n =
                        xkb_keymap_key_get_syms_by_level(_xkb->keymap, code, 0, level, &syms);
                    // Keys that give several keysyms at once are passed over, and the bound on the
                    // code keeps the subtraction from wrapping.
                    if (n == 1 && syms[0] == keysym && code >= kXkbOffset) {
                        key = static_cast<EvdevCode>(code - kXkbOffset);
                        shifted = level == 1;
                    }
                }
            }
        }
        if (!key) {
            unmapped.push_back(keysym);
            // The batch is full at 64 characters; 65 unmapped ones in a row go out as 64 and then
            // 1.
            if (unmapped.size() == kTextKeys) flushUnmapped();
            continue;
        }
        flushUnmapped();
        // On a US layout "A" is the second level of key 30, so this sends Shift down, 30 down, 30
        // up, Shift up.
        if (shifted) _pressModifiers(kModShift, true);
        _key(*key, true);
        _key(*key, false);
        if (shifted) _pressModifiers(kModShift, false);
    }
    flushUnmapped();
    _connection->flush();
}

void WaylandInputInjector::_typeThroughOwnKeymap(const std::vector<std::uint32_t>& keysyms) {
    const std::string text = textKeymap(keysyms);
    xkb_keymap* keymap = xkb_keymap_new_from_string(
        _xkb->context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    // A keymap that does not compile drops this batch, with the layout still in force at the
    // compositor.
    if (!keymap) return;
    const bool uploaded = _uploadKeymap(keymap);
    xkb_keymap_unref(keymap);
    if (!uploaded) return;
    // No modifier under this keymap; its keys are outside the layout's state.
    zwp_virtual_keyboard_v1_modifiers(_keyboard, 0, 0, 0, 0);
    for (std::size_t i = 0; i < keysyms.size(); ++i) {
        const auto key = static_cast<std::uint32_t>(i + 1);
        // Sent directly and not through _key(), because these codes mean something else in the
        // layout and would corrupt _down and the xkb state.
        zwp_virtual_keyboard_v1_key(_keyboard, nowMs(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(_keyboard, nowMs(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    _uploadKeymap(_xkb->keymap);
    // The zero modifiers sent above hid those still held or locked in the layout, so they are
    // announced again once the layout is back.
    _sendModifiers();
}

// Searches all layouts and levels, unlike postText(), and returns the lowest matching keycode
// without saying which level it was: on a US layout both "a" and "A" give 30.
std::optional<EvdevCode> WaylandInputInjector::keyForKeysym(std::uint32_t keysym) {
    const xkb_keycode_t min = xkb_keymap_min_keycode(_xkb->keymap);
    const xkb_keycode_t max = xkb_keymap_max_keycode(_xkb->keymap);
    // Starting no lower than 8 keeps the conversion to an evdev code from going below zero.
    for (xkb_keycode_t code = std::max<xkb_keycode_t>(min, kXkbOffset); code <= max; ++code) {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(_xkb->keymap, code);
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            const xkb_level_index_t levels =
                xkb_keymap_num_levels_for_key(_xkb->keymap, code, layout);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int n =
                    xkb_keymap_key_get_syms_by_level(_xkb->keymap, code, layout, level, &syms);
                for (int i = 0; i < n; ++i) {
                    if (syms[i] == keysym) return static_cast<EvdevCode>(code - kXkbOffset);
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace pellora

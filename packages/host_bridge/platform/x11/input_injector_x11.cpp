/*
 * Turns pointer, wheel, key and text input into XTest events on the shared connection. Pointer,
 * wheel and key calls queue their events and flush once at the end. Text is typed one character at
 * a time, either with the layout's own key or with a spare keycode remapped for it. The remapped
 * spares are kept in order of use, and each use restarts the timer that puts them back.
 */
#include "host_bridge/platform/x11/input_injector_x11.h"

#include <QList>
#include <algorithm>
#include <cmath>

#include "protocol/hid_keycodes.h"

// X headers last: they define macros (Bool, Status) that clash with Qt's.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pellora {

namespace {

// Above this many wheel clicks in one call the rest is dropped (a huge delta is an error on
// the sending side, not a wish to scroll for seconds).
constexpr int kMaxWheelClicks = 200;

int toPixel(double v) {
    if (!std::isfinite(v)) return 0;
    // Clamping comes before rounding because converting a value outside the int range is
    // undefined. Halves round away from zero, so 10.5 gives 11.
    return static_cast<int>(std::lround(std::clamp(v, -1.0e6, 1.0e6)));
}

}  // namespace

X11InputInjector::X11InputInjector(std::shared_ptr<X11Connection> connection,
                                   int spareRestoreDelayMs)
    : _x(std::move(connection)) {
    // Starting a running single-shot timer begins its interval again, so it fires only once no
    // spare key has been typed for the whole delay.
    _restoreTimer.setSingleShot(true);
    _restoreTimer.setInterval(spareRestoreDelayMs);
    connect(&_restoreTimer, &QTimer::timeout, this, &X11InputInjector::restoreKeyboardMapping);
}

X11InputInjector::~X11InputInjector() {
    // The keyboard mapping lives in the server and would outlast this client. The connection is
    // still held at this point.
    restoreKeyboardMapping();
}

void X11InputInjector::postMove(QPointF to, QPointF, std::optional<PointerButton>) {
    Display* d = _x->display();
    XTestFakeMotionEvent(d, DefaultScreen(d), toPixel(to.x()), toPixel(to.y()), CurrentTime);
    XFlush(d);
}

void X11InputInjector::postButton(PointerButton button, bool down, QPointF at, int) {
    Display* d = _x->display();
    // Button 1 is the left one, and it also serves any value not matched below.
    unsigned int xbutton = 1;
    if (button == PointerButton::middle) xbutton = 2;
    if (button == PointerButton::right) xbutton = 3;
    // The move is queued first so that the button event happens at `at`, wherever the pointer was
    // before.
    XTestFakeMotionEvent(d, DefaultScreen(d), toPixel(at.x()), toPixel(at.y()), CurrentTime);
    XTestFakeButtonEvent(d, xbutton, down ? True : False, CurrentTime);
    XFlush(d);
}

void X11InputInjector::postScroll(int verticalSteps, int horizontalSteps) {
    Display* d = _x->display();
    auto clicks = [d](unsigned int button, int count) {
        for (int i = 0; i < std::min(count, kMaxWheelClicks); ++i) {
            XTestFakeButtonEvent(d, button, True, CurrentTime);
            XTestFakeButtonEvent(d, button, False, CurrentTime);
        }
    };
    // A wheel click is a press and release of one button: -3 vertical steps click button 5 three
    // times. Zero also selects button 5, but with a count of 0 nothing is sent.
    clicks(verticalSteps > 0 ? 4 : 5, std::abs(verticalSteps));
    clicks(horizontalSteps > 0 ? 6 : 7, std::abs(horizontalSteps));
    XFlush(d);
}

void X11InputInjector::_pressModifiers(KeyModifiers mods, bool down) {
    static const std::pair<KeyModifier, KeySym> kKeys[] = {{kModShift, XK_Shift_L},
                                                           {kModControl, XK_Control_L},
                                                           {kModAlt, XK_Alt_L},
                                                           {kModMeta, XK_Super_L}};
    Display* d = _x->display();
    for (const auto& [mod, sym] : kKeys) {
        if ((mods & mod) == 0) continue;
        const KeyCode code = XKeysymToKeycode(d, sym);
        // A modifier the layout has no key for is skipped, and the event goes out without it.
        if (code != 0) XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    }
}

void X11InputInjector::postKey(EvdevCode key, bool down, bool, KeyModifiers momentary) {
    // A press of a key that is already down reaches clients as a repeat: the server itself
    // marks it, so the autorepeat hint needs nothing more here.
    const std::optional<std::uint8_t> keycode = xKeycodeForEvdevCode(key);
    if (!keycode) return;  // beyond X's keycodes: no X client could see it
    Display* d = _x->display();
    // The server stamps each key event with the modifiers held at that moment, so these must go
    // down before the key and come up after it. This applies to a key release as well.
    _pressModifiers(momentary, true);
    XTestFakeKeyEvent(d, *keycode, down ? True : False, CurrentTime);
    _pressModifiers(momentary, false);
    XFlush(d);
}

std::uint32_t X11InputInjector::keysymForCharacter(char32_t c) {
    // 'A' stays 0x41, while the euro sign U+20AC becomes 0x010020AC.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x01000000u | static_cast<std::uint32_t>(c);
}

void X11InputInjector::postText(const QString& text) {
    // toUcs4() joins surrogate pairs, so a character beyond U+FFFF is typed once and not as two
    // halves.
    for (const char32_t c : text.toUcs4()) _typeCharacter(c);
    XFlush(_x->display());
}

// Only queues the events; postText() flushes after the last character.
void X11InputInjector::_tapKey(std::uint8_t keycode, bool withShift) {
    Display* d = _x->display();
    if (withShift) _pressModifiers(kModShift, true);
    XTestFakeKeyEvent(d, keycode, True, CurrentTime);
    XTestFakeKeyEvent(d, keycode, False, CurrentTime);
    if (withShift) _pressModifiers(kModShift, false);
}

void X11InputInjector::_typeCharacter(char32_t c) {
    Display* d = _x->display();
    const std::uint32_t keysym = keysymForCharacter(c);
    // This finds a key that has the keysym at some position, not which one, so the two levels are
    // compared below.
    const KeyCode code = XKeysymToKeycode(d, keysym);
    if (code != 0) {
        XkbStateRec state{};
        if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) {
            // Only a neutral keyboard gives the character its layout position promises
            // (NumLock, Mod2, does not matter for these keys).
            const unsigned int active = state.mods & ~static_cast<unsigned int>(Mod2Mask);
            // The state includes locked modifiers: with Caps Lock on, even a plain "a" takes the
            // spare route.
            if (active == 0 && state.group == 0) {
                // Index 0 is the unshifted level and 1 the shifted one. On a US layout "a" matches
                // here, and "A" matches below and is typed with Shift.
                if (XkbKeycodeToKeysym(d, code, 0, 0) == keysym) {
                    _tapKey(code, false);
                    return;
                }
                if (XkbKeycodeToKeysym(d, code, 0, 1) == keysym) {
                    _tapKey(code, true);
                    return;
                }
            }
        }
    }
    // Without a spare keycode the character is dropped.
    if (const auto spare = _spareKeycodeFor(keysym)) {
        // Typed with the spare key alone: a level change would need modifiers.
        XTestFakeKeyEvent(d, *spare, True, CurrentTime);
        XTestFakeKeyEvent(d, *spare, False, CurrentTime);
        _restoreTimer.start();
    }
}

void X11InputInjector::_findSpareKeycodes() {
    // The search runs once, before the first remapping, because a remapped spare no longer looks
    // empty. Setting the flag first means a failed search is not repeated.
    _sparesSearched = true;
    Display* d = _x->display();
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    int perCode = 0;
    KeySym* map =
        XGetKeyboardMapping(d, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    if (map == nullptr) return;
    // From the top: the highest keycodes are the least likely to be on a real keyboard.
    for (int code = maxCode; code >= minCode && _spareKeycodes.size() < 16; --code) {
        // The map holds `perCode` keysyms per keycode, starting at minCode. With minCode 8 and 7
        // per code, the row of keycode 200 starts at 192 * 7 = 1344.
        const KeySym* syms = map + static_cast<ptrdiff_t>(code - minCode) * perCode;
        if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; })) {
            _spareKeycodes.push_back(static_cast<std::uint8_t>(code));
        }
    }
    XFree(map);
}

std::optional<std::uint8_t> X11InputInjector::_spareKeycodeFor(std::uint32_t keysym) {
    for (auto it = _mappedSpares.begin(); it != _mappedSpares.end(); ++it) {
        if (it->second == keysym) {
            // Moves the entry to the most recently used end without copying it, so repeated
            // characters need no new mapping.
            _mappedSpares.splice(_mappedSpares.end(), _mappedSpares, it);
            return _mappedSpares.back().first;
        }
    }
    if (!_sparesSearched) _findSpareKeycodes();
    std::optional<std::uint8_t> code;
    // Keycodes not mapped at present are used up first. With 16 spares, the 17th different
    // character takes over the one unused for longest.
    for (std::uint8_t candidate : _spareKeycodes) {
        const bool used = std::any_of(_mappedSpares.begin(), _mappedSpares.end(),
                                      [&](const auto& m) { return m.first == candidate; });
        if (!used) {
            code = candidate;
            break;
        }
    }
    if (!code) {
        if (_mappedSpares.empty()) return std::nullopt;  // no spare keycode on this server
        code = _mappedSpares.front().first;              // least recently used
        _mappedSpares.pop_front();
    }
    Display* d = _x->display();
    // The same keysym on both levels makes the result independent of Shift.
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(d, *code, 2, syms, 1);
    // The server has applied the new mapping when this returns, before the caller sends the key.
    XSync(d, False);
    _mappedSpares.emplace_back(*code, keysym);
    return code;
}

// Can be called at any time; with nothing mapped it only stops the timer. The spare keycodes
// remain known and can be mapped again later.
void X11InputInjector::restoreKeyboardMapping() {
    _restoreTimer.stop();
    if (_mappedSpares.empty()) return;
    Display* d = _x->display();
    for (const auto& [code, keysym] : _mappedSpares) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(d, code, 2, none, 1);
    }
    _mappedSpares.clear();
    XSync(d, False);
}

std::optional<EvdevCode> X11InputInjector::keyForKeysym(std::uint32_t keysym) {
    const KeyCode code = XKeysymToKeycode(_x->display(), keysym);
    if (code == 0) return std::nullopt;
    // Only the key is reported, not the level: "a" and "A" on the same key give the same code.
    return evdevCodeForXKeycode(code);
}

std::optional<QPointF> X11InputInjector::pointerPosition() {
    Display* d = _x->display();
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    // False means the pointer is on another screen than this root window, where the coordinates
    // would have no meaning.
    if (!XQueryPointer(d, _x->root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) {
        return std::nullopt;
    }
    return QPointF(rootX, rootY);
}

}  // namespace pellora

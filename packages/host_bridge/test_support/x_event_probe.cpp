#include "host_bridge/test_support/x_event_probe.h"

#include <poll.h>

#include <QElapsedTimer>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pellora::test {

XEventProbe::XEventProbe(const QString& displayName) {
    _display = XOpenDisplay(displayName.toLocal8Bit().constData());
    if (_display == nullptr) return;
    const int screen = DefaultScreen(_display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | StructureNotifyMask;
    const Window window =
        XCreateWindow(_display, RootWindow(_display, screen), 0, 0, DisplayWidth(_display, screen),
                      DisplayHeight(_display, screen), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(_display, window);
    XEvent event;
    do {
        XWindowEvent(_display, window, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(_display, window, RevertToParent, CurrentTime);
    XSync(_display, False);
    _window = window;
}

XEventProbe::~XEventProbe() {
    if (_display != nullptr) XCloseDisplay(_display);
}

bool XEventProbe::_readOne(int timeoutMs) {
    if (XPending(_display) == 0) {
        pollfd pfd{ConnectionNumber(_display), POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0) return false;
        if (XPending(_display) == 0) return true;  // something else (replies) came in
    }
    XEvent event;
    XNextEvent(_display, &event);
    ProbeEvent e;
    e.type = event.type;
    switch (event.type) {
        case MappingNotify:
            XRefreshKeyboardMapping(&event.xmapping);
            return true;
        case ButtonPress:
        case ButtonRelease:
            e.x = event.xbutton.x_root;
            e.y = event.xbutton.y_root;
            e.detail = event.xbutton.button;
            e.state = event.xbutton.state;
            e.time = event.xbutton.time;
            break;
        case KeyPress:
        case KeyRelease: {
            e.detail = event.xkey.keycode;
            e.state = event.xkey.state;
            e.time = event.xkey.time;
            if (event.type == KeyPress) {
                char buffer[64] = {};
                KeySym keysym = 0;
                const int n =
                    XLookupString(&event.xkey, buffer, sizeof buffer - 1, &keysym, nullptr);
                // This client's copy of the key map misses a spare key the typing desk has
                // just given a symbol (XKB sends no MappingNotify for it): the server knows.
                if (keysym == NoSymbol) {
                    int perCode = 0;
                    KeySym* map = XGetKeyboardMapping(
                        _display, static_cast<KeyCode>(event.xkey.keycode), 1, &perCode);
                    if (map != nullptr) {
                        if (perCode > 0) keysym = map[0];
                        XFree(map);
                    }
                }
                e.keysym = keysym;
                e.text = QString::fromUtf8(buffer, n);  // the test runs in a UTF-8 locale
                // Without a text, a Latin-1 or Unicode keysym still carries the code point.
                if (n == 0 &&
                    ((keysym >= 0xa0 && keysym <= 0xff) || (keysym & 0xFF000000) == 0x01000000)) {
                    const char32_t c = static_cast<char32_t>(keysym & 0x00FFFFFF);
                    e.text = QString::fromUcs4(&c, 1);
                }
            }
            break;
        }
        case MotionNotify:
            e.x = event.xmotion.x_root;
            e.y = event.xmotion.y_root;
            e.state = event.xmotion.state;
            e.time = event.xmotion.time;
            break;
        default:
            return true;
    }
    _events.push_back(e);
    return true;
}

const std::vector<ProbeEvent>& XEventProbe::waitFor(
    const std::function<bool(const std::vector<ProbeEvent>&)>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done(_events)) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0) break;
        _readOne(static_cast<int>(left));
    }
    return _events;
}

const std::vector<ProbeEvent>& XEventProbe::drain(int quietMs) {
    while (_readOne(quietMs)) {
    }
    return _events;
}

std::pair<int, int> XEventProbe::pointer() {
    Window root = 0;
    Window child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(_display, DefaultRootWindow(_display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

}  // namespace pellora::test

/*
 * Drives an X display over one Xlib connection, giving tests known pixels, monitors and pointer
 * positions. open() makes the connection and a graphics context, which the other methods share
 * through State until the destructor releases them. Drawing and pointer requests may wait in
 * Xlib's output buffer, so call flush() after them; splitIntoTwoMonitors() waits for the server
 * itself.
 */
#include "webrtc/test_support/x_test_screen.h"

#include <cstdio>
#include <random>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace pellora::webrtc::testing {

struct XTestScreen::State {
    Display* dpy = nullptr;
    Window root = 0;
    GC gc = nullptr;
    // Fixed seed, so runs repeat the same noise; the generator advances across calls, so a second
    // paintNoise() draws a different picture.
    std::mt19937 random{12345};
};

std::unique_ptr<XTestScreen> XTestScreen::open(const std::string& display) {
    // Xlib's default handler ends the process on any protocol error; a test reports instead.
    XSetErrorHandler(+[](Display*, XErrorEvent* e) {
        std::fprintf(stderr, "X error %d (request %d.%d)\n", e->error_code, e->request_code,
                     e->minor_code);
        return 0;
    });
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return nullptr;
    std::unique_ptr<XTestScreen> screen(new XTestScreen);
    screen->_state = std::make_unique<State>();
    screen->_state->dpy = dpy;
    screen->_state->root = DefaultRootWindow(dpy);
    XGCValues values{};
    // Without this, child windows would clip what is drawn on the root window.
    values.subwindow_mode = IncludeInferiors;
    screen->_state->gc = XCreateGC(dpy, screen->_state->root, GCSubwindowMode, &values);
    return screen;
}

XTestScreen::~XTestScreen() {
    if (!_state) return;
    // The context goes first: freeing it needs the open connection.
    XFreeGC(_state->dpy, _state->gc);
    XCloseDisplay(_state->dpy);
}

bool XTestScreen::splitIntoTwoMonitors(int leftWidth, int totalWidth, int height) {
    Display* dpy = _state->dpy;
    // The server's automatic monitor cannot be deleted; a client monitor holding its output
    // takes its place instead.
    int count = 0;
    RROutput output = None;
    XRRMonitorInfo* existing = XRRGetMonitors(dpy, _state->root, False, &count);
    for (int i = 0; existing && i < count && output == None; ++i) {
        if (existing[i].noutput > 0) output = existing[i].outputs[0];
    }
    if (existing) XRRFreeMonitors(existing);
    const char* names[2] = {"left", "right"};
    for (int i = 0; i < 2; ++i) {
        // Only "left" takes the output found above; "right" is a plain area with none.
        const bool takesOutput = i == 0 && output != None;
        XRRMonitorInfo* monitor = XRRAllocateMonitor(dpy, takesOutput ? 1 : 0);
        if (takesOutput) monitor->outputs[0] = output;
        monitor->name = XInternAtom(dpy, names[i], False);
        monitor->primary = i == 0;
        monitor->automatic = False;
        monitor->x = i == 0 ? 0 : leftWidth;
        monitor->y = 0;
        // With leftWidth 800 and totalWidth 1920, "right" starts at x 800 and is 1120 wide.
        monitor->width = i == 0 ? leftWidth : totalWidth - leftWidth;
        monitor->height = height;
        // Physical size in millimetres, at 4 pixels per mm (about 100 dpi).
        monitor->mwidth = monitor->width / 4;
        monitor->mheight = height / 4;
        XRRSetMonitor(dpy, _state->root, monitor);
        XRRFreeMonitors(monitor);
    }
    // Waits until the server has handled the requests, so the new monitors are in place on return;
    // False keeps queued events.
    XSync(dpy, False);
    return true;
}

void XTestScreen::paintNoise(int x, int y, int width, int height, int rectangles) {
    auto& s = *_state;
    // Needs width and height of at least 8, or the range is inverted.
    std::uniform_int_distribution<int> px(x, x + width - 8);
    std::uniform_int_distribution<int> py(y, y + height - 8);
    std::uniform_int_distribution<unsigned long> color(0, 0xFFFFFF);
    std::uniform_int_distribution<int> size(2, 24);
    for (int i = 0; i < rectangles; ++i) {
        XSetForeground(s.dpy, s.gc, color(s.random));
        XFillRectangle(s.dpy, s.root, s.gc, px(s.random), py(s.random),
                       static_cast<unsigned>(size(s.random)),
                       static_cast<unsigned>(size(s.random)));
    }
}

void XTestScreen::fill(int x, int y, int width, int height, int level) {
    auto& s = *_state;
    const unsigned long v = static_cast<unsigned long>(level & 0xFF);
    // Repeats the level in three bytes: 128 gives 0x808080. The mask wraps 256 to 0.
    XSetForeground(s.dpy, s.gc, (v << 16) | (v << 8) | v);
    XFillRectangle(s.dpy, s.root, s.gc, x, y, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
}

void XTestScreen::movePointer(int x, int y) {
    // With no source window the move is unconditional, and the root as destination makes x and y
    // absolute.
    XWarpPointer(_state->dpy, None, DefaultRootWindow(_state->dpy), 0, 0, 0, 0, x, y);
}

void XTestScreen::flush() {
    XFlush(_state->dpy);
}

}  // namespace pellora::webrtc::testing

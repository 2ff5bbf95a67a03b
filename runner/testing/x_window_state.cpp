#include "testing/x_window_state.h"

#include <memory>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pellora::test_support {

std::optional<bool> isTopLevelWindowViewable(const std::string& display, const std::string& title) {
    std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(display.c_str()), XCloseDisplay);
    if (!dpy) return std::nullopt;
    Window root = DefaultRootWindow(dpy.get());
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy.get(), root, &root, &parent, &children, &count)) return std::nullopt;
    std::unique_ptr<Window, int (*)(void*)> childList(children, XFree);
    std::optional<bool> viewable;
    for (unsigned int i = 0; i < count && !viewable; ++i) {
        char* name = nullptr;
        if (!XFetchName(dpy.get(), children[i], &name) || !name) continue;
        std::unique_ptr<char, int (*)(void*)> owned(name, XFree);
        if (title != name) continue;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(dpy.get(), children[i], &attributes)) {
            viewable = attributes.map_state == IsViewable;
        }
    }
    return viewable;
}

}  // namespace pellora::test_support

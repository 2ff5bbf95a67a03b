/*
 * Hides and shows the pointer through XFixes. The constructor settles once whether the server
 * offers version 4, and both methods do nothing without it.
 */
#include "host_bridge/platform/x11/cursor_control_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace pellora {

X11CursorControl::X11CursorControl(std::shared_ptr<X11Connection> connection)
    : _x(std::move(connection)) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 4;
    int minor = 0;
    // Hide/show needs XFixes 4; the version must be announced before the requests are used.
    _available = XFixesQueryExtension(_x->display(), &eventBase, &errorBase) &&
                 XFixesQueryVersion(_x->display(), &major, &minor) && major >= 4;
}

bool X11CursorControl::hideCursor() {
    if (!_available) return false;
    X11Connection::ErrorTrap trap(*_x);
    XFixesHideCursor(_x->display(), _x->root());
    // Hiding has no reply, so the trap's round trip is what reveals a refusal.
    return trap.status() == 0;
}

void X11CursorControl::showCursor() {
    if (!_available) return;
    XFixesShowCursor(_x->display(), _x->root());
    // No reply is awaited here, so the request needs an explicit flush to leave Xlib's buffer.
    XFlush(_x->display());
}

}  // namespace pellora

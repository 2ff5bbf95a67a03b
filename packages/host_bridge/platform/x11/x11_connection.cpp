/*
 * Opens and closes Xlib displays and routes their errors through one process-wide handler. The
 * handler stores the first error code in a shared state, which an ErrorTrap clears at its start
 * and reads after a sync.
 */
#include "host_bridge/platform/x11/x11_connection.h"

#include <QLoggingCategory>
#include <set>

// X headers last: they define macros (Bool, Status) that clash with Qt's.
#include <X11/Xlib.h>

namespace pellora {

Q_DECLARE_LOGGING_CATEGORY(lcHostBridgePlugin)

namespace {

struct ErrorState {
    std::set<Display*> ours;
    XErrorHandler previous = nullptr;
    int trapDepth = 0;
    int firstError = 0;
};

ErrorState& errorState() {
    static ErrorState state;
    return state;
}

int recordError(Display* display, XErrorEvent* event) {
    ErrorState& s = errorState();
    if (s.ours.count(display) == 0) {
        return s.previous != nullptr ? s.previous(display, event) : 0;
    }
    // Later errors are often consequences of the first, so only that one is kept.
    if (s.firstError == 0) s.firstError = event->error_code;
    if (s.trapDepth == 0) {
        qCDebug(lcHostBridgePlugin) << "HostBridge: X error" << event->error_code << "request"
                                    << event->request_code << "." << event->minor_code;
    }
    return 0;
}

}  // namespace

std::shared_ptr<X11Connection> X11Connection::open(const QString& displayName) {
    const QByteArray name = displayName.toLocal8Bit();
    Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (display == nullptr) return nullptr;
    return std::shared_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display) : _display(display) {
    ErrorState& s = errorState();
    // Only the first connection installs the handler. Doing it again would save recordError as its
    // own predecessor, and a foreign error would then recurse without end.
    if (s.ours.empty()) s.previous = XSetErrorHandler(recordError);
    s.ours.insert(display);
}

X11Connection::~X11Connection() {
    // Closing syncs with the server and can still deliver errors, so the display stays registered
    // until that is done.
    XCloseDisplay(_display);
    ErrorState& s = errorState();
    s.ours.erase(_display);
    if (s.ours.empty()) {
        XSetErrorHandler(s.previous);
        s.previous = nullptr;
    }
}

XID X11Connection::root() const {
    return DefaultRootWindow(_display);
}

X11Connection::ErrorTrap::ErrorTrap(const X11Connection& connection)
    : _connection(connection), _previousDepth(errorState().trapDepth) {
    // Brings in errors of earlier requests before the code is cleared, so they are not blamed on
    // the trapped ones.
    XSync(_connection._display, False);
    ErrorState& s = errorState();
    ++s.trapDepth;
    s.firstError = 0;
}

X11Connection::ErrorTrap::~ErrorTrap() {
    errorState().trapDepth = _previousDepth;
}

int X11Connection::ErrorTrap::status() {
    XSync(_connection._display, False);
    return errorState().firstError;
}

}  // namespace pellora

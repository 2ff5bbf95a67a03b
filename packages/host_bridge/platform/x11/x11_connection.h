#pragma once
// X11Connection: one Xlib connection of the plug-in, shared by its X11 seams.
//
// Xlib's default error handler ends the process; while any X11Connection exists a handler is
// installed that records errors of our connections (see ErrorTrap) and passes errors of other
// connections in the process to the handler that was there before. Main thread only.

#include <QString>
#include <memory>

typedef struct _XDisplay Display;
typedef unsigned long XID;

namespace pellora {

class X11Connection {
  public:
    // Opens `displayName` ("" = $DISPLAY); nothing when no X server is reachable.
    static std::shared_ptr<X11Connection> open(const QString& displayName = {});
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return _display; }
    XID root() const;

    // Collects the X errors of this connection between construction and status(), which
    // syncs with the server first.
    class ErrorTrap {
      public:
        explicit ErrorTrap(const X11Connection& connection);
        ~ErrorTrap();
        ErrorTrap(const ErrorTrap&) = delete;
        ErrorTrap& operator=(const ErrorTrap&) = delete;
        // The first error code seen (0 for none), after a round trip to the server.
        int status();

      private:
        const X11Connection& _connection;
        int _previousDepth;
    };

  private:
    explicit X11Connection(Display* display);
    Display* _display;
};

}  // namespace pellora

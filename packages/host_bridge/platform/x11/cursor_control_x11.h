#pragma once
// CursorControl over XFixes: hides the pointer on the root window for every client. The
// server drops a hide when the hiding connection closes, so a crashed host never leaves the
// desktop without a pointer. Main thread only.

#include <memory>

#include "host_bridge/cursor_control.h"
#include "host_bridge/platform/x11/x11_connection.h"

namespace pellora {

class X11CursorControl : public CursorControl {
  public:
    explicit X11CursorControl(std::shared_ptr<X11Connection> connection);
    bool hideCursor() override;
    void showCursor() override;

  private:
    std::shared_ptr<X11Connection> _x;
    bool _available = false;
};

}  // namespace pellora

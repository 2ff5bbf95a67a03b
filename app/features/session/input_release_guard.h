#pragma once
// InputReleaseGuard: decides when everything the client holds down on the host must be
// released, so no key, modifier or button stays stuck there: when the remote view's
// keyboard focus is lost after it had it, when the application stops being active (another
// window took over, the window was hidden, the session was suspended), and when the session
// leaves the connected phase. Each of those calls the release function once per event.
//
// Thread: the Qt main thread.

#include <Qt>
#include <functional>

namespace pellora {

class InputReleaseGuard {
  public:
    // `connected`: whether the session is connected when the screen is created.
    InputReleaseGuard(bool connected, std::function<void()> releaseAll);

    // The remote view's focus changed (QQuickItem::activeFocus).
    void focusChanged(bool hasFocus);
    // QGuiApplication::applicationStateChanged: anything but active releases.
    void applicationStateChanged(Qt::ApplicationState state);
    // The session's phase changed; leaving the connected phase releases.
    void connectedChanged(bool connected);

  private:
    void _release();

    std::function<void()> _releaseAll;
    bool _hadFocus = false;
    bool _wasConnected = false;
};

}  // namespace pellora

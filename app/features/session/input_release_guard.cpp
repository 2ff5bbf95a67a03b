#include "features/session/input_release_guard.h"

namespace pellora {

InputReleaseGuard::InputReleaseGuard(bool connected, std::function<void()> releaseAll)
    : _releaseAll(std::move(releaseAll)), _wasConnected(connected) {}

void InputReleaseGuard::_release() {
    if (_releaseAll) _releaseAll();
}

void InputReleaseGuard::focusChanged(bool hasFocus) {
    const bool lost = _hadFocus && !hasFocus;
    _hadFocus = hasFocus;
    if (lost) _release();
}

void InputReleaseGuard::applicationStateChanged(Qt::ApplicationState state) {
    // Qt has no separate "paused": a suspended application is the nearest kin.
    if (state == Qt::ApplicationInactive || state == Qt::ApplicationHidden ||
        state == Qt::ApplicationSuspended)
        _release();
}

void InputReleaseGuard::connectedChanged(bool connected) {
    const bool left = _wasConnected && !connected;
    _wasConnected = connected;
    if (left) _release();
}

}  // namespace pellora

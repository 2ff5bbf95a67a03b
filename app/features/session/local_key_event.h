#pragma once
// LocalKeyEvent: one hardware key event of the client's keyboard, as the session screen's
// key handler sees it (the fields of a QKeyEvent that matter), so the keyboard logic can be
// driven without a window.

#include <QString>
#include <Qt>
#include <cstdint>

namespace pellora {

struct LocalKeyEvent {
    enum class Type { press, release };

    Type type = Type::press;
    std::uint32_t nativeScanCode = 0;  // QKeyEvent::nativeScanCode(): the X keycode on X11
    int qtKey = 0;                     // QKeyEvent::key()
    QString text;                      // QKeyEvent::text()
    Qt::KeyboardModifiers modifiers;   // QKeyEvent::modifiers(): the local modifier state
    bool autoRepeat = false;           // QKeyEvent::isAutoRepeat()
};

}  // namespace pellora

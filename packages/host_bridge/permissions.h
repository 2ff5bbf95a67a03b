#pragma once
// Permissions: whether this process may post input and capture the screen, and why the desktop
// cannot be served at all when no backend could. Main thread only.

#include <QString>

namespace pellora {

class Permissions {
  public:
    virtual ~Permissions() = default;
    virtual bool inputAllowed() = 0;
    // The request forms may ask the user where the platform has such a prompt.
    virtual bool requestInput() = 0;
    virtual bool screenCaptureAllowed() = 0;
    virtual bool requestScreenCapture() = 0;
    // Empty while a backend serves the desktop; else what the user is told.
    virtual QString unavailableReason() { return {}; }
};

}  // namespace pellora

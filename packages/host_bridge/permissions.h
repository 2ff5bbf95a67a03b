#pragma once
// Permissions: whether this process may post input and capture the screen. Main thread only.

namespace pellora {

class Permissions {
  public:
    virtual ~Permissions() = default;
    virtual bool inputAllowed() = 0;
    // The request forms may ask the user where the platform has such a prompt.
    virtual bool requestInput() = 0;
    virtual bool screenCaptureAllowed() = 0;
    virtual bool requestScreenCapture() = 0;
};

}  // namespace pellora

#pragma once
// Test support: asks an X server whether a top-level window is mapped (kept apart from Qt and
// GoogleTest, whose names clash with Xlib's macros).

#include <optional>
#include <string>

namespace pellora::test_support {

// True when the top-level window titled `title` on `display` is viewable, false when it
// exists but is not; nullopt when the display cannot be opened or no such window exists.
std::optional<bool> isTopLevelWindowViewable(const std::string& display, const std::string& title);

}  // namespace pellora::test_support

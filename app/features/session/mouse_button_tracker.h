#pragma once
// MouseButtonTracker: the remote mouse buttons this client holds down, so that every press
// sent is eventually released. Local button bits (Qt::MouseButtons: 1 left, 2 right,
// 4 middle) map to remote buttons 0, 1, 2; other bits (back, forward, stylus) are ignored.
//
// Thread: the Qt main thread (plain value, no synchronisation).

#include <set>
#include <vector>

namespace pellora {

class MouseButtonTracker {
  public:
    struct Change {
        int button = 0;  // remote button number
        bool down = false;
        bool operator==(const Change&) const = default;
    };

    // Diffs `buttons` against the held set, in the order left, right, middle. A set bit of a
    // button not held is a press, made (and reported) only when allowPress; a clear bit of a
    // held button is a release, always made and reported.
    std::vector<Change> update(int buttons, bool allowPress);
    bool anyHeld() const { return !_held.empty(); }
    bool isHeld(int button) const { return _held.contains(button); }
    // The held buttons in ascending order; the set is emptied.
    std::vector<int> releaseAll();

  private:
    std::set<int> _held;
};

}  // namespace pellora

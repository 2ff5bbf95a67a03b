#pragma once
// CursorControl: hides and shows the desktop's own pointer.
//
// Contract: hideCursor() returns true when the pointer was hidden; every successful hide is
// balanced by one showCursor() from the caller. Main thread only.

namespace pellora {

class CursorControl {
  public:
    virtual ~CursorControl() = default;
    // Lets a background process hide the pointer, where the platform needs a step for that.
    // Called at most once per run, before the first hide.
    virtual void enableBackgroundControl() {}
    virtual bool hideCursor() = 0;
    virtual void showCursor() = 0;
};

}  // namespace pellora

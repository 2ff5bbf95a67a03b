#pragma once
// XEventProbe: a test X client that sees what the host bridge posted. It covers the screen
// with one override-redirect window holding the input focus and records the pointer, button
// and key events that reach it, with the text XLookupString makes of key presses.

#include <QString>
#include <functional>
#include <vector>

typedef struct _XDisplay Display;

namespace pellora::test {

struct ProbeEvent {
    int type = 0;  // ButtonPress, ButtonRelease, KeyPress, KeyRelease, MotionNotify
    int x = 0;     // root coordinates
    int y = 0;
    unsigned int detail = 0;   // button or keycode
    unsigned int state = 0;    // modifier and button mask before the event
    unsigned long time = 0;    // server time, ms
    QString text;              // KeyPress: XLookupString's text
    unsigned long keysym = 0;  // KeyPress: XLookupString's keysym
};

class XEventProbe {
  public:
    explicit XEventProbe(const QString& displayName);
    ~XEventProbe();
    XEventProbe(const XEventProbe&) = delete;
    XEventProbe& operator=(const XEventProbe&) = delete;

    bool ready() const { return _window != 0; }
    Display* display() const { return _display; }
    // The probe's window (it covers the screen), e.g. for a test to paint on.
    unsigned long window() const { return _window; }

    // Reads events until `done` says so over everything read so far, or `timeoutMs` passes.
    // Returns all events read by this probe since the last clear().
    const std::vector<ProbeEvent>& waitFor(
        const std::function<bool(const std::vector<ProbeEvent>&)>& done, int timeoutMs = 3000);
    // Reads what has arrived within `quietMs`.
    const std::vector<ProbeEvent>& drain(int quietMs = 100);
    void clear() { _events.clear(); }

    // Pointer position in root coordinates.
    std::pair<int, int> pointer();

  private:
    bool _readOne(int timeoutMs);

    Display* _display = nullptr;
    unsigned long _window = 0;
    std::vector<ProbeEvent> _events;
};

}  // namespace pellora::test

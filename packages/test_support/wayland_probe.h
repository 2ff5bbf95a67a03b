#pragma once
// WaylandProbe: the Wayland suites' client window (wayland_probe_window, built with the host
// bridge's tests) in a process of its own on a WaylandDesktop. It fills the compositor's output
// with one colour and writes one line per input event that reaches it (see
// packages/host_bridge/test_support/wayland_probe_window.cpp). The program is looked up under
// PELLORA_BUILD_DIR, which ctest sets. Thread: the one that made it (it reads on its event loop).

#include <QProcess>
#include <QString>
#include <QStringList>

namespace pellora::test_support {

class WaylandDesktop;

class WaylandProbe {
  public:
    // Starts the window on `desktop`, filled with `colour` ("rrggbb").
    WaylandProbe(const WaylandDesktop& desktop, const QString& colour);
    ~WaylandProbe();
    WaylandProbe(const WaylandProbe&) = delete;
    WaylandProbe& operator=(const WaylandProbe&) = delete;

    // Fills the window with `colour` ("rrggbb") and waits (up to 10 s) until it has. A new
    // picture is also how a test gets a first frame out of a screen cast on a still screen:
    // wlroots 0.15 sends one only when the screen changes.
    bool paint(const QString& colour);
    // Waits (up to 10 s) until a line starting with `prefix` has arrived.
    bool waitFor(const QString& prefix);
    // The lines starting with `prefix` and a space, with both cut off.
    QStringList linesOf(const QString& prefix);
    // Forgets the lines so far.
    void clear();

  private:
    void read();

    QProcess _process;
    QStringList _lines;
};

}  // namespace pellora::test_support

#pragma once
// WaylandDesktop: a private headless Wayland desktop for one test program or benchmark: a
// sway compositor with the headless backend and the pixman renderer, and beside it a D-Bus
// session bus of its own, PipeWire, WirePlumber, xdg-desktop-portal and its wlroots backend
// (xdg-desktop-portal-wlr, its output chooser off so a screen cast starts without a prompt, and
// made to cast from shared memory where there is no GPU: see screencopy_shm_only.cpp).
// Everything ends with the process that started it, even when that one crashes; the
// destructor stops it, the portal first and the compositor last.
//
// Who runs as whom: sway refuses to run as root, so the compositor runs as an unprivileged
// user id of its own (one without a password-database entry, so nothing is added to the
// machine's users and nothing is left behind), with its own runtime directory. Everything
// else runs as the calling user (root in CI), in a second runtime directory: the portal
// identifies its caller by opening /proc/<caller>/root, which fails when the caller is more
// privileged than the portal, so the program that asks for a screen cast must share the
// portal's user, as it does on a real desktop. Those processes reach the compositor's socket
// because root passes its file permissions; so does the test's own client window.
//
// Thread: the thread that made it (start and stop wait).

#include <sys/types.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

namespace pellora::test_support {

class WaylandDesktop {
  public:
    struct Options {
        int width = 1280;
        int height = 720;
        // The compositor's background, a solid colour ("#rrggbb").
        QString background = QStringLiteral("#204080");
        // The screen cast's frame-rate limit.
        int maxFrameRate = 30;
    };

    // Starts everything and waits up to 20 s in all for it to answer; check running() and
    // error() (which names the part that failed, with its log).
    explicit WaylandDesktop(Options options);
    WaylandDesktop() : WaylandDesktop(Options{}) {}
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    bool running() const { return _running; }
    const QString& error() const { return _error; }

    // The compositor's socket as an absolute path, which Wayland clients take as
    // WAYLAND_DISPLAY.
    QString waylandDisplay() const { return _waylandDisplay; }
    // The private session bus, for DBUS_SESSION_BUS_ADDRESS or QDBusConnection::connectToBus.
    QString busAddress() const { return _busAddress; }
    // The output the portal casts.
    static QString outputName() { return QStringLiteral("HEADLESS-1"); }
    uid_t compositorUser() const { return _uid; }

    // The environment of a program of this desktop's session: the calling process's, with
    // WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, XDG_SESSION_TYPE=wayland and
    // XDG_CURRENT_DESKTOP=sway of this desktop, and no DISPLAY.
    QProcessEnvironment sessionEnvironment() const;
    // The same for the calling process itself.
    void applyToEnvironment() const;

    // Runs `swaymsg` with `arguments` against the compositor; its standard output, or nothing
    // when it failed.
    std::optional<QString> swaymsg(const QStringList& arguments) const;
    // The log so far of one of the desktop's programs ("sway", "pipewire",
    // "xdg-desktop-portal-wlr", ...).
    QString log(const QString& program) const;
    // Processes of this desktop (the compositor first), for benchmarks that count their CPU.
    std::vector<pid_t> processIds() const;

  private:
    QProcess* launch(const QString& name, const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& env, bool asCompositorUser = false);
    bool waitForPath(const QString& pattern, QProcess* process, int timeoutMs,
                     QString* found = nullptr);
    bool waitForBusName(const QString& name, QProcess* process, int timeoutMs);
    QString failure(const QString& what, const QString& logName);
    QString start(const Options& options);

    QTemporaryDir _dir;
    uid_t _uid = 0;
    QString _compositorRuntime;
    QString _hostRuntime;
    QString _waylandDisplay;
    QString _swaySocket;
    QString _busAddress;
    // In start order; stopped in reverse.
    std::vector<std::unique_ptr<QProcess>> _processes;
    bool _running = false;
    QString _error;
};

}  // namespace pellora::test_support

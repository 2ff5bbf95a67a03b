#pragma once
// XvfbServer: a private X server for one test, test program or benchmark, on a display number
// the server picks itself (-displayfd), with RandR. It ends with the process that started it,
// even when that one crashes; the destructor stops it.

#include <sys/types.h>

#include <QString>
#include <memory>
#include <string>

namespace pellora::test_support {

class XvfbServer {
  public:
    // Starts "Xvfb -screen 0 <width>x<height>x24 -nolisten tcp +extension RANDR" and waits up
    // to 10 s for it to accept clients, trying again when it exits first; check running(), and
    // error() when it did not start.
    // `displayNumber` -1 lets the server pick the first number free in this process's network
    // namespace. Its abstract socket is per network namespace, so a server started the same
    // way in another one (another test program) may pick the same number and take over the
    // socket file /tmp/.X11-unix/X<n>, the only way in from a third namespace: a test whose
    // programs run in other network namespaces gives a number far from those instead.
    explicit XvfbServer(int width = 1920, int height = 1080, int displayNumber = -1);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // The same, as a pointer that is null (with `error` set) when the server did not start.
    static std::unique_ptr<XvfbServer> start(int width, int height, std::string* error,
                                             int displayNumber = -1);

    bool running() const { return _pid > 0 && !_display.empty(); }
    const std::string& error() const { return _error; }
    const std::string& display() const { return _display; }  // ":N"
    QString displayName() const { return QString::fromStdString(_display); }
    pid_t processId() const { return _pid; }  // for benchmarks that count the server's CPU

  private:
    // One start of the server; false (with _error set) when it did not report a display.
    bool _launch(int width, int height, int displayNumber);

    pid_t _pid = -1;
    std::string _display;
    std::string _error;
};

// One 1280x720 server for the whole test program, for tests whose host captures a screen:
// the first call starts it and points $DISPLAY at it; it ends with the program. Returns an
// empty string on success, else why it could not start.
QString ensureSessionXDisplay();

}  // namespace pellora::test_support

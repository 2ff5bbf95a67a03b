#pragma once
// XvfbServer: a private X server for one test (or benchmark). Started on a free display chosen
// by the server itself (-displayfd), with RandR, stopped by the destructor.

#include <sys/types.h>

#include <QString>

namespace pellora::test {

class XvfbServer {
  public:
    // Starts "Xvfb -displayfd N -screen 0 WxHx24 -nolisten tcp"; check running().
    explicit XvfbServer(int width = 1920, int height = 1080);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return _pid > 0 && !_display.isEmpty(); }
    const QString& displayName() const { return _display; }  // ":N"
    pid_t processId() const { return _pid; }  // for benchmarks that count the server's CPU

  private:
    pid_t _pid = -1;
    QString _display;
};

}  // namespace pellora::test

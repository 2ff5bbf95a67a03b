#pragma once
// Test-only helpers for the loopback WebRTC suites: a private network the test can cut, and
// an Xvfb server started and stopped by the test itself.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellora::webrtc::testing {

struct NetworkSetup {
    bool isolated = false;  // the process runs in its own network namespace with a veth pair
    std::string reason;     // why not, when it does not
};

// Call first in main(), before any thread exists. As root it moves the process into a new
// network namespace holding a veth pair (10.88.0.1/24 and 10.88.0.2/24, IPv6 off), so the
// peers have non-loopback addresses (libnice skips loopback) and a link the tests can cut
// without touching the machine. Otherwise it leaves the network alone and says why.
NetworkSetup isolateNetwork();
const NetworkSetup& networkSetup();

// Brings both ends of the veth pair down or up. Only when isolated.
bool setTestLinkUp(bool up);

// Runs a program (no shell) and waits; returns its exit status, or -1.
int runProgram(const std::vector<std::string>& argv);

// An Xvfb server on a free display number, stopped by the destructor.
class XvfbServer {
  public:
    // width x height x 24 bits; null with `error` set when it cannot start.
    static std::unique_ptr<XvfbServer> start(int width, int height, std::string* error);
    ~XvfbServer();
    const std::string& display() const { return _display; }

  private:
    XvfbServer() = default;
    pid_t _pid = -1;
    std::string _display;
};

// Spins the Qt event loop until `done` is true or `timeoutMs` passed; returns `done()`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);
// Spins the Qt event loop for `ms`.
void spinFor(int ms);

// The one-minute load average, or -1 when it cannot be read (benchmarks print it beside their
// figures).
double loadAverage();

}  // namespace pellora::webrtc::testing

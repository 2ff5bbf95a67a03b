#pragma once
// Test-only helpers for the loopback WebRTC suites: a private network the test can cut. The
// Xvfb server and the waits are the ones every test uses (test_support/).

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "test_support/wait_until.h"
#include "test_support/xvfb_server.h"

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

// Drops every packet between the veth pair's addresses (the peer links, over UDP or ICE-TCP;
// signaling on 127.0.0.1 goes on), or stops dropping them. Addresses and routes stay, so
// nothing but silence tells the peers. Needs iptables; only when isolated.
bool setTestLinkDropped(bool dropped);

// Runs a program (no shell) and waits; returns its exit status, or -1.
int runProgram(const std::vector<std::string>& argv);

using test_support::XvfbServer;

// test_support's waits, spelled in milliseconds as the WebRTC suites were written.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    return test_support::waitUntil(done, std::chrono::milliseconds(timeoutMs));
}
inline void spinFor(int ms) {
    test_support::spinFor(std::chrono::milliseconds(ms));
}

// The one-minute load average, or -1 when it cannot be read (benchmarks print it beside their
// figures).
double loadAverage();

}  // namespace pellora::webrtc::testing

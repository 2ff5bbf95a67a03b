#include "webrtc/test_support/test_environment.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace pellora::webrtc::testing {
namespace {

NetworkSetup& setup() {
    static NetworkSetup value;
    return value;
}

bool writeFile(const char* path, const char* text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

NetworkSetup isolateNetwork() {
    NetworkSetup& s = setup();
    if (geteuid() != 0) {
        s.reason = "not root: no private network namespace (link-cut tests need one)";
        return s;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        s.reason = "unshare(CLONE_NEWNET) failed: network namespaces unavailable";
        return s;
    }
    writeFile("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
    writeFile("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
    const std::vector<std::vector<std::string>> commands = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "add", "pel0", "type", "veth", "peer", "name", "pel1"},
        {"ip", "addr", "add", "10.88.0.1/24", "dev", "pel0"},
        {"ip", "addr", "add", "10.88.0.2/24", "dev", "pel1"},
        {"ip", "link", "set", "pel0", "up"},
        {"ip", "link", "set", "pel1", "up"},
    };
    for (const auto& command : commands) {
        if (runProgram(command) != 0) {
            s.reason = "network setup failed at:";
            for (const auto& part : command) s.reason += " " + part;
            return s;
        }
    }
    s.isolated = true;
    return s;
}

const NetworkSetup& networkSetup() {
    return setup();
}

bool setTestLinkUp(bool up) {
    if (!setup().isolated) return false;
    const char* state = up ? "up" : "down";
    return runProgram({"ip", "link", "set", "pel0", state}) == 0 &&
           runProgram({"ip", "link", "set", "pel1", state}) == 0;
}

bool setTestLinkDropped(bool dropped) {
    if (!setup().isolated) return false;
    const std::vector<std::string> rule = {"INPUT", "-s", "10.88.0.0/24", "-j", "DROP"};
    const auto iptables = [&rule](const char* action) {
        std::vector<std::string> argv = {"iptables", action};
        argv.insert(argv.end(), rule.begin(), rule.end());
        return runProgram(argv) == 0;
    };
    if (dropped == iptables("-C")) return true;
    return iptables(dropped ? "-I" : "-D");
}

double loadAverage() {
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

}  // namespace pellora::webrtc::testing

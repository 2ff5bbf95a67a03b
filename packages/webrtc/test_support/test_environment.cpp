#include "webrtc/test_support/test_environment.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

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

std::unique_ptr<XvfbServer> XvfbServer::start(int width, int height, std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (error) *error = "pipe failed";
        return nullptr;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {"Xvfb",       "-displayfd", fd,          "-screen",
                                     "0",          screen,       "-nolisten", "tcp",
                                     "+extension", "RANDR",      "-noreset"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The server dies with the test process,
        // even when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        const int flags = fcntl(fds[1], F_GETFD);
        fcntl(fds[1], F_SETFD, flags & ~FD_CLOEXEC);
        execvp("Xvfb", args.data());
        _exit(127);
    }
    const int rc = pid > 0 ? 0 : -1;
    if (devNull >= 0) close(devNull);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        if (error) *error = "cannot run Xvfb";
        return nullptr;
    }
    std::unique_ptr<XvfbServer> server(new XvfbServer);
    server->_pid = pid;
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) {
        if (error) *error = "Xvfb did not report a display";
        return nullptr;
    }
    server->_display = ":" + number;
    return server;
}

XvfbServer::~XvfbServer() {
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(_pid, &status, WNOHANG) == _pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(_pid, SIGKILL);
    waitpid(_pid, &status, 0);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void spinFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

double loadAverage() {
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

}  // namespace pellora::webrtc::testing

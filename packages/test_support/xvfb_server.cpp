#include "test_support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <chrono>
#include <thread>
#include <vector>

namespace pellora::test_support {

XvfbServer::XvfbServer(int width, int height, int displayNumber) {
    // Now and then, with many servers starting at once, one exits before it reports a display
    // (seen in the sanitizer run), so it is started again.
    constexpr int kTries = 4;
    for (int attempt = 1; attempt <= kTries && !_launch(width, height, displayNumber); ++attempt) {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
            _pid = -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    }
}

bool XvfbServer::_launch(int width, int height, int displayNumber) {
    _error.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        _error = "pipe failed";
        return false;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {"Xvfb",       "-displayfd", fd,          "-screen",
                                     "0",          screen,       "-nolisten", "tcp",
                                     "+extension", "RANDR",      "-noreset"};
    // With a number given, -displayfd still says when the server accepts clients.
    if (displayNumber >= 0) argv.insert(argv.begin() + 1, ":" + std::to_string(displayNumber));
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The server dies with the process that
        // started it, even when that one crashes.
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
    if (devNull >= 0) close(devNull);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        _error = "cannot run Xvfb";
        return false;
    }
    _pid = pid;
    // The server writes its display number and a newline once it accepts clients.
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (poll(&pfd, 1, 10000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
        _error = "Xvfb did not report a display";
        return false;
    }
    _display = ":" + number;
    return true;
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

std::unique_ptr<XvfbServer> XvfbServer::start(int width, int height, std::string* error,
                                              int displayNumber) {
    auto server = std::make_unique<XvfbServer>(width, height, displayNumber);
    if (server->running()) return server;
    if (error) *error = server->error();
    return nullptr;
}

QString ensureSessionXDisplay() {
    // Never deleted: the server must outlive every test, and it ends with the program.
    static XvfbServer* server = nullptr;
    static QString error;
    if (server) return error;
    server = new XvfbServer(1280, 720);
    if (!server->running()) {
        error = QString::fromStdString(server->error());
        return error;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(server->display()));
    return error;
}

}  // namespace pellora::test_support

#include "termination_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace pellora {

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the one live instance's socket pair (the handler can reach nothing else).
volatile sig_atomic_t writeEnd = -1;

void onSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe only loses a repeat of a signal already pending.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int signal)> received)
    : _received(std::move(received)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, _fds) != 0) {
        qWarning("Pellora: termination signals are not handled: %s", strerror(errno));
        return;
    }
    writeEnd = _fds[0];
    _notifier = std::make_unique<QSocketNotifier>(_fds[1], QSocketNotifier::Read);
    QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] { _readPending(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &_previous[i]);
}

TerminationSignals::~TerminationSignals() {
    if (_fds[0] < 0) return;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &_previous[i], nullptr);
    writeEnd = -1;
    _notifier.reset();
    ::close(_fds[0]);
    ::close(_fds[1]);
}

void TerminationSignals::_readPending() {
    unsigned char numbers[16];
    ssize_t count = 0;
    while ((count = ::read(_fds[1], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) _received(numbers[i]);
    }
}

}  // namespace pellora

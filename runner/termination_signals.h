#pragma once
// TerminationSignals turns SIGTERM, SIGINT and SIGHUP (a desktop's log-out, a service manager,
// kill, Ctrl+C) into a call of `received` on the event loop, so that the program ends through its
// normal path instead of being killed mid-session. The handler only writes the signal's
// number to a socket pair; everything else happens when the event loop reads it.
//
// Thread and lifetime: create one on the Qt main thread after the application object. While
// it lives it owns those three signals' dispositions; the destructor puts the earlier ones back.

#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace pellora {

class TerminationSignals {
  public:
    // `received` gets the number of every signal that arrives.
    explicit TerminationSignals(std::function<void(int signal)> received);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

  private:
    void _readPending();

    std::function<void(int signal)> _received;
    int _fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> _notifier;
    struct sigaction _previous[3]{};
};

}  // namespace pellora

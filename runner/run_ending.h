#pragma once
// How a run ends when the end is not the program's own choice.
//
// endRunInOrder: a termination signal. The session is ended as the user's "End" would (the
// peer gets "session_end", a host gives its machine back), the signaling link is closed after
// what was sent, and the event loop exits with 0; the host bridge's termination clean-up then
// runs on QCoreApplication::aboutToQuit as for "Quit Pellora". Whatever hangs, the loop exits
// after `limit`.
//
// ForcedExitNotice: the X display going away. Qt's X11 platform ends the process with exit(1)
// from inside the event loop, so no waiting step can run any more; while the notice lives, an
// exit that does not come from returning from main() still tells the peer "session_end" and
// hands it to the network.
//
// Thread: the Qt main thread. `services` is the runner's holder of the application's services
// (empty until start-up made them) and must outlive both.

#include <QCoroTask>
#include <chrono>
#include <memory>

namespace pellora {

class AppServices;

QCoro::Task<> endRunInOrder(const std::unique_ptr<AppServices>* services,
                            std::chrono::milliseconds limit);

class ForcedExitNotice {
  public:
    explicit ForcedExitNotice(const std::unique_ptr<AppServices>* services);
    ~ForcedExitNotice();
    ForcedExitNotice(const ForcedExitNotice&) = delete;
    ForcedExitNotice& operator=(const ForcedExitNotice&) = delete;
};

}  // namespace pellora

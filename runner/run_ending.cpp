#include "run_ending.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "core/utf8.h"
#include "features/shell/app_services.h"
#include "protocol/signaling_messages.h"
#include "services/signaling_service.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {

QCoro::Task<> endRunInOrder(const std::unique_ptr<AppServices>* services,
                            std::chrono::milliseconds limit) {
    static bool ending = false;
    if (ending) co_return;  // a second signal changes nothing; the limit still holds
    ending = true;
    QTimer::singleShot(limit, qApp, [] { QCoreApplication::exit(0); });
    if (AppServices* running = services->get()) {
        // Past the limit the services go away with the event loop: each step checks.
        QPointer<SignalingService> signaling = &running->signaling();
        auto ended = running->sessionManager().endSession({});
        co_await ended;
        if (!signaling) co_return;
        auto closed = signaling->close();
        co_await closed;
    }
    QCoreApplication::exit(0);
}

namespace {

const std::unique_ptr<AppServices>* noticeServices = nullptr;

void tellPeerBeforeExit() {
    if (noticeServices == nullptr || !*noticeServices) return;
    // The services belong to the event loop's thread; an exit from any other thread leaves them.
    if (QCoreApplication::instance() == nullptr ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        return;
    }
    AppServices& services = **noticeServices;
    noticeServices = nullptr;
    const WebRtcSessionManager& session = services.sessionManager();
    const std::optional<QString> sessionId = session.sessionId();
    const std::optional<QString> peerId = session.peerId();
    if (!sessionId || !peerId) return;
    services.signaling().sendRelay(*sessionId, *peerId, fromUtf8(signaling_type::kSessionEnd));
    services.signaling().flush();
    // Plain stdio: the logging machinery may already be torn down this late.
    std::fprintf(stderr,
                 "Pellora: the program is ending at once; told the peer the session ended\n");
}

}  // namespace

ForcedExitNotice::ForcedExitNotice(const std::unique_ptr<AppServices>* services) {
    static const bool registered = std::atexit(tellPeerBeforeExit) == 0;
    if (registered) noticeServices = services;
}

ForcedExitNotice::~ForcedExitNotice() {
    noticeServices = nullptr;
}

}  // namespace pellora

#pragma once
// Test support: a whole desk for session tests and benchmarks — settings and signaling
// (TestDesk), file transfers and a session manager — registered with a signaling server.

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "services/file_transfer_service.h"
#include "services/signaling_service.h"
#include "services/testing/test_desk.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/video_renderer.h"

namespace pellora::test_support {

struct SessionTestDesk {
    std::unique_ptr<TestDesk> desk;
    std::unique_ptr<FileTransferService> transfers;
    std::unique_ptr<WebRtcSessionManager> manager;

    WebRtcSessionManager* operator->() { return manager.get(); }
    QString id() const { return desk->settings().deviceId(); }
    bool idle() const { return manager->phase() == SessionPhase::idle; }
    bool connected() const { return manager->phase() == SessionPhase::connected; }
    bool registered() const { return desk->service().state() == SignalingState::connected; }
    // How many signaling messages of `type` this desk received.
    int received(const std::string& type) const { return desk->countOfType(type); }
    std::uint64_t frames() const { return manager->renderer().framesRendered(); }

    // As a host whose user accepts every request as soon as it shows (attended sessions).
    void acceptRequestsAutomatically() {
        WebRtcSessionManager* session = manager.get();
        QObject::connect(session, &WebRtcSessionManager::changed, session, [session] {
            if (session->pendingRequest()) session->acceptPendingRequest();
        });
    }
};

// Long enough for a real negotiation over loopback on a loaded machine; statistics every
// 200 ms.
inline SessionTiming loopbackSessionTiming() {
    using namespace std::chrono_literals;
    SessionTiming timing;
    timing.handshakeTimeout = 20s;
    timing.approvalTimeout = 20s;
    timing.statsInterval = 200ms;
    return timing;
}

// A desk on the server at `signalingUrl`, after its signaling connected or the wait for it
// gave up (check registered()).
inline std::unique_ptr<SessionTestDesk> startSessionTestDesk(const QString& signalingUrl,
                                                             SessionTiming timing) {
    auto desk = std::make_unique<SessionTestDesk>();
    TestDeskOptions options;
    options.signalingUrl = signalingUrl;
    desk->desk = std::make_unique<TestDesk>(std::move(options));
    desk->transfers = std::make_unique<FileTransferService>();
    desk->manager = std::make_unique<WebRtcSessionManager>(*desk->transfers, desk->desk->settings(),
                                                           desk->desk->service(), timing);
    desk->desk->service().connect();
    SessionTestDesk* started = desk.get();
    waitUntil([started] { return started->registered(); });
    return desk;
}

}  // namespace pellora::test_support

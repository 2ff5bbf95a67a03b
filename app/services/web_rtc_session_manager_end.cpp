// endSession: the single running tear-down and the host machine's restore steps.

#include <malloc.h>

#include <QTimer>
#include <chrono>

#include "host_bridge/host_bridge.h"
#include "protocol/signaling_messages.h"
#include "services/bool_completer.h"
#include "services/file_transfer_service.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/peer_link.h"
#include "services/session_attempt.h"
#include "services/session_audio.h"
#include "services/session_log.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/peer_connection.h"
#include "webrtc/video_renderer.h"

namespace pellora {

namespace {

// A session's streaming threads free their memory into glibc's per-thread arenas, which keep
// it: a host serving session after session grew by some 85 MB over its first 20 sessions with
// nothing of it in use. Trimming once the session's pipeline has gone (its elements finish on
// their own threads shortly after the tear-down) gives it back to the system.
constexpr std::chrono::milliseconds kTrimAfterEnd{1000};

void returnFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// One restore step; its failure must not keep the later steps from running.
QCoro::Task<> ignoringFailure(QCoro::Task<> step, const char* what) {
    try {
        co_await step;
    } catch (const std::exception& error) {
        qCWarning(lcSession, "Pellora: %s failed during session end: %s", what, error.what());
    }
}

}  // namespace

QCoro::Task<> WebRtcSessionManager::endSession(EndSessionOptions options) {
    if (!options.preserveAutoReconnect) clearAutoReconnect();
    QPointer<WebRtcSessionManager> self(this);
    if (_ending) {
        // One tear-down at a time: wait for the running one, which keeps the error when
        // any of its callers asks for that.
        if (options.keepError) {
            _keepError = true;
            if (_clearedError && !_lastError) {
                _lastError = std::exchange(_clearedError, std::nullopt);
                Q_EMIT changed();
            }
        }
        BoolCompleter done;
        _endWaiters.push_back(&done);
        co_await done;
        co_return;
    }

    _ending = true;
    _keepError = options.keepError;
    std::exception_ptr failure;
    try {
        co_await _tearDown(options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    _ending = false;
    _clearedError.reset();
    QTimer::singleShot(kTrimAfterEnd, this, [] { returnFreedMemory(); });
    for (BoolCompleter* waiter : std::exchange(_endWaiters, {})) waiter->complete(true);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> WebRtcSessionManager::_tearDown(EndSessionOptions options) {
    const bool notifyPeer = options.notifyPeer;
    const bool keepHostMachineState = options.keepHostMachineState;
    // An automatic reconnect begins the next attempt right after this: the session screen
    // stays, with the last picture, instead of flashing the dashboard and a black frame.
    const bool replacedAtOnce = options.preserveAutoReconnect;
    QPointer<WebRtcSessionManager> self(this);
    ++_generation;
    // Taken out and retired first: from here on the old attempt's timers, callbacks and
    // waiting steps find it no longer current and do nothing.
    std::unique_ptr<SessionAttempt> attempt = std::move(_attempt);
    if (attempt) {
        attempt->retire();
        if (notifyPeer && options.reason.empty()) {
            attempt->sendRelay(signaling_type::kSessionEnd);
        } else if (notifyPeer) {
            attempt->sendRelay(signaling_type::kSessionEnd,
                               nlohmann::ordered_json{{"reason", options.reason}});
        }
    }

    // Only a host session that got as far as the host start touched the machine; ending a
    // declined, expired or refused request must not keep the next request waiting ("busy")
    // behind restore calls.
    const bool touchedMachine =
        _hostMachineStateKept ||
        (attempt && attempt->role() == SessionRole::host && attempt->hostStarted());
    const bool restoreMachine = touchedMachine && !keepHostMachineState;
    _hostMachineStateKept = touchedMachine && keepHostMachineState;
    _hostInput->resetForSessionEnd();
    _hostCapture->resetForSessionEnd();
    _monitors.clear();
    _monitorIndex = 0;
    if (!_keepError) _clearedError = std::exchange(_lastError, std::nullopt);

    webrtc::PeerConnection* pc = attempt ? attempt->link().connection() : nullptr;
    if (pc && _rendererReady) pc->setVideoRenderer(nullptr);
    // The next session must not open on this one's last picture (unless it is this one again).
    if (!replacedAtOnce) _renderer->clear();
    _fileTransfer.clear();
    _audio->resetForSessionEnd();
    if (!replacedAtOnce) Q_EMIT changed();

    if (restoreMachine) {
        // Give the machine back its normal state, in this order, whatever fails.
        co_await ignoringFailure(HostBridge::stopAudioCapture(), "stopAudioCapture");
        if (!self) co_return;
        co_await ignoringFailure(HostBridge::setCursorVisible(true), "setCursorVisible");
        if (!self) co_return;
        co_await ignoringFailure(HostBridge::releaseAll(), "releaseAll");
        if (!self) co_return;
        co_await ignoringFailure(HostBridge::restoreDisplayResolution(),
                                 "restoreDisplayResolution");
        if (!self) co_return;
    }

    if (attempt) {
        // The capture is part of the connection's pipeline: closing the connection stops it.
        attempt->closeLink();
        // Deleted later: this tear-down may run inside one of the attempt's own signals. Until
        // then it is this manager's child, so a manager that goes first takes it along.
        attempt->setParent(this);
        attempt.release()->deleteLater();
    }
}

}  // namespace pellora

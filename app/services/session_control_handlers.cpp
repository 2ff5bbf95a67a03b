/*
 * Carries decoded control messages to the parts that act on them: clipboard, capture and file
 * requests go to the session's services, and what the host reports is stored in the attempt or its
 * owner. The attempt is held weakly, and each handler returns early once it is gone. Handlers that
 * change what the user sees call notify() after the change. No handler touches the attempt after a
 * co_await; code added there has to test _attempt again first.
 */
#include "services/session_control_handlers.h"

#include <algorithm>

#include "core/utf8.h"
#include "host_bridge/host_bridge.h"
#include "services/file_transfer_service.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/peer_link.h"
#include "services/session_channels.h"
#include "services/session_log.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {

SessionControlHandlers::SessionControlHandlers(SessionAttempt& attempt) : _attempt(&attempt) {}

// With the attempt gone, the dispatch sees no role, an idle phase and no permission to control.
SessionRole SessionControlHandlers::role() const {
    return _attempt ? _attempt->role() : SessionRole::none;
}

SessionPhase SessionControlHandlers::phase() const {
    return _attempt ? _attempt->phase() : SessionPhase::idle;
}

bool SessionControlHandlers::hostAllowControl() const {
    return _attempt && _attempt->services().hostInput.hostAllowControl();
}

QCoro::Task<> SessionControlHandlers::onClipboardText(std::string text) {
    if (!_attempt) co_return;
    const SessionClipboard& clipboard = _attempt->services().clipboard;
    // The callback may be unset, and calling an empty std::function would throw.
    if (clipboard.writeText) {
        clipboard.writeText(fromUtf8(text));
    } else {
        qCDebug(lcSession, "Pellora: clipboard text dropped: no clipboard attached");
    }
}

QCoro::Task<> SessionControlHandlers::onSwitchMonitor(int index) {
    if (!_attempt) co_return;
    // Kept in a named local across the co_await, as the other handlers here do:
    // session_handshake.cpp notes that GCC 12 destroys temporaries inside a co_await twice.
    QCoro::Task<> switching = _attempt->services().hostCapture.handleSwitchMonitor(index);
    co_await switching;
}

QCoro::Task<> SessionControlHandlers::onQualityMode(std::string mode) {
    if (!_attempt) co_return;
    QCoro::Task<> applying = _attempt->services().hostCapture.handleQualityMode(std::move(mode));
    co_await applying;
}

QCoro::Task<> SessionControlHandlers::onCursorOption(bool show) {
    if (!_attempt) co_return;
    QCoro::Task<> applying = _attempt->services().hostCapture.handleCursorOption(show);
    co_await applying;
}

QCoro::Task<> SessionControlHandlers::onAudioMute(bool mute) {
    if (!_attempt) co_return;
    // Recorded before the capture call suspends, so the flag already holds the new choice while
    // the capture is still stopping or starting.
    _attempt->setHostAudioMuted(mute);
    _attempt->owner().notify();
    if (mute) {
        co_await HostBridge::stopAudioCapture();
    } else if (_attempt->channels().audioOpen()) {
        // Reached when the audio channel is open. With a closed one, unmuting changes just the
        // flag. A capture that fails to start is logged and the session goes on without sound.
        const bool started = co_await HostBridge::startAudioCapture();
        if (!started) qCInfo(lcSession, "Pellora: desktop audio capture did not start");
    }
}

QCoro::Task<> SessionControlHandlers::onResolutionAdapt(bool enabled, std::optional<int> width,
                                                        std::optional<int> height) {
    if (!_attempt) co_return;
    QCoro::Task<> adapting =
        _attempt->services().hostCapture.handleResolutionAdapt(enabled, width, height);
    co_await adapting;
}

void SessionControlHandlers::onMonitorList(std::vector<RemoteMonitorInfo> monitors, int active) {
    if (!_attempt) return;
    _attempt->owner().setRemoteMonitors(std::move(monitors), active);
    _attempt->owner().notify();
}

void SessionControlHandlers::onHostPlatform(std::string platform) {
    if (!_attempt) return;
    _attempt->setPeerPlatform(fromUtf8(platform));
    _attempt->owner().notify();
}

void SessionControlHandlers::onHostAllowsControl(bool allow) {
    // A repeated value returns early, so the owner is not notified for nothing.
    if (!_attempt || _attempt->peerAllowsControl() == allow) return;
    _attempt->setPeerAllowsControl(allow);
    _attempt->owner().notify();
}

// The frame rate the host holds to shows in the statistics as received.
void SessionControlHandlers::onVideoAdaptation(bool adapting, int kbps, int) {
    if (!_attempt) return;
    // Zero stands for not adapting, so a rate reported while adapting is raised to at least 1:
    // adapting at 0 kbps stores 1, not adapting at 800 kbps stores 0.
    _attempt->setHostVideoAdaptingKbps(adapting ? std::max(1, kbps) : 0);
    _attempt->owner().notify();
}

void SessionControlHandlers::onResumeTicket(std::string ticket) {
    if (!_attempt) return;
    // Kept by the owner and not by the attempt, because the ticket is of use to a later attempt,
    // whose sendRequest() can put it into the connect request.
    _attempt->owner().keepResumeTicket(fromUtf8(ticket));
}

QCoro::Task<> SessionControlHandlers::sendControlText(std::string text) {
    if (!_attempt) co_return;
    QCoro::Task<bool> sending = _attempt->channels().sendControl(std::move(text));
    co_await sending;
}

void SessionControlHandlers::onPong() {
    if (!_attempt) return;
    // One pong serves two readers: the owner counts it, and the link is told that the peer still
    // answers.
    _attempt->owner().countPong();
    _attempt->link().onPong();
}

QCoro::Task<> SessionControlHandlers::onFileTransferMessage(nlohmann::ordered_json message) {
    if (!_attempt) co_return;
    QCoro::Task<> handling =
        _attempt->services().fileTransfer.handleControlMessage(std::move(message));
    co_await handling;
}

}  // namespace pellora

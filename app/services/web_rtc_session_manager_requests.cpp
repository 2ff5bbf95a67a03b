// The control channel of both roles: the dispatch's handlers over this manager, the client's
// requests ("cb", "qm", "cur", "sm", "ra"), the host's switches, and the host parts' hooks.

#include "core/app_settings.h"
#include "host_bridge/host_bridge.h"
#include "protocol/input_protocol.h"
#include "services/control_message_dispatch.h"
#include "services/file_transfer_service.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/session_log.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/data_channel.h"
#include "webrtc/peer_connection.h"

namespace pellora {

// The dispatch's view of the manager. Lives in the frame of one dispatched message; the host
// requests are the capture controller's, which checks its own lifetime across waits.
class SessionControlHandlers final : public ControlMessageHandlers {
  public:
    explicit SessionControlHandlers(WebRtcSessionManager& manager) : _m(manager) {}

    SessionRole role() const override { return _m._role; }
    SessionPhase phase() const override { return _m._phase; }
    bool hostAllowControl() const override { return _m._hostInput->hostAllowControl(); }

    QCoro::Task<> onClipboardText(std::string text) override {
        if (_m._clipboard.writeText) {
            _m._clipboard.writeText(QString::fromStdString(text));
        } else {
            qCDebug(lcSession, "Pellora: clipboard text dropped: no clipboard attached");
        }
        co_return;
    }
    QCoro::Task<> onSwitchMonitor(int index) override {
        return _m._hostCapture->handleSwitchMonitor(index);
    }
    QCoro::Task<> onQualityMode(std::string mode) override {
        return _m._hostCapture->handleQualityMode(std::move(mode));
    }
    QCoro::Task<> onCursorOption(bool show) override {
        return _m._hostCapture->handleCursorOption(show);
    }
    QCoro::Task<> onAudioMute(bool mute) override {
        _m._hostAudioMuted = mute;
        Q_EMIT _m.changed();
        if (mute) {
            co_await HostBridge::stopAudioCapture();
        } else if (_m._audioChannel &&
                   _m._audioChannel->state() == webrtc::DataChannelState::open) {
            const bool started = co_await HostBridge::startAudioCapture();
            if (!started) qCInfo(lcSession, "Pellora: desktop audio capture did not start");
        }
    }
    QCoro::Task<> onResolutionAdapt(bool enabled, std::optional<int> width,
                                    std::optional<int> height) override {
        return _m._hostCapture->handleResolutionAdapt(enabled, width, height);
    }

    void onMonitorList(std::vector<RemoteMonitorInfo> monitors, int active) override {
        _m._monitors = std::move(monitors);
        _m._hostMonitorIndex = active;
        Q_EMIT _m.changed();
    }
    void onHostPlatform(std::string platform) override {
        _m._peerPlatform = QString::fromStdString(platform);
        Q_EMIT _m.changed();
    }
    void onHostAllowsControl(bool allow) override {
        if (_m._peerAllowsControl == allow) return;
        _m._peerAllowsControl = allow;
        Q_EMIT _m.changed();
    }

    QCoro::Task<> sendControlText(std::string text) override {
        QCoro::Task<bool> sending = _m.sendControlMessage(std::move(text));
        co_await sending;
    }
    void onPong() override {
        ++_m._pongCount;
        _m._linkUpNow();
    }
    QCoro::Task<> onFileTransferMessage(nlohmann::ordered_json message) override {
        return _m._fileTransfer.handleControlMessage(std::move(message));
    }

  private:
    WebRtcSessionManager& _m;
};

// ---- Dispatch ------------------------------------------------------------------------------

QCoro::Task<> WebRtcSessionManager::_dispatchControlMessage(nlohmann::ordered_json message) {
    SessionControlHandlers handlers(*this);
    QCoro::Task<> dispatching = dispatchControlMessage(handlers, std::move(message));
    co_await dispatching;
}

void WebRtcSessionManager::_sendControlDetached(std::string text) {
    // sendControlMessage hands the text to the channel before it returns: the order of
    // detached sends is the order of the calls.
    QCoro::Task<bool> sending = sendControlMessage(std::move(text));
}

// ---- Host parts ----------------------------------------------------------------------------

void WebRtcSessionManager::_createHostParts() {
    HostCaptureHooks capture;
    capture.generation = [this] { return _generation; };
    capture.peerConnection = [this] { return _peerConnection.get(); };
    capture.role = [this] { return _role; };
    capture.phase = [this] { return _phase; };
    capture.quality = [this] { return _quality; };
    capture.setQuality = [this](QualityPreset preset) { _quality = preset; };
    capture.hostAllowControl = [this] { return !_hostInput || _hostInput->hostAllowControl(); };
    capture.sendControlText = [this](std::string text) { _sendControlDetached(std::move(text)); };
    capture.notify = [this] { Q_EMIT changed(); };
    _hostCapture = std::make_unique<HostCaptureController>(std::move(capture));

    HostInputHooks input;
    input.role = [this] { return _role; };
    input.phase = [this] { return _phase; };
    input.hostMonitorIndex = [this] { return _hostCapture->hostMonitorIndex(); };
    input.hostShowCursor = [this] { return _hostCapture->hostShowCursor(); };
    input.hasPeerConnection = [this] { return _peerConnection != nullptr; };
    input.recaptureCurrentDisplay = [this] {
        QCoro::Task<> recapture = _hostCapture->recaptureHost(_hostCapture->hostMonitorIndex());
    };
    input.sendControlText = [this](std::string text) { _sendControlDetached(std::move(text)); };
    input.fileTransferAllowedChanged = [this](bool allowed) { _fileTransfer.setEnabled(allowed); };
    input.notify = [this] { Q_EMIT changed(); };
    _hostInput = std::make_unique<HostInputController>(std::move(input));
}

// ---- State ---------------------------------------------------------------------------------

const std::vector<RemoteMonitorInfo>& WebRtcSessionManager::monitors() const {
    return _role == SessionRole::host ? _hostCapture->monitors() : _monitors;
}

int WebRtcSessionManager::hostMonitorIndex() const {
    return _role == SessionRole::host ? _hostCapture->hostMonitorIndex() : _hostMonitorIndex;
}

bool WebRtcSessionManager::hostShowCursor() const {
    return _hostCapture->hostShowCursor();
}

bool WebRtcSessionManager::hostAllowControl() const {
    return _hostInput->hostAllowControl();
}

bool WebRtcSessionManager::hostAllowFileTransfer() const {
    return _hostInput->hostAllowFileTransfer();
}

// ---- Host switches -------------------------------------------------------------------------

void WebRtcSessionManager::setHostAllowControl(bool allow) {
    _hostInput->setHostAllowControl(allow);
}

void WebRtcSessionManager::setHostAllowFileTransfer(bool allow) {
    _hostInput->setHostAllowFileTransfer(allow);
}

void WebRtcSessionManager::setClipboard(SessionClipboard clipboard) {
    _clipboard = std::move(clipboard);
}

// ---- Client requests -----------------------------------------------------------------------
// Texts and tasks are named before they are awaited: GCC 12 destroys temporaries inside a
// co_await expression twice.

QCoro::Task<bool> WebRtcSessionManager::syncLocalClipboardToRemote(std::optional<QString> text) {
    const QString value = text ? *text : (_clipboard.readText ? _clipboard.readText() : QString());
    if (value.isEmpty()) co_return false;
    std::string message = InputProtocol::encodeClipboard(value.toStdString());
    QCoro::Task<bool> sending = sendControlMessage(std::move(message));
    co_return co_await sending;
}

QCoro::Task<> WebRtcSessionManager::setQualityMode(QualityPreset preset) {
    QPointer<WebRtcSessionManager> self(this);
    _quality = preset;
    QCoro::Task<> storing = _settings.setQualityPreset(preset);
    co_await storing;
    if (!self) co_return;
    Q_EMIT changed();
    if (_role == SessionRole::client) {
        std::string message = InputProtocol::encodeQualityMode(qualityPresetName(preset));
        QCoro::Task<bool> sending = sendControlMessage(std::move(message));
        co_await sending;
    } else if (_role == SessionRole::host && _peerConnection) {
        QCoro::Task<> applying = _hostCapture->applyHostVideoQuality(preset);
        co_await applying;
    }
}

QCoro::Task<> WebRtcSessionManager::setShowRemoteCursor(bool show) {
    QPointer<WebRtcSessionManager> self(this);
    _showRemoteCursor = show;
    QCoro::Task<> storing = _settings.setShowRemoteCursor(show);
    co_await storing;
    if (!self) co_return;
    Q_EMIT changed();
    if (_role != SessionRole::client) co_return;
    std::string message = InputProtocol::encodeCursorOption(show);
    QCoro::Task<bool> sending = sendControlMessage(std::move(message));
    co_await sending;
}

QCoro::Task<> WebRtcSessionManager::switchRemoteMonitor(int index) {
    _hostMonitorIndex = index;
    Q_EMIT changed();
    std::string message = InputProtocol::encodeSwitchMonitor(index);
    QCoro::Task<bool> sending = sendControlMessage(std::move(message));
    co_await sending;
}

QCoro::Task<> WebRtcSessionManager::sendResolutionAdaptRequest(bool enabled,
                                                               std::optional<int> height,
                                                               std::optional<int> width) {
    if (_role != SessionRole::client) co_return;
    std::string message =
        InputProtocol::encodeResolutionAdapt(enabled, height.value_or(0), width.value_or(0));
    QCoro::Task<bool> sending = sendControlMessage(std::move(message));
    co_await sending;
}

QCoro::Task<> WebRtcSessionManager::setAdaptMobileResolution(bool enabled,
                                                             std::optional<int> height,
                                                             std::optional<int> width) {
    QPointer<WebRtcSessionManager> self(this);
    QCoro::Task<> storing = _settings.setAdaptMobileResolution(enabled);
    co_await storing;
    if (!self) co_return;
    Q_EMIT changed();
    QCoro::Task<> sending = sendResolutionAdaptRequest(enabled, height, width);
    co_await sending;
}

// ---- Session screen settings ---------------------------------------------------------------
// The session screen observes only this manager: a change of its settings is announced here.

bool WebRtcSessionManager::showTopBar() const {
    return _settings.showTopBar();
}

QCoro::Task<> WebRtcSessionManager::setShowTopBar(bool show) {
    QPointer<WebRtcSessionManager> self(this);
    QCoro::Task<> storing = _settings.setShowTopBar(show);
    co_await storing;
    if (!self) co_return;
    Q_EMIT changed();
}

}  // namespace pellora

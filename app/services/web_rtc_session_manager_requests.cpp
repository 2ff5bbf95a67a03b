// The data channels' send operations, the client's control requests ("cb", "qm", "cur", "sm",
// "ra"), the host's switches and the session screen's settings.

#include "core/app_settings.h"
#include "protocol/input_protocol.h"
#include "services/file_transfer_service.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/session_attempt.h"
#include "services/session_channels.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {

// ---- Sending --------------------------------------------------------------------------------

bool WebRtcSessionManager::sendInputMessage(const std::string& text) {
    if (!_attempt) return false;
    _fileTransfer.noteInput();
    return _attempt->channels().sendInput(text);
}

bool WebRtcSessionManager::sendReliableInputMessage(const std::string& text) {
    if (!_attempt) return false;
    _fileTransfer.noteInput();
    return _attempt->channels().sendReliableInput(text);
}

QCoro::Task<bool> WebRtcSessionManager::sendControlMessage(std::string text) {
    if (!_attempt) co_return false;
    QCoro::Task<bool> sending = _attempt->channels().sendControl(std::move(text));
    co_return co_await sending;
}

QCoro::Task<FileTransferItem> WebRtcSessionManager::sendFileBytes(QString name, QByteArray bytes) {
    co_return co_await _fileTransfer.sendFile(std::move(bytes), std::move(name));
}

QCoro::Task<FileTransferItem> WebRtcSessionManager::sendFileStream(
    QString name, qint64 size, std::unique_ptr<QIODevice> stream) {
    co_return co_await _fileTransfer.sendFileStream(std::move(name), size, std::move(stream));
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
    if (role() == SessionRole::client) {
        std::string message = InputProtocol::encodeQualityMode(qualityPresetName(preset));
        QCoro::Task<bool> sending = sendControlMessage(std::move(message));
        co_await sending;
    } else if (role() == SessionRole::host && peerConnection()) {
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
    if (role() != SessionRole::client) co_return;
    std::string message = InputProtocol::encodeCursorOption(show);
    QCoro::Task<bool> sending = sendControlMessage(std::move(message));
    co_await sending;
}

QCoro::Task<> WebRtcSessionManager::switchRemoteMonitor(int index) {
    _monitorIndex = index;
    Q_EMIT changed();
    std::string message = InputProtocol::encodeSwitchMonitor(index);
    QCoro::Task<bool> sending = sendControlMessage(std::move(message));
    co_await sending;
}

QCoro::Task<> WebRtcSessionManager::sendResolutionAdaptRequest(bool enabled,
                                                               std::optional<int> height,
                                                               std::optional<int> width) {
    if (role() != SessionRole::client || !_attempt) co_return;
    _attempt->sendResolutionAdapt(
        InputProtocol::encodeResolutionAdapt(enabled, height.value_or(0), width.value_or(0)));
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

QCoro::Task<> WebRtcSessionManager::_storeScreenSetting(QCoro::Task<> storing) {
    QPointer<WebRtcSessionManager> self(this);
    co_await storing;
    if (!self) co_return;
    Q_EMIT changed();
}

QCoro::Task<> WebRtcSessionManager::setTouchInputMode(TouchInputMode mode) {
    return _storeScreenSetting(_settings.setTouchInputMode(mode));
}

QCoro::Task<> WebRtcSessionManager::setShowBottomBar(bool show) {
    return _storeScreenSetting(_settings.setShowBottomBar(show));
}

QCoro::Task<> WebRtcSessionManager::setShowScrollBar(bool show) {
    return _storeScreenSetting(_settings.setShowScrollBar(show));
}

QCoro::Task<> WebRtcSessionManager::setScrollBarPosition(double x, double y) {
    return _storeScreenSetting(_settings.setScrollBarPosition(x, y));
}

QCoro::Task<> WebRtcSessionManager::resetScrollBarPosition() {
    return _storeScreenSetting(_settings.resetScrollBarPosition());
}

}  // namespace pellora

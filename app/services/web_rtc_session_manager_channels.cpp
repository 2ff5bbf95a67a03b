// The four data channels: binding them to their handlers, the control channel's dispatch,
// and the send operations with the control channel's back-pressure rule.

#include <chrono>

#include "protocol/input_protocol.h"
#include "protocol/signaling_messages.h"
#include "services/bool_completer.h"
#include "services/file_transfer_service.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/session_log.h"
#include "services/session_texts.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/data_channel.h"
#include "webrtc/peer_connection.h"

namespace pellora {

namespace {

using webrtc::DataChannel;
using webrtc::DataChannelState;

// The control channel reports "low" at 512 KiB; a sender waits while more than 1 MiB is
// queued, so one file chunk never waits behind a full megabyte.
constexpr std::uint64_t kControlLowThreshold = 524'288;
constexpr std::uint64_t kControlDrainLimit = 1'048'576;

bool isOpen(const QPointer<DataChannel>& channel) {
    return channel && channel->state() == DataChannelState::open;
}

}  // namespace

// ---- Binding ---------------------------------------------------------------------------------

void WebRtcSessionManager::_onDataChannel(webrtc::PeerConnection* pc, DataChannel* channel) {
    if (pc != _peerConnection.get() || !channel) return;
    _adoptChannel(channel);
}

void WebRtcSessionManager::_adoptChannel(DataChannel* channel) {
    const std::string& label = channel->label();
    if (label == "pel-input") {
        _inputChannel = channel;
        _bindInputChannel(channel);
    } else if (label == "pel-events") {
        _eventsChannel = channel;
        _bindInputChannel(channel);
    } else if (label == "pel-control") {
        _controlChannel = channel;
        _bindControlChannel(channel);
    } else if (label == "pel-audio") {
        _audioChannel = channel;
        _bindAudioChannel(channel);
    }
    // Any other label is not ours: left unbound.
}

void WebRtcSessionManager::_bindInputChannel(DataChannel* channel) {
    // The input controller applies what arrives only in a connected host session with control
    // allowed, and releases held input when the channel closes.
    _hostInput->bindInputChannel(channel);
}

void WebRtcSessionManager::_bindControlChannel(DataChannel* channel) {
    channel->setBufferedAmountLowThreshold(kControlLowThreshold);
    QObject::connect(channel, &DataChannel::stateChanged, this,
                     [this, channel](DataChannelState state) {
                         if (state == DataChannelState::open) {
                             _detach(_onControlOpen(channel), "control channel open");
                         } else if (state == DataChannelState::closed) {
                             _hostInput->onChannelClosed();
                         }
                     });
    QObject::connect(channel, &DataChannel::textMessage, this,
                     [this, channel](const std::string& text) {
                         if (channel != _controlChannel) return;
                         _detach(_onControlMessage(text), "control message");
                     });
    // A channel the peer announced may be open already.
    if (channel->state() == DataChannelState::open) {
        _detach(_onControlOpen(channel), "control channel open");
    }
}

void WebRtcSessionManager::_bindAudioChannel(DataChannel* channel) {
    // The host's sound packets are played by the desktop audio part; until it is attached
    // they are received and dropped.
    Q_UNUSED(channel);
}

// ---- Control ---------------------------------------------------------------------------------

QCoro::Task<> WebRtcSessionManager::_onControlOpen(DataChannel* channel) {
    if (channel != _controlChannel) co_return;
    const std::uint64_t generation = _generation;
    QPointer<WebRtcSessionManager> self(this);
    if (_role == SessionRole::host) {
        // The monitor list first: the client builds its display menu from it before it reads
        // the permissions. Both are sent at once, in this order.
        _hostCapture->sendMonitorListToClient();
        _hostInput->sendHostPermissions();
    } else if (_role == SessionRole::client) {
        // The host starts with this client's choices.
        std::string quality = InputProtocol::encodeQualityMode(qualityPresetName(_quality));
        co_await sendControlMessage(std::move(quality));
        if (_stale(self, generation)) co_return;
        std::string cursor = InputProtocol::encodeCursorOption(_showRemoteCursor);
        co_await sendControlMessage(std::move(cursor));
    }
}

QCoro::Task<> WebRtcSessionManager::_onControlMessage(std::string text) {
    std::optional<nlohmann::ordered_json> message = InputProtocol::tryDecode(text);
    if (!message || !message->is_object()) co_return;
    try {
        co_await _dispatchControlMessage(std::move(*message));
    } catch (const std::exception& error) {
        qCWarning(lcSession, "Pellora: control message failed: %s", error.what());
    }
}

// ---- Sending ---------------------------------------------------------------------------------

bool WebRtcSessionManager::sendInputMessage(const std::string& text) {
    if (!isOpen(_inputChannel)) return false;
    return _inputChannel->sendText(text).ok();
}

bool WebRtcSessionManager::sendReliableInputMessage(const std::string& text) {
    if (!isOpen(_eventsChannel)) return sendInputMessage(text);
    return _eventsChannel->sendText(text).ok();
}

QCoro::Task<bool> WebRtcSessionManager::sendControlMessage(std::string text) {
    if (!isOpen(_controlChannel)) co_return false;
    const webrtc::RtcStatus sent = _controlChannel->sendText(text);
    if (!sent.ok()) {
        qCWarning(lcSession, "Pellora: control send failed: %s", sent.error.c_str());
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<QString>> WebRtcSessionManager::_waitForControlBufferLow() {
    const QPointer<DataChannel> channel = _controlChannel;
    if (!channel) co_return std::nullopt;
    QPointer<WebRtcSessionManager> self(this);
    const auto deadline = std::chrono::steady_clock::now() + _timing.controlDrainTimeout;
    const std::chrono::milliseconds poll = _timing.controlDrainPoll;
    // Stops waiting as soon as the channel closed or was replaced: the sender then finds no
    // open channel and fails by itself.
    while (self && channel && channel == self->_controlChannel &&
           channel->state() == DataChannelState::open &&
           channel->bufferedAmount() > kControlDrainLimit) {
        if (std::chrono::steady_clock::now() >= deadline) co_return session_text::kNotDraining;
        BoolCompleter woken;
        QObject context;
        QObject::connect(channel.data(), &DataChannel::bufferedAmountLow, &context,
                         [&woken] { woken.complete(true); });
        QTimer::singleShot(poll, &context, [&woken] { woken.complete(true); });
        co_await woken;
    }
    co_return std::nullopt;
}

QCoro::Task<FileTransferItem> WebRtcSessionManager::sendFileBytes(QString name, QByteArray bytes) {
    co_return co_await _fileTransfer.sendFile(std::move(bytes), std::move(name));
}

QCoro::Task<FileTransferItem> WebRtcSessionManager::sendFileStream(
    QString name, qint64 size, std::unique_ptr<QIODevice> stream) {
    co_return co_await _fileTransfer.sendFileStream(std::move(name), size, std::move(stream));
}

}  // namespace pellora

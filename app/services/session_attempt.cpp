#include "services/session_attempt.h"

#include <utility>

#include "core/detached_task.h"
#include "core/utf8.h"
#include "protocol/device_id.h"
#include "protocol/input_protocol.h"
#include "protocol/link_binding.h"
#include "protocol/random_hex.h"
#include "services/file_transfer_service.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/peer_link.h"
#include "services/session_binding.h"
#include "services/session_channels.h"
#include "services/session_control_handlers.h"
#include "services/session_handshake.h"
#include "services/session_log.h"
#include "services/session_timing.h"
#include "services/signaling_service.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {

SessionAttempt::SessionAttempt(SessionRole role, QString sessionId, QString peerId,
                               QString peerName, SessionServices services, SessionOwner& owner)
    : _services(services),
      _owner(owner),
      _role(role),
      _phase(role == SessionRole::client ? SessionPhase::requesting : SessionPhase::idle),
      _sessionId(std::move(sessionId)),
      _peerId(std::move(peerId)),
      _peerName(std::move(peerName)),
      _channels(std::make_unique<SessionChannels>(SessionChannelTiming{
          services.timing.controlDrainPoll, services.timing.controlDrainTimeout})),
      _link(std::make_unique<PeerLink>(*this)),
      _handshake(std::make_unique<SessionHandshake>(*this)),
      _binding(std::make_unique<SessionBinding>(*this)) {
    _handshakeTimer.setSingleShot(true);
    QObject::connect(&_handshakeTimer, &QTimer::timeout, this, [this] {
        startDetached(_onHandshakeTimeout(_handshakeText), QStringLiteral("handshake time-out"));
    });

    // The input controller applies what arrives only in a connected host session with control
    // allowed, and releases held input when a channel closes.
    HostInputController& hostInput = _services.hostInput;
    QObject::connect(
        _channels.get(), &SessionChannels::inputChannelAdopted, this,
        [&hostInput](webrtc::DataChannel* channel) { hostInput.bindInputChannel(channel); });
    QObject::connect(_channels.get(), &SessionChannels::controlOpened, this, [this] {
        startDetached(_onControlOpen(), QStringLiteral("control channel open"));
    });
    QObject::connect(_channels.get(), &SessionChannels::controlClosed, this,
                     [&hostInput] { hostInput.onChannelClosed(); });
    QObject::connect(_channels.get(), &SessionChannels::controlText, this,
                     [this](const std::string& text) {
                         startDetached(_onControlText(text), QStringLiteral("control message"));
                     });
    QObject::connect(_channels.get(), &SessionChannels::controlBinary, this,
                     [this](const QByteArray& bytes) {
                         startDetached(_onControlBinary(bytes), QStringLiteral("control message"));
                     });
}

SessionAttempt::~SessionAttempt() {
    // The waiting challenge handler resumes later, finds the attempt gone and stops.
    _handshake->closePrompt();
}

void SessionAttempt::retire() {
    if (_retired) return;
    _retired = true;
    _handshakeTimer.stop();
    for (QTimer* timer : findChildren<QTimer*>()) timer->stop();
    _handshake->closePrompt();
    _handshake->onRetired();
    _link->retire();
    // The channels stay open until closeLink; nothing they say reaches this attempt now.
    QObject::disconnect(_channels.get(), nullptr, this, nullptr);
}

void SessionAttempt::closeLink() {
    _channels->closeAll();
    _link->close();
}

void SessionAttempt::setPhase(SessionPhase phase) {
    if (phase == _phase) return;
    qCDebug(lcSession, "Pellora: session %s -> %s", qUtf8Printable(sessionPhaseName(_phase)),
            qUtf8Printable(sessionPhaseName(phase)));
    _phase = phase;
    if (phase == SessionPhase::connected) _connectedAt = QDateTime::currentDateTime();
}

bool SessionAttempt::isFromPeer(const std::optional<std::string>& sessionId,
                                const std::optional<std::string>& fromId) const {
    if (!sessionId || !fromId) return false;
    if (_sessionId != fromUtf8(*sessionId)) return false;
    return normalizeDeviceId(*fromId) == normalizeDeviceId(toUtf8(_peerId));
}

// ---- Handshake time-out ---------------------------------------------------------------------

void SessionAttempt::startHandshakeTimeout(const QString& text, std::chrono::milliseconds length) {
    if (_retired) return;
    _handshakeTimer.stop();
    _handshakeText = text;
    _handshakeTimer.start(length);
}

void SessionAttempt::startHandshakeTimeout(const QString& text) {
    startHandshakeTimeout(text, _services.timing.handshakeTimeout);
}

void SessionAttempt::cancelHandshakeTimeout() {
    _handshakeTimer.stop();
}

QCoro::Task<> SessionAttempt::_onHandshakeTimeout(QString text) {
    if (_retired || _phase == SessionPhase::connected || _handshake->awaitingPassword()) {
        co_return;
    }
    qCInfo(lcSession, "Pellora: session handshake timed out: %s", qUtf8Printable(text));
    _owner.setError(text);
    co_await end({.notifyPeer = true, .keepError = true});
}

// ---- Control channel ------------------------------------------------------------------------

QCoro::Task<> SessionAttempt::_onControlOpen() {
    // Before anything else on the channel, so the peer can verify the link first.
    _binding->onControlOpen();
    if (_role == SessionRole::host) {
        // The monitor list first: the client builds its display menu from it before it reads
        // the permissions. Both are sent at once, in this order.
        _services.hostCapture.sendMonitorListToClient();
        _services.hostInput.sendHostPermissions();
        if (_binding->settled()) {
            _offerResumeTicket();
        } else {
            QObject::connect(_binding.get(), &SessionBinding::settledChanged, this,
                             &SessionAttempt::_offerResumeTicket, Qt::SingleShotConnection);
        }
        co_return;
    }
    // The host starts with this client's choices, which it takes only once the link is bound.
    if (!_binding->settled()) {
        QObject::connect(
            _binding.get(), &SessionBinding::settledChanged, this,
            [this] { startDetached(_sendClientChoices(), QStringLiteral("client choices")); },
            Qt::SingleShotConnection);
        co_return;
    }
    co_await _sendClientChoices();
}

QCoro::Task<> SessionAttempt::_sendClientChoices() {
    const Guard alive = guard();
    _clientChoicesSent = true;
    QCoro::Task<bool> quality = _channels->sendControl(
        InputProtocol::encodeQualityMode(qualityPresetName(_owner.quality())));
    co_await quality;
    if (!alive) co_return;
    QCoro::Task<bool> cursor =
        _channels->sendControl(InputProtocol::encodeCursorOption(_owner.showRemoteCursor()));
    co_await cursor;
    if (!alive || !_pendingResolutionAdapt) co_return;
    std::string resolution = std::exchange(_pendingResolutionAdapt, std::nullopt).value();
    QCoro::Task<bool> adapting = _channels->sendControl(std::move(resolution));
    co_await adapting;
}

void SessionAttempt::sendResolutionAdapt(std::string message) {
    if (_clientChoicesSent) {
        _channels->sendControlDetached(std::move(message));
    } else {
        _pendingResolutionAdapt = std::move(message);
    }
}

void SessionAttempt::_offerResumeTicket() {
    // Lets this client come back after a lost link without asking this desk's user again
    // (see redeemResumeTicket); never to a client whose link is not verified yet.
    if (_retired || _resumeTicket || !_owner.resumeTicketsOffered() || !_channels->controlOpen()) {
        return;
    }
    _resumeTicket = fromUtf8(generateRandomHex(32));
    _channels->sendControlDetached(InputProtocol::encodeResumeTicket(toUtf8(*_resumeTicket)));
}

QCoro::Task<> SessionAttempt::_onControlText(std::string text) {
    std::optional<nlohmann::ordered_json> message = InputProtocol::tryDecode(text);
    if (!message || !message->is_object()) co_return;
    if (const std::optional<LinkBinding> binding = decodeLinkBinding(*message)) {
        _binding->onPeerBinding(*binding);
        co_return;
    }
    // A host takes nothing from a client whose binding has not verified (dropped, not kept).
    if (_role == SessionRole::host && !_binding->settled()) {
        qCDebug(lcSession, "Pellora: control message before the link binding; dropped");
        co_return;
    }
    SessionControlHandlers handlers(*this);
    QCoro::Task<> dispatching = dispatchControlMessage(handlers, std::move(*message));
    co_await dispatching;
}

QCoro::Task<> SessionAttempt::_onControlBinary(QByteArray bytes) {
    // Binary messages on the control channel are file chunks; the same rule as for texts.
    if (_role == SessionRole::host && !_binding->settled()) {
        qCDebug(lcSession, "Pellora: control message before the link binding; dropped");
        co_return;
    }
    QCoro::Task<> handling = _services.fileTransfer.handleBinaryMessage(std::move(bytes));
    co_await handling;
}

// ---- Signaling ------------------------------------------------------------------------------

void SessionAttempt::sendRelay(std::string_view type,
                               const std::optional<nlohmann::ordered_json>& payload) {
    _services.signaling.sendRelay(_sessionId, _peerId, fromUtf8(type), payload);
}

QCoro::Task<> SessionAttempt::end(EndSessionOptions options) {
    return _owner.endSession(options);
}

}  // namespace pellora

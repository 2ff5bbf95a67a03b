#include "services/signaling_service.h"

#include <QLoggingCategory>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "core/app_settings.h"
#include "core/detached_task.h"
#include "protocol/device_id.h"
#include "protocol/signaling_messages.h"
#include "services/bool_completer.h"
#include "services/reconnect_delay.h"

namespace pellora {

// Debug lines (every failed attempt) are off unless QT_LOGGING_RULES turns them on.
Q_LOGGING_CATEGORY(lcSignaling, "pellora.signaling", QtInfoMsg)

namespace {

// "id_owned" answers tolerated since the last "registered"; the next one stops.
constexpr int kIdConflictsTolerated = 3;
// The back-off counter stops growing here (reconnectDelay clamps to it as well).
constexpr int kMaxReconnectAttempt = 5;
constexpr std::chrono::milliseconds kMinDeadLinkCheckInterval{100};

std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

std::chrono::milliseconds SignalingTiming::effectiveDeadLinkCheckInterval() const {
    if (deadLinkCheckInterval.count() > 0) return deadLinkCheckInterval;
    return std::max(deadLinkLimit / 9, kMinDeadLinkCheckInterval);
}

QString idChangedNotice(const QString& oldFormattedId, const QString& newFormattedId) {
    return QStringLiteral("Your Pellora ID ") + oldFormattedId +
           QStringLiteral(" is registered to another device, so this device got a new ID: ") +
           newFormattedId + QStringLiteral(".");
}

QString idConflictText(const QString& formattedId) {
    return QStringLiteral("The signaling server says ID ") + formattedId +
           QStringLiteral(
               " belongs to another device. This desk keeps its ID and keeps trying to "
               "register it.");
}

SignalingService::SignalingService(AppSettings& settings, SignalingTiming timing,
                                   SignalingConnector connector, QObject* parent)
    : QObject(parent),
      _settings(settings),
      _timing(std::move(timing)),
      _connector(std::move(connector)),
      _lastMessageAt(Clock::now()) {
    if (!_connector) {
        _connector = [socketTiming = _timing.socket](const QUrl& url) {
            return connectSignalingSocket(url, socketTiming);
        };
    }
    _reconnectTimer.setSingleShot(true);
    _registrationTimer.setSingleShot(true);
    _resumeProbeTimer.setSingleShot(true);

    QObject::connect(&_reconnectTimer, &QTimer::timeout, this, [this] { connect(); });
    // The registration timer runs only for the current channel: every tear-down stops it.
    QObject::connect(&_registrationTimer, &QTimer::timeout, this, [this] {
        if (_channel && _state == State::connecting) {
            qCDebug(lcSignaling, "no registration within the deadline");
            _handleDisconnect();
        }
    });
    QObject::connect(&_resumeProbeTimer, &QTimer::timeout, this,
                     &SignalingService::_onResumeProbeTimeout);
    QObject::connect(&_pingTimer, &QTimer::timeout, this, [this] {
        if (_state == State::connected || _state == State::connecting) _send(buildPing());
    });
    QObject::connect(&_presenceTimer, &QTimer::timeout, this, &SignalingService::queryPresence);
    QObject::connect(&_deadLinkTimer, &QTimer::timeout, this, &SignalingService::checkDeadSocket);
}

SignalingService::~SignalingService() {
    _reconnectTimer.stop();
    _tearDownSocket();
    _completeConnectedWaiters(false);
}

// ---- Connection attempts ------------------------------------------------------------------

void SignalingService::connect() {
    _stopped = false;
    _reconnectTimer.stop();
    _tearDownSocket();

    const QString url = _settings.signalingUrl().trimmed();
    if (url.isEmpty()) {
        // Nothing to connect to; the next settings save or reconnectNow() tries again.
        _setState(State::disconnected);
        return;
    }
    _connectingSince = Clock::now();
    _setState(State::connecting);

    try {
        const std::uint64_t serial = ++_channelSerial;
        SignalingChannelPtr channel = _connector(QUrl(url));
        if (!channel) throw std::runtime_error("the connector gave no channel");
        _channel = std::move(channel);
        _lastMessageAt = Clock::now();
        SafeWebSocketChannel* raw = _channel.get();
        QObject::connect(raw, &SafeWebSocketChannel::textReceived, this,
                         [this, serial](const QString& text) { _onText(serial, text); });
        QObject::connect(raw, &SafeWebSocketChannel::binaryReceived, this, [this, serial] {
            // Not a message of ours, but proof that the link lives.
            if (serial == _channelSerial && _channel) _onSignOfLife();
        });
        // An error is always followed by the end; the first of them drops the channel, and
        // with it the subscription, so the link is handled once.
        QObject::connect(raw, &SafeWebSocketChannel::errorOccurred, this,
                         [this, serial](const QString& error) {
                             if (serial != _channelSerial || !_channel) return;
                             qCDebug(lcSignaling) << "signaling link failed:" << error;
                             _handleDisconnect();
                         });
        QObject::connect(raw, &SafeWebSocketChannel::ended, this, [this, serial] {
            if (serial != _channelSerial || !_channel) return;
            qCDebug(lcSignaling, "signaling link ended");
            _handleDisconnect();
        });

        _registrationTimer.start(_timing.registrationDeadline);
        sendRegistration();  // the channel queues it until the socket is open
        _pingTimer.start(_timing.pingInterval);
        _presenceTimer.start(_timing.presenceInterval);
        _deadLinkTimer.start(_timing.effectiveDeadLinkCheckInterval());
    } catch (const std::exception& error) {
        qCWarning(lcSignaling, "Pellora: signaling connect failed: %s", error.what());
        _handleDisconnect();
    }
}

void SignalingService::reconnectNow() {
    _reconnectAttempt = 0;
    connect();
}

void SignalingService::_tearDownSocket() {
    _registrationTimer.stop();
    _resumeProbeTimer.stop();
    _connectingSince.reset();
    _pingTimer.stop();
    _presenceTimer.stop();
    _deadLinkTimer.stop();
    if (!_channel) return;
    SignalingChannelPtr old = std::move(_channel);
    old->disconnect(this);  // cancels the subscription: nothing more of it reaches us
    try {
        // Not awaited: the close handshake finishes on its own (the channel ends its
        // stream at once, and the wait holds only the socket). `old` is deleted later.
        startDetached(old->close(), QStringLiteral("closing the old signaling link"));
    } catch (...) {
        // A failing close leaves nothing of ours behind.
    }
}

QCoro::Task<> SignalingService::close() {
    _stopped = true;
    _reconnectTimer.stop();
    if (!_channel) co_return;
    // Held by this wait, not by the service: the close touches only the channel.
    SignalingChannelPtr closing = std::move(_channel);
    closing->disconnect(this);
    _tearDownSocket();
    _setState(State::disconnected);
    auto closed = closing->close();
    co_await closed;
}

void SignalingService::flush() {
    if (_channel) _channel->flush();
}

void SignalingService::_handleDisconnect() {
    _tearDownSocket();
    if (_stopped) return;
    _setState(State::disconnected);
    _reconnectTimer.start(_backoff(_reconnectAttempt));
    _reconnectAttempt = std::min(_reconnectAttempt + 1, kMaxReconnectAttempt);
}

std::chrono::milliseconds SignalingService::_backoff(int attempt) const {
    return _timing.reconnectDelay ? _timing.reconnectDelay(attempt) : reconnectDelay(attempt);
}

void SignalingService::_setState(State state) {
    _state = state;
    Q_EMIT changed();
}

// ---- Incoming messages --------------------------------------------------------------------

void SignalingService::_onSignOfLife() {
    _lastMessageAt = Clock::now();
    ++_receivedCount;
    _resumeProbeTimer.stop();
}

void SignalingService::_onText(std::uint64_t serial, const QString& text) {
    if (serial != _channelSerial || !_channel) return;
    _onSignOfLife();
    const QByteArray bytes = text.toUtf8();
    const std::optional<SignalingEnvelope> envelope =
        SignalingEnvelope::parse(std::string_view(bytes.constData(), bytes.size()));
    // Text that is not a JSON object is dropped; it still counted as a sign of life.
    if (!envelope) return;
    _handleEnvelope(*envelope);
}

void SignalingService::_handleEnvelope(const SignalingEnvelope& envelope) {
    namespace type = signaling_type;
    if (envelope.type == type::kRegistered) {
        _registrationTimer.stop();
        _connectingSince.reset();
        _state = State::connected;
        _reconnectAttempt = 0;
        _idConflicts = 0;
        _idConflict.clear();
        // From now on an "id_owned" for this ID is a conflict to wait out, not a reason to
        // give the ID up.
        _settings.noteIdRegistered();
        _iceServers = envelope.iceServers.value_or(std::vector<IceServer>{});
        // One line per registration: someone running the program from a terminal (and the
        // demo script) sees when the desk can be reached.
        qCInfo(lcSignaling, "Pellora: registered as %s", qUtf8Printable(_settings.deviceId()));
        _completeConnectedWaiters(true);
        Q_EMIT changed();
        queryPresence();
        Q_EMIT messages(envelope);
        return;
    }
    if (envelope.type == type::kReplaced) {
        // Another connection registered our ID: stand down until the user says otherwise,
        // or two installations would take the ID from each other forever.
        _stopped = true;
        _reconnectTimer.stop();
        _tearDownSocket();
        _state = State::replaced;
        _completeConnectedWaiters(false);
        Q_EMIT changed();
        return;
    }
    if (envelope.type == type::kError && envelope.error == kErrorIdOwned) {
        if (_settings.idRegistered()) {
            _keepIdThroughConflict();
        } else {
            startDetached(_handleIdConflict(), QStringLiteral("ID conflict"));
        }
        return;
    }
    if (envelope.type == type::kPresenceResult) {
        if (envelope.statuses) _settings.applyPresence(*envelope.statuses);
        Q_EMIT messages(envelope);
        return;
    }
    if (envelope.type == type::kPong) return;  // a sign of life and nothing more
    Q_EMIT messages(envelope);
}

void SignalingService::_keepIdThroughConflict() {
    const QString text = idConflictText(_settings.formattedDeviceId());
    if (_idConflict != text) {
        qCWarning(lcSignaling,
                  "Pellora: the signaling server refuses this desk's ID %s as "
                  "another device's; keeping it and retrying",
                  qUtf8Printable(_settings.deviceId()));
    }
    _idConflict = text;
    _handleDisconnect();  // notifies; the retry follows the back-off
}

QCoro::Task<> SignalingService::_handleIdConflict() {
    ++_idConflicts;
    _tearDownSocket();
    if (_idConflicts > kIdConflictsTolerated) {
        // Something is wrong beyond a stale ID (a server that refuses every ID); retrying
        // would only burn identities. The user's next reconnect starts again.
        qCWarning(lcSignaling, "Pellora: signaling registration refused: every new ID was taken");
        _renewingIdentity = false;
        _setState(State::disconnected);
        co_return;
    }
    const QString oldId = _settings.formattedDeviceId();
    // Until connect() runs with the new identity the desk is on its way back, not
    // registered; ensureConnected() waits instead of reconnecting with the refused ID.
    _renewingIdentity = true;
    _setState(State::connecting);
    QPointer<SignalingService> self(this);
    try {
        co_await _settings.regenerateIdentity();
    } catch (const std::exception& error) {
        if (!self) co_return;
        _renewingIdentity = false;
        qCWarning(lcSignaling, "Pellora: identity change failed: %s", error.what());
        _handleDisconnect();
        co_return;
    }
    if (!self) co_return;
    _renewingIdentity = false;
    _notice = idChangedNotice(oldId, _settings.formattedDeviceId());
    connect();
}

// ---- Waiting for registration -------------------------------------------------------------

QCoro::Task<bool> SignalingService::ensureConnected() {
    if (_state == State::connected) co_return true;
    if (_state == State::replaced) co_return false;
    if ((_state == State::disconnected || !_channel) && !_renewingIdentity) reconnectNow();
    if (_state == State::connected) co_return true;

    BoolCompleter waiter;
    _connectedWaiters.push_back(&waiter);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &deadline, [this, &waiter] {
        // A completed waiter has already left the list (and the service may be gone).
        if (waiter.isCompleted()) return;
        std::erase(_connectedWaiters, &waiter);
        waiter.complete(false);
    });
    deadline.start(_timing.ensureConnectedWait);
    const bool registered = co_await waiter;
    co_return registered;
}

void SignalingService::_completeConnectedWaiters(bool value) {
    const std::vector<BoolCompleter*> waiters = std::move(_connectedWaiters);
    _connectedWaiters.clear();
    for (BoolCompleter* waiter : waiters) waiter->complete(value);
}

// ---- Resume -------------------------------------------------------------------------------

void SignalingService::onAppResumed() {
    if (_stopped) return;
    _reconnectAttempt = 0;
    const Clock::time_point now = Clock::now();
    if (_state == State::connecting && _channel) {
        if (_connectingSince && now - *_connectingSince <= _timing.resumeFreshWindow) return;
        connect();  // an attempt that old is likely stuck behind a dead network
        return;
    }
    if (_state == State::connected && _channel) {
        if (now - _lastMessageAt > _timing.deadLinkLimit) {
            connect();
            return;
        }
        // The link looks alive but may have died while the machine slept: ask for an
        // answer, and start over when none comes in time. Any message cancels the probe.
        _probeSerial = _channelSerial;
        _probeReceivedCount = _receivedCount;
        _send(buildPing());
        queryPresence();
        if (_channel) _resumeProbeTimer.start(_timing.resumeProbeDeadline);
        return;
    }
    if (_channel) return;  // an attempt is under way in some other state
    connect();
}

void SignalingService::_onResumeProbeTimeout() {
    if (_stopped) return;
    if (_channel && _probeSerial == _channelSerial && _probeReceivedCount == _receivedCount) {
        qCDebug(lcSignaling, "no answer to the resume probe; reconnecting");
        reconnectNow();
    }
}

// ---- Sending ------------------------------------------------------------------------------

void SignalingService::sendRegistration() {
    _send(buildRegister(utf8(_settings.deviceId()), utf8(_settings.deviceName()), kLocalPlatform,
                        _settings.unattendedEnabled(), utf8(_settings.deviceSecret())));
}

void SignalingService::sendRelay(const QString& sessionId, const QString& targetId,
                                 const QString& type,
                                 const std::optional<nlohmann::ordered_json>& payload) {
    if (_send(buildRelay(utf8(sessionId), utf8(targetId), utf8(type), payload))) ++_relaysSent;
}

void SignalingService::sendRaw(const nlohmann::ordered_json& message) {
    if (!_channel) return;
    _send(message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void SignalingService::queryPresence() {
    if (_state != State::connected) return;
    const QList<SavedDesk>& desks = _settings.savedDesks();
    if (desks.isEmpty()) return;
    std::vector<std::string> ids;
    ids.reserve(static_cast<std::size_t>(desks.size()));
    for (const SavedDesk& desk : desks) ids.push_back(utf8(desk.deviceId));
    for (const std::string& query : buildPresenceQueries(ids)) _send(query);
}

bool SignalingService::_send(const std::string& text) {
    if (!_channel) return false;
    const std::uint64_t serial = _channelSerial;
    try {
        _channel->add(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        return true;
    } catch (const std::exception& error) {
        // The channel was closed under us: treat it as the lost link it is.
        if (serial != _channelSerial || !_channel) return false;
        qCDebug(lcSignaling) << "signaling send failed:" << error.what();
        _handleDisconnect();
        return false;
    }
}

// ---- Dead link and notice -----------------------------------------------------------------

void SignalingService::checkDeadSocket() {
    if (!_channel) return;
    if (Clock::now() - _lastMessageAt > _timing.deadLinkLimit) {
        qCDebug(lcSignaling, "no message within the dead-link limit");
        _handleDisconnect();
    }
}

std::optional<QString> SignalingService::takeNotice() {
    std::optional<QString> notice = std::move(_notice);
    _notice.reset();
    if (notice) Q_EMIT changed();
    return notice;
}

}  // namespace pellora

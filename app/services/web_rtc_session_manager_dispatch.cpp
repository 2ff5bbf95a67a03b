// The signaling dispatcher and the handlers of the session messages other than the
// authentication exchange (web_rtc_session_manager_auth.cpp).

#include "core/app_settings.h"
#include "protocol/device_id.h"
#include "protocol/signaling_messages.h"
#include "services/session_log.h"
#include "services/session_texts.h"
#include "services/signaling_service.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString formattedId(const QString& id) {
    return qs(formatDeviceId(id.toStdString()));
}

// The longest session ID a request may carry.
constexpr qsizetype kMaxSessionIdLength = 128;

std::optional<QualityPreset> requestedPreset(const SignalingEnvelope& envelope) {
    const std::optional<std::string> name = envelope.payloadString("quality");
    if (!name) return std::nullopt;
    if (*name == "speed" || *name == "low") return QualityPreset::speed;
    if (*name == "quality" || *name == "high") return QualityPreset::quality;
    return QualityPreset::balanced;
}

QCoro::Task<> dispatchGuarded(QCoro::Task<> handling, std::string type) {
    try {
        co_await handling;
    } catch (const std::exception& error) {
        qCWarning(lcSession, "Pellora: signaling message %s failed: %s", type.c_str(),
                  error.what());
    }
}

}  // namespace

void WebRtcSessionManager::_onSignalingMessage(const SignalingEnvelope& envelope) {
    // Handlers that wait let the next message start: the generation rule and the
    // from-the-peer test keep the handlers of different attempts apart.
    QCoro::Task<> running = dispatchGuarded(_dispatch(envelope), envelope.type);
}

bool WebRtcSessionManager::_isFromPeer(const SignalingEnvelope& envelope) const {
    if (!_sessionId || !envelope.sessionId || !envelope.fromId || !_peerId) return false;
    if (*_sessionId != qs(*envelope.sessionId)) return false;
    return normalizeDeviceId(*envelope.fromId) == normalizeDeviceId(_peerId->toStdString());
}

QCoro::Task<> WebRtcSessionManager::_dispatch(SignalingEnvelope envelope) {
    namespace t = signaling_type;
    const std::string& type = envelope.type;
    if (type == t::kConnectRequest) {
        co_await _handleConnectRequest(std::move(envelope));
    } else if (type == t::kAuthChallenge) {
        if (_role == SessionRole::client && _isFromPeer(envelope) &&
            _phase == SessionPhase::requesting && !_awaitingPassword) {
            co_await _handleAuthChallenge(std::move(envelope));
        }
    } else if (type == t::kAuthResponse) {
        if (_role == SessionRole::host && _phase == SessionPhase::authenticating &&
            _isFromPeer(envelope) && _authNonce) {
            co_await _handleAuthResponse(std::move(envelope));
        }
    } else if (type == t::kSessionAccepted) {
        if (_role == SessionRole::client && _isFromPeer(envelope) &&
            (_phase == SessionPhase::requesting || _phase == SessionPhase::authenticating)) {
            co_await _handleSessionAccepted(std::move(envelope));
        }
    } else if (type == t::kSessionRejected) {
        if (_role == SessionRole::client && _isFromPeer(envelope)) {
            co_await _handleSessionRejected(std::move(envelope));
        }
    } else if (type == t::kPeerOffline) {
        if (_role == SessionRole::client && _sessionId && envelope.sessionId &&
            *_sessionId == qs(*envelope.sessionId) && _phase != SessionPhase::connected) {
            co_await _handlePeerOffline();
        }
    } else if (type == t::kWebRtcOffer) {
        if (_role == SessionRole::host && _isFromPeer(envelope)) {
            co_await _handleOffer(std::move(envelope));
        }
    } else if (type == t::kWebRtcAnswer) {
        if (_role == SessionRole::client && _isFromPeer(envelope)) {
            co_await _handleAnswer(std::move(envelope));
        }
    } else if (type == t::kIceCandidate) {
        if (_isFromPeer(envelope) && _peerConnection) _handleRemoteCandidate(envelope);
    } else if (type == t::kSessionEnd) {
        if (_isFromPeer(envelope)) co_await _handleSessionEnd(std::move(envelope));
    } else if (type == t::kError) {
        if (_sessionId && envelope.sessionId && *_sessionId == qs(*envelope.sessionId)) {
            qCWarning(lcSession, "Pellora: signaling error for session: %s",
                      envelope.error.value_or(std::string()).c_str());
            // The request itself was refused: no host will answer a request the server did not
            // pass on. (Later errors, e.g. a dropped candidate, leave the session to its own
            // time-outs.)
            if (_role == SessionRole::client && _phase == SessionPhase::requesting) {
                co_await _handleSessionError(std::move(envelope));
            }
        }
    }
    // Every other type (registration, presence, unknown ones) is not the session's business.
}

// ---- Host: "connect_request" -----------------------------------------------------------------

QCoro::Task<> WebRtcSessionManager::_handleConnectRequest(SignalingEnvelope envelope) {
    if (!envelope.fromId || !envelope.sessionId) co_return;
    const QString sessionId = qs(*envelope.sessionId);
    const QString fromId = qs(*envelope.fromId);
    if (sessionId.isEmpty() || sessionId.size() > kMaxSessionIdLength) co_return;

    if (_phase != SessionPhase::idle || _role != SessionRole::none || _ending) {
        // Answered under the request's own session ID; the running session is not touched.
        _sendRelayTo(sessionId, fromId, qs(signaling_type::kSessionRejected),
                     sessionRejectedPayload(kReasonBusy, kRejectBusy));
        co_return;
    }

    ++_generation;
    _requestedQuality = requestedPreset(envelope);
    _requestedShowCursor = envelope.payloadFlag("showCursor");
    const QString formattedFrom = qs(formatDeviceId(*envelope.fromId));
    const QString name =
        envelope.name && !envelope.name->empty() ? qs(*envelope.name) : formattedFrom;
    _role = SessionRole::host;
    _sessionId = sessionId;
    _peerId = fromId;
    _peerName = name;

    if (_settings.unattendedEnabled() && _settings.hasUnattendedPassword()) {
        if (const auto remaining = _lockout.lockedFor(fromId.toStdString())) {
            _sendRelay(qs(signaling_type::kSessionRejected),
                       sessionRejectedPayload(AuthLockout::reasonFor(*remaining), kRejectLocked));
            co_await endSession({.notifyPeer = false});
            co_return;
        }
        co_await _sendAuthChallenge();
        co_return;
    }

    // Attended: the local user decides. The lockout is not consulted here.
    _phase = SessionPhase::waitingApproval;
    _pendingRequest = IncomingConnectionRequest{
        .sessionId = sessionId,
        .fromId = fromId,
        .name = name,
        .platform = envelope.platform && !envelope.platform->empty() ? qs(*envelope.platform)
                                                                     : QStringLiteral("unknown"),
    };
    _startHandshakeTimeout(session_text::kRequestExpired, _timing.approvalTimeout);
    Q_EMIT changed();
}

// ---- Client: acceptance and rejection --------------------------------------------------------

QCoro::Task<> WebRtcSessionManager::_handleSessionAccepted(SignalingEnvelope envelope) {
    const std::uint64_t generation = _generation;
    QPointer<WebRtcSessionManager> self(this);
    const std::optional<QString> toRemember = std::exchange(_passwordToRemember, std::nullopt);

    if (const auto platform = envelope.payloadString("platform")) {
        _peerPlatform = qs(*platform);
    } else if (envelope.platform) {
        _peerPlatform = qs(*envelope.platform);
    }

    _reconnectPeerId = _peerId;
    _reconnectPeerName = _peerName;
    if (_reconnectPassword) {
        _reconnectSavedPassword = _reconnectPassword;
    } else {
        const auto desk = _peerId ? _settings.findSavedDesk(*_peerId) : std::nullopt;
        _reconnectSavedPassword = desk ? desk->savedPassword : std::nullopt;
    }
    _autoReconnectArmed = true;

    _phase = SessionPhase::negotiating;
    _statusText = session_text::kEstablishing;
    _startHandshakeTimeout(session_text::kWebRtcTimedOut);
    Q_EMIT changed();

    if (toRemember && _peerId) {
        co_await _settings.rememberDeskPassword(*_peerId, *toRemember, _peerName);
        if (_stale(self, generation)) co_return;
    } else if (_peerId && !_settings.findSavedDesk(*_peerId)) {
        // A desk joins the address book once it has answered, never for an ID that reached
        // nobody.
        // Named as the user named it, else as the desk calls itself (the server passes on its
        // registered name), else by its ID.
        const QString formatted = formattedId(*_peerId);
        QString alias = _peerName.value_or(formatted);
        if (alias == formatted && envelope.name && !envelope.name->empty()) {
            alias = qs(*envelope.name);
        }
        SavedDesk desk;
        desk.deviceId = *_peerId;
        desk.alias = alias;
        desk.lastConnected = QDateTime::currentDateTime();
        desk.isOnline = true;
        try {
            co_await _settings.upsertSavedDesk(desk);
        } catch (const std::exception& error) {
            qCWarning(lcSession, "Pellora: saving the desk failed: %s", error.what());
        }
        if (_stale(self, generation)) co_return;
    }
    co_await _createOffer();
}

QCoro::Task<> WebRtcSessionManager::_handleSessionRejected(SignalingEnvelope envelope) {
    const QString reason =
        qs(envelope.payloadString("reason").value_or(session_text::kSessionRejected.toStdString()));
    const std::optional<std::string> code = envelope.payloadString("code");
    const bool wrongPassword =
        code == kRejectInvalidPassword || reason.startsWith(session_text::kInvalidPassword);
    const bool locked = code == kRejectLocked || reason.contains(qs(kTooManyFailedAttempts));

    QPointer<WebRtcSessionManager> self(this);
    if (wrongPassword && !locked && _peerId) {
        const QString peerId = *_peerId;
        const std::optional<QString> peerName = _peerName;
        if (_hasPassword) {
            co_await _settings.clearSavedPassword(peerId);
            if (!self) co_return;
        }
        _passwordToRemember.reset();
        co_await endSession({.notifyPeer = false});
        if (!self) co_return;
        // No password: the host's next challenge opens the prompt.
        co_await connectToDesk(peerName, peerId);
        if (!self) co_return;
        if (_role == SessionRole::client) {
            _statusText = session_text::kWrongPasswordRetry;
            _lastError = session_text::kInvalidPassword;
            _passwordAttemptsLeft =
                static_cast<int>(envelope.payloadInteger("attemptsLeft").value_or(-1));
            Q_EMIT changed();
        }
        co_return;
    }

    _lastError = reason;
    _clearAutoReconnect();
    co_await endSession({.notifyPeer = false, .keepError = true});
}

// ---- Client: the server's "error" for the session --------------------------------------------

QCoro::Task<> WebRtcSessionManager::_handleSessionError(SignalingEnvelope envelope) {
    const QString code = qs(envelope.error.value_or(std::string()));
    _lastError = code == QStringLiteral("invalid_target")
                     ? session_text::noSuchDesk(formattedId(_peerId.value_or(QString())))
                     : session_text::serverRefused(code);
    _clearAutoReconnect();
    co_await endSession({.notifyPeer = false, .keepError = true});
}

// ---- Client: "peer_offline"; both: "session_end" ---------------------------------------------

QCoro::Task<> WebRtcSessionManager::_handlePeerOffline() {
    _lastError = session_text::kTargetOffline;
    _clearAutoReconnect();
    co_await endSession({.notifyPeer = false, .keepError = true});
}

QCoro::Task<> WebRtcSessionManager::_handleSessionEnd(SignalingEnvelope envelope) {
    const std::optional<std::string> reason = envelope.payloadString("reason");
    const bool peerDisconnected = reason == kEndReasonPeerDisconnected;
    // The server only lost the peer's signaling link; the peer link is supervised on its own.
    if (peerDisconnected && _phase == SessionPhase::connected) co_return;

    const bool client = _role == SessionRole::client;
    _statusText = session_text::kRemotePeerDisconnected;
    if (client) {
        _lastError =
            peerDisconnected ? session_text::kRemoteWentOffline : session_text::kRemoteEnded;
    }
    _clearAutoReconnect();
    co_await endSession({.notifyPeer = false, .keepError = client});
}

}  // namespace pellora

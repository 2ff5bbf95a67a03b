// The unattended-access exchange: the host's challenge and proof check with the lockout, and
// the client's answer to a challenge with its password prompt.

#include "core/app_settings.h"
#include "protocol/random_hex.h"
#include "protocol/signaling_messages.h"
#include "services/session_log.h"
#include "services/session_password_prompt.h"
#include "services/session_texts.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The PBKDF2 work a host may demand of this client.
constexpr std::int64_t kMinIterations = 100'000;
constexpr std::int64_t kMaxIterations = 2'000'000;

}  // namespace

// ---- Host ------------------------------------------------------------------------------------

QCoro::Task<> WebRtcSessionManager::_sendAuthChallenge() {
    _phase = SessionPhase::authenticating;
    _statusText = session_text::verifyingPeer(_peerName.value_or(QString()));
    _authNonce = qs(generateRandomHex(24));
    _startHandshakeTimeout(session_text::kClientDidNotAuthenticate);
    Q_EMIT changed();

    nlohmann::ordered_json payload = {
        {"nonce", _authNonce->toStdString()},
        {"salt", _settings.unattendedSalt().toStdString()},
    };
    // Held in a local: items() refers into the object it iterates.
    const auto params = _settings.authChallengeParams();
    for (const auto& [key, value] : params.items()) payload[key] = value;
    _sendRelay(qs(signaling_type::kAuthChallenge), payload);
    co_return;
}

QCoro::Task<> WebRtcSessionManager::_handleAuthResponse(SignalingEnvelope envelope) {
    // Each nonce is checked at most once.
    const QString nonce = *std::exchange(_authNonce, std::nullopt);
    const QString proof = qs(envelope.payloadString("proof").value_or(std::string()));
    const QString peerId = *_peerId;
    const bool valid =
        _settings.verifyAuthProof(peerId, _settings.deviceId(), nonce, proof, *_sessionId);

    if (valid) {
        _lockout.recordSuccess(peerId.toStdString());
        QString name = _peerName.value_or(QString());
        if (name.isEmpty() && envelope.name) name = qs(*envelope.name);
        co_await _startHostSession(peerId, name, *_sessionId);
        co_return;
    }

    _lockout.recordFailure(peerId.toStdString());
    const auto remaining = _lockout.lockedFor(peerId.toStdString());
    const QString reason =
        remaining ? session_text::invalidPasswordLocked(qs(AuthLockout::reasonFor(*remaining)))
                  : session_text::kInvalidPassword;
    // Not locked yet: the client may say how many tries are left before it is.
    const std::optional<int> attemptsLeft =
        remaining ? std::nullopt
                  : std::optional<int>(_lockout.attemptsBeforeLock(peerId.toStdString()));
    _sendRelay(qs(signaling_type::kSessionRejected),
               sessionRejectedPayload(reason.toStdString(), kRejectInvalidPassword, attemptsLeft));
    co_await endSession({.notifyPeer = false});
}

// ---- Client ----------------------------------------------------------------------------------

QCoro::Task<> WebRtcSessionManager::_handleAuthChallenge(SignalingEnvelope envelope) {
    const QString nonce = qs(envelope.payloadString("nonce").value_or(std::string()));
    const QString salt = qs(envelope.payloadString("salt").value_or(std::string()));
    const std::int64_t version = envelope.payloadInteger("v").value_or(1);
    const std::optional<std::string> kdf = envelope.payloadString("kdf");
    const std::int64_t iterations = envelope.payloadInteger("iter").value_or(0);

    // Refused before any password is used: a host must not make this desk derive keys
    // with an unknown function or an unbounded amount of work.
    if (version > 1 &&
        (kdf != kKdfPbkdf2Sha256 || iterations < kMinIterations || iterations > kMaxIterations)) {
        _lastError = session_text::kUnsupportedAuth;
        co_await endSession({.notifyPeer = true, .keepError = true});
        co_return;
    }

    const std::uint64_t generation = _generation;
    QPointer<WebRtcSessionManager> self(this);
    const QString challengedSession = *_sessionId;
    const QString hostId = *_peerId;
    _phase = SessionPhase::authenticating;

    std::optional<QString> password = _password;
    if (!password || password->isEmpty()) {
        // The time-out does not run while the user types.
        _cancelHandshakeTimeout();
        _statusText = session_text::kEnterPassword;
        _awaitingPassword = true;
        Q_EMIT changed();
        SessionPasswordPrompt prompt;
        _passwordPrompt = &prompt;
        password = co_await prompt.answer();
        if (_stale(self, generation)) co_return;
    }

    if (!password || password->isEmpty() || _sessionId != challengedSession) {
        if (_role == SessionRole::client) co_await endSession({.notifyPeer = true});
        co_return;
    }

    _statusText = session_text::kVerifyingPassword;
    _startHandshakeTimeout(session_text::kHostSilentAfterProof);
    Q_EMIT changed();

    QString proof;
    if (version < 2) {
        proof =
            AppSettings::computeAuthProof(AppSettings::deriveUnattendedKey(salt, *password), nonce);
    } else {
        const QString key = co_await AppSettings::deriveUnattendedKeyV2Async(
            salt, *password, static_cast<int>(iterations));
        if (_stale(self, generation)) co_return;
        proof = AppSettings::computeAuthProofV2(_settings.deviceId(), hostId, key, nonce,
                                                challengedSession);
    }
    _sendRelay(qs(signaling_type::kAuthResponse),
               authResponsePayload(proof.toStdString(), version < 2 ? 1 : 2));
}

}  // namespace pellora

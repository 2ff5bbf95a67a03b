/*
 * Takes a session from the connect request to the exchanged WebRTC descriptions, on the client and
 * on the host. dispatch() passes a signaling message on when role, sender and, where it matters,
 * phase fit, and the handler moves the phase along. A client goes from sendRequest() through an
 * optional password challenge and the acceptance to the offer. A host goes from onConnectRequest()
 * through a resume ticket, a challenge or the local user's decision to _startHostSession(), and
 * then answers the offer. Handlers that use the attempt after a suspension take a Guard first and
 * stop once it is no longer alive.
 */
#include "services/session_handshake.h"

#include <QTimer>

#include "core/app_settings.h"
#include "core/detached_task.h"
#include "core/utf8.h"
#include "host_bridge/host_bridge.h"
#include "protocol/auth_lockout.h"
#include "protocol/device_id.h"
#include "protocol/random_hex.h"
#include "protocol/signaling_messages.h"
#include "protocol/unattended_crypto.h"
#include "services/file_transfer_service.h"
#include "services/host_capture_controller.h"
#include "services/host_input_controller.h"
#include "services/peer_link.h"
#include "services/session_attempt.h"
#include "services/session_binding.h"
#include "services/session_channels.h"
#include "services/session_log.h"
#include "services/session_password_prompt.h"
#include "services/session_texts.h"
#include "services/session_timing.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/peer_connection.h"

namespace pellora {

namespace {

using webrtc::MediaKind;
using webrtc::SessionDescription;

// The PBKDF2 work a host may demand of this client.
constexpr std::int64_t kMinIterations = 100'000;
// Both bounds are inclusive: 100,000 and 2,000,000 pass, 99,999 is refused. The upper one also
// ensures that the later cast to int keeps the value.
constexpr std::int64_t kMaxIterations = 2'000'000;

QString formattedId(const QString& id) {
    return fromUtf8(formatDeviceId(toUtf8(id)));
}

// No name gives nullopt, and _startHostSession() then leaves the host's own quality alone. "low"
// and "high" are taken as other words for speed and quality; an unknown name becomes balanced.
std::optional<QualityPreset> requestedPreset(const SignalingEnvelope& envelope) {
    const std::optional<std::string> name = envelope.payloadString("quality");
    if (!name) return std::nullopt;
    if (*name == "speed" || *name == "low") return QualityPreset::speed;
    if (*name == "quality" || *name == "high") return QualityPreset::quality;
    return QualityPreset::balanced;
}

QCoro::Task<> requestScreenPermission() {
    co_await HostBridge::requestScreenCapturePermission();
}

}  // namespace

SessionHandshake::SessionHandshake(SessionAttempt& attempt) : _attempt(attempt) {}

SessionHandshake::~SessionHandshake() = default;

// The pointer is cleared before completing, because the prompt lives in the suspended coroutine of
// _handleAuthChallenge() and may be gone once that resumes. The nullopt makes the handler end the
// attempt as if the user had cancelled.
void SessionHandshake::closePrompt() {
    if (_passwordPrompt) std::exchange(_passwordPrompt, nullptr)->complete(std::nullopt);
}

// The nonce tells whether a challenge is still open. _handleAuthResponse() takes it before
// checking the proof, so a wrong proof is counted there and not a second time when the attempt
// retires.
void SessionHandshake::onRetired() {
    // A challenge left unanswered counts as a wrong password: otherwise requests that never
    // answer hold this desk busy for the whole time-out, again and again, at no cost.
    if (_attempt.role() != SessionRole::host || !std::exchange(_authNonce, std::nullopt)) return;
    qCInfo(lcSession, "Pellora: the password challenge went unanswered; counted as a failure");
    _attempt.services().lockout.recordFailure(toUtf8(_attempt.peerId()));
}

// ---- Dispatch -------------------------------------------------------------------------------

QCoro::Task<> SessionHandshake::dispatch(SignalingEnvelope envelope) {
    namespace t = signaling_type;
    // A reference into the envelope, which the branches move into their handlers, so it must not
    // be read after a handler was called.
    const std::string& type = envelope.type;
    const SessionRole role = _attempt.role();
    // A snapshot: the handlers change the phase, but the tests below use the one the message
    // arrived in.
    const SessionPhase phase = _attempt.phase();
    const bool fromPeer = _attempt.isFromPeer(envelope.sessionId, envelope.fromId);
    const bool client = role == SessionRole::client;
    const bool host = role == SessionRole::host;
    if (type == t::kAuthChallenge) {
        // The handler sets the phase to authenticating before it first suspends, so a second
        // challenge is dropped while the first is being answered.
        if (client && fromPeer && phase == SessionPhase::requesting && !_awaitingPassword) {
            co_await _handleAuthChallenge(std::move(envelope));
        }
    } else if (type == t::kAuthResponse) {
        // The nonce test is a precondition of the handler, which dereferences the nonce without
        // looking.
        if (host && phase == SessionPhase::authenticating && fromPeer && _authNonce) {
            co_await _handleAuthResponse(std::move(envelope));
        }
    } else if (type == t::kSessionAccepted) {
        // Accepted while requesting when the host asked for no password, and while authenticating
        // after a challenge.
        if (client && fromPeer &&
            (phase == SessionPhase::requesting || phase == SessionPhase::authenticating)) {
            co_await _handleSessionAccepted(std::move(envelope));
        }
    } else if (type == t::kSessionRejected) {
        if (client && fromPeer) co_await _handleSessionRejected(std::move(envelope));
    } else if (type == t::kPeerOffline) {
        // Matched by session ID alone and not by sender. A session that is already connected
        // ignores the message, since its peer link does not depend on signaling.
        if (client && envelope.sessionId && _attempt.sessionId() == fromUtf8(*envelope.sessionId) &&
            phase != SessionPhase::connected) {
            co_await _handlePeerOffline();
        }
    } else if (type == t::kWebRtcOffer) {
        // There is no phase test here: the handler itself ignores an offer that comes before the
        // link has a connection.
        if (host && fromPeer) co_await _handleOffer(std::move(envelope));
    } else if (type == t::kWebRtcAnswer) {
        if (client && fromPeer) co_await _handleAnswer(std::move(envelope));
    } else if (type == t::kIceCandidate) {
        // A candidate that arrives before there is a connection is dropped, not kept for later.
        if (fromPeer && _attempt.link().connection()) _attempt.link().addRemoteCandidate(envelope);
    } else if (type == t::kSessionEnd) {
        if (fromPeer) co_await _handleSessionEnd(std::move(envelope));
    } else if (type == t::kError) {
        if (envelope.sessionId && _attempt.sessionId() == fromUtf8(*envelope.sessionId)) {
            qCWarning(lcSession, "Pellora: signaling error for session: %s",
                      envelope.error.value_or(std::string()).c_str());
            // The request itself was refused: no host will answer a request the server did not
            // pass on. (Later errors, e.g. a dropped candidate, leave the session to its own
            // time-outs.)
            if (client && phase == SessionPhase::requesting) {
                // Reached in the requesting phase alone. In later phases the error above is just
                // logged.
                co_await _handleSessionError(std::move(envelope));
            }
        }
    }
    // Every other type (registration, presence, unknown ones) is not the session's business.
}

QCoro::Task<> SessionHandshake::_fail(QString error) {
    // This function is no coroutine: the error is set during the call, and the task of end() is
    // handed to the caller to await. keepError stops end() from clearing the text just set.
    _attempt.owner().setError(std::move(error));
    return _attempt.end({.notifyPeer = true, .keepError = true});
}

// ---- Client: request ------------------------------------------------------------------------

void SessionHandshake::sendRequest(std::optional<QString> password,
                                   std::optional<QString> resumeTicket) {
    SessionOwner& owner = _attempt.owner();
    const SessionTiming& timing = _attempt.services().timing;
    // Kept so that a challenge can be answered without asking the user. Without it,
    // _handleAuthChallenge() opens the prompt.
    _password = password;
    _hasPassword = password && !password->isEmpty();
    // Filled by submitPassword() and used up on acceptance, so a password that was refused does
    // not get saved.
    _passwordToRemember.reset();
    _passwordAttemptsLeft = -1;
    _attempt.startHandshakeTimeout(session_text::kNoResponse, timing.approvalTimeout);
    _requestSentAt = std::chrono::steady_clock::now();
    // The notice is delayed so that a host which answers by itself does not flash an approval
    // message; by then the phase has moved on and the call does nothing. The attempt is the
    // context object, so the timer does not fire after it is destroyed.
    QTimer::singleShot(timing.approvalNoticeDelay, &_attempt, [this] { _updateApprovalWait(); });
    owner.notify();
    nlohmann::ordered_json payload = connectRequestPayload(
        _hasPassword, qualityPresetName(owner.quality()), owner.showRemoteCursor());
    // An empty ticket is left out, so the host treats the request as an ordinary one.
    if (resumeTicket && !resumeTicket->isEmpty()) {
        payload[std::string(kResumeTicketField)] = toUtf8(*resumeTicket);
    }
    _attempt.sendRelay(signaling_type::kConnectRequest, payload);
}

void SessionHandshake::_updateApprovalWait() {
    // An unattended host has challenged or accepted by now, and a refusal ended the attempt.
    if (_attempt.retired() || _attempt.phase() != SessionPhase::requesting || _awaitingPassword) {
        // Stops the ticking for good: once the phase has left requesting, the status line belongs
        // to later steps and must not be overwritten by the countdown.
        if (_approvalWaitTimer) _approvalWaitTimer->stop();
        return;
    }
    const SessionTiming& timing = _attempt.services().timing;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - _requestSentAt);
    // Clamped at zero, because a tick may run slightly after the time-out was due.
    const auto left = std::max(std::chrono::milliseconds(0), timing.approvalTimeout - waited);
    // Rounded up to whole seconds: 59,001 ms left shows 60, 1 ms shows 1, and 0 shows 0.
    const int secondsLeft = static_cast<int>((left.count() + 999) / 1000);
    _attempt.owner().setStatus(session_text::waitingForApproval(_attempt.peerName(), secondsLeft));
    _attempt.owner().notify();
    if (!_approvalWaitTimer) {
        // A child of the attempt: retiring the attempt stops it.
        _approvalWaitTimer = new QTimer(&_attempt);
        QObject::connect(_approvalWaitTimer, &QTimer::timeout, &_attempt,
                         [this] { _updateApprovalWait(); });
        // Created and started on the first call; from then on it calls this method once a second.
        _approvalWaitTimer->start(1000);
    }
}

// ---- Client: the password challenge ---------------------------------------------------------

QCoro::Task<> SessionHandshake::_handleAuthChallenge(SignalingEnvelope envelope) {
    const QString nonce = fromUtf8(envelope.payloadString("nonce").value_or(std::string()));
    const QString salt = fromUtf8(envelope.payloadString("salt").value_or(std::string()));
    // A challenge without a version counts as version 1, and the legacy rules below apply to it. A
    // missing iteration count becomes 0, which the range check refuses for newer versions.
    const std::int64_t version = envelope.payloadInteger("v").value_or(1);
    const std::optional<std::string> kdf = envelope.payloadString("kdf");
    const std::int64_t iterations = envelope.payloadInteger("iter").value_or(0);

    // Refused before any password is used: a host must not make this desk derive keys
    // with an unknown function or an unbounded amount of work.
    if (version > 1 &&
        (kdf != kKdfPbkdf2Sha256 || iterations < kMinIterations || iterations > kMaxIterations)) {
        co_await _fail(session_text::kUnsupportedAuth);
        co_return;
    }

    SessionOwner& owner = _attempt.owner();
    AppSettings& settings = _attempt.services().settings;
    // Anyone on the relay path may have rewritten the challenge: a version-1 proof can be
    // cracked offline, and a desk asking for less than it was accepted with is a downgrade.
    const std::optional<SavedDesk> saved = settings.findSavedDesk(_attempt.peerId());
    // A desk saved with version 2 that now asks for version 1 is refused even where legacy sign-in
    // is allowed. For a desk that is not saved, the setting alone decides.
    const bool downgrade = saved && version < saved->signInVersion;
    if (downgrade || (version < 2 && !settings.allowLegacySignIn())) {
        owner.clearAutoReconnect();
        co_await _fail(downgrade ? session_text::kSignInDowngrade
                                 : session_text::kLegacySignInRefused);
        co_return;
    }

    // Guard, session ID and host ID are taken before the first suspension, so the proof below is
    // made from the values this challenge arrived with.
    const SessionAttempt::Guard alive = _attempt.guard();
    const QString session = _attempt.sessionId();
    const QString hostId = _attempt.peerId();
    // Set before the prompt or the key derivation suspends; dispatch() relies on this to drop a
    // repeated challenge.
    _attempt.setPhase(SessionPhase::authenticating);

    std::optional<QString> password = _password;
    if (!password || password->isEmpty()) {
        // The time-out does not run while the user types.
        _attempt.cancelHandshakeTimeout();
        owner.setStatus(session_text::kEnterPassword);
        _awaitingPassword = true;
        owner.notify();
        // Lives in this coroutine's frame while _passwordPrompt points to it. Whoever completes it
        // has to clear the pointer first.
        SessionPasswordPrompt prompt;
        _passwordPrompt = &prompt;
        password = co_await prompt.answer();
        // The attempt may have ended while the user was typing. Nothing of this object may be
        // touched then, so the method returns without cleaning up.
        if (!alive) co_return;
    }

    // The user cancelled or gave nothing. The attempt ends without an error text, and the host is
    // told so that it need not wait for its time-out.
    if (!password || password->isEmpty()) {
        co_await _attempt.end({.notifyPeer = true});
        co_return;
    }

    owner.setStatus(session_text::kVerifyingPassword);
    // Starts the clock again after the prompt stopped it, now with a message that fits a host
    // which does not answer the proof.
    _attempt.startHandshakeTimeout(session_text::kHostSilentAfterProof);
    owner.notify();

    QString proof;
    if (version < 2) {
        const QString key = AppSettings::deriveUnattendedKey(salt, *password);
        proof = AppSettings::computeAuthProof(key, nonce);
        // The key goes to the binding before the proof is sent, and so before the control channel
        // can open. The other branch does the same.
        _attempt.binding().setKey(key);
    } else {
        // Awaited, because deriving with up to 2,000,000 iterations takes long enough to freeze
        // the window if it ran in place.
        const QString key = co_await AppSettings::deriveUnattendedKeyV2Async(
            salt, *password, static_cast<int>(iterations));
        if (!alive) co_return;
        // The client's ID comes first, then the host's. The host verifies with the peer's ID
        // followed by its own, so both ends use the same order.
        proof = AppSettings::computeAuthProofV2(settings.deviceId(), hostId, key, nonce, session);
        _attempt.binding().setKey(key);
    }
    // This is the version answered with, not the one asked for: a challenge with version 3 is
    // answered as version 2.
    _signInVersion = version < 2 ? 1 : 2;
    _attempt.sendRelay(signaling_type::kAuthResponse,
                       authResponsePayload(toUtf8(proof), _signInVersion));
}

void SessionHandshake::submitPassword(std::optional<QString> password, bool remember) {
    _awaitingPassword = false;
    const bool given = password && !password->isEmpty();
    // Handed to the owner for reconnecting even when the user did not ask to have it remembered.
    if (given) _attempt.owner().keepReconnectPassword(*password);
    if (remember && given) {
        _passwordToRemember = password;
    } else {
        _passwordToRemember.reset();
    }
    // A typed password is not the saved desk's: a rejection must not remove the saved one.
    _hasPassword = false;
    _attempt.owner().notify();
    // Cleared before completing, for the same reason as in closePrompt(). An empty answer is
    // passed on too and ends the attempt as a cancel.
    if (_passwordPrompt) std::exchange(_passwordPrompt, nullptr)->complete(std::move(password));
}

// ---- Client: acceptance and refusal ---------------------------------------------------------

QCoro::Task<> SessionHandshake::_handleSessionAccepted(SignalingEnvelope envelope) {
    const SessionAttempt::Guard alive = _attempt.guard();
    SessionOwner& owner = _attempt.owner();
    AppSettings& settings = _attempt.services().settings;
    // Taken out before the first suspension, so the password is saved at most once, and just after
    // the host accepted it.
    const std::optional<QString> toRemember = std::exchange(_passwordToRemember, std::nullopt);

    // The platform inside the payload wins over the one on the envelope.
    if (const auto platform = envelope.payloadString("platform")) {
        _attempt.setPeerPlatform(fromUtf8(*platform));
    } else if (envelope.platform) {
        _attempt.setPeerPlatform(fromUtf8(*envelope.platform));
    }

    const QString peerId = _attempt.peerId();
    owner.armAutoReconnect(peerId, _attempt.peerName());

    // Set before the address book is written: a second acceptance that arrives during those waits
    // no longer fits the phase and is dropped.
    _attempt.setPhase(SessionPhase::negotiating);
    owner.setStatus(session_text::kEstablishing);
    // Replaces the approval time-out. The new one covers the saving below as well as the
    // negotiation.
    _attempt.startHandshakeTimeout(session_text::kWebRtcTimedOut);
    owner.notify();

    if (toRemember) {
        co_await settings.rememberDeskPassword(peerId, *toRemember, _attempt.peerName());
        if (!alive) co_return;
    } else if (!settings.findSavedDesk(peerId)) {
        // A desk joins the address book once it has answered, never for an ID that reached
        // nobody. Named as the user named it, else as the desk calls itself (the server passes
        // on its registered name), else by its ID.
        const QString formatted = formattedId(peerId);
        QString alias = _attempt.peerName().isEmpty() ? formatted : _attempt.peerName();
        // The name from the envelope is used where the desk would otherwise show its bare ID. A
        // name the user gave stays.
        if (alias == formatted && envelope.name && !envelope.name->empty()) {
            alias = fromUtf8(*envelope.name);
        }
        SavedDesk desk;
        desk.deviceId = peerId;
        desk.alias = alias;
        desk.lastConnected = QDateTime::currentDateTime();
        desk.isOnline = true;
        // Failing to save the desk is logged and does not stop the connection.
        try {
            co_await settings.upsertSavedDesk(desk);
        } catch (const std::exception& error) {
            qCWarning(lcSession, "Pellora: saving the desk failed: %s", error.what());
        }
        if (!alive) co_return;
    }
    // Positive once this attempt has answered a challenge. Noting the version after the acceptance
    // means that a mere challenge cannot raise the level later sign-ins are held to.
    if (_signInVersion > 0) {
        try {
            co_await settings.noteDeskSignInVersion(peerId, _signInVersion);
        } catch (const std::exception& error) {
            qCWarning(lcSession, "Pellora: saving the desk failed: %s", error.what());
        }
        if (!alive) co_return;
    }
    // Comes last, so the offer leaves after the writes above are done and the attempt has proved
    // to be still alive.
    co_await _createOffer();
}

QCoro::Task<> SessionHandshake::_handleSessionRejected(SignalingEnvelope envelope) {
    SessionOwner& owner = _attempt.owner();
    const QString reason =
        fromUtf8(envelope.payloadString("reason").value_or(toUtf8(session_text::kSessionRejected)));
    const std::optional<std::string> code = envelope.payloadString("code");
    // The code is tested first and the text second, so a host that sends no code is understood as
    // well.
    const bool wrongPassword =
        code == kRejectInvalidPassword || reason.startsWith(session_text::kInvalidPassword);
    // The text test matters even with a code: when a wrong password triggers the lock,
    // _handleAuthResponse() still sends the invalid-password code and names the lock in the reason
    // alone.
    const bool locked = code == kRejectLocked || reason.contains(fromUtf8(kTooManyFailedAttempts));

    // A wrong password can be tried again, but a lock cannot, so a locked reply falls through to
    // the plain error below. A missing count is passed as -1, for unknown.
    if (wrongPassword && !locked) {
        // The owner ends this attempt and starts the next one.
        co_await owner.retryAfterWrongPassword(
            _attempt.peerId(), _attempt.peerName(), _hasPassword,
            static_cast<int>(envelope.payloadInteger("attemptsLeft").value_or(-1)));
        co_return;
    }

    owner.setError(reason);
    owner.clearAutoReconnect();
    // The host has ended its side already, so no notice goes back to it.
    co_await _attempt.end({.notifyPeer = false, .keepError = true});
}

QCoro::Task<> SessionHandshake::_handleSessionError(SignalingEnvelope envelope) {
    SessionOwner& owner = _attempt.owner();
    const QString code = fromUtf8(envelope.error.value_or(std::string()));
    // "invalid_target" gets a message that names the ID the user entered; other codes are shown as
    // the server's refusal.
    owner.setError(code == QStringLiteral("invalid_target")
                       ? session_text::noSuchDesk(formattedId(_attempt.peerId()))
                       : session_text::serverRefused(code));
    owner.clearAutoReconnect();
    co_await _attempt.end({.notifyPeer = false, .keepError = true});
}

QCoro::Task<> SessionHandshake::_handlePeerOffline() {
    _attempt.owner().setError(session_text::kTargetOffline);
    _attempt.owner().clearAutoReconnect();
    co_await _attempt.end({.notifyPeer = false, .keepError = true});
}

// ---- Client: offer and the host's answer ----------------------------------------------------

QCoro::Task<> SessionHandshake::_createOffer() {
    const SessionAttempt::Guard alive = _attempt.guard();
    PeerLink& link = _attempt.link();
    // C++ does not allow co_await inside a catch block, so the handler stores the text here and
    // the failure is awaited after it.
    std::optional<QString> failure;
    try {
        link.create();
        webrtc::PeerConnection* pc = link.connection();
        // The client sends no media of its own. Without these two transceivers the offer would
        // have no section in which the host could send its picture and sound.
        for (MediaKind kind : {MediaKind::video, MediaKind::audio}) {
            const webrtc::RtcStatus added = pc->addReceiveOnlyTransceiver(kind);
            if (!added.ok()) throw std::runtime_error(added.error);
        }
        pc->setVideoRenderer(&_attempt.services().renderer);
        // Opened before createOffer() runs: an offer describes data channels only if one exists
        // when it is made, and otherwise a second negotiation would be needed.
        _attempt.channels().openOn(*pc);

        // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
        auto setting = link.setTunedLocalDescription(pc->createOffer());
        const std::optional<SessionDescription> local = co_await std::move(setting);
        if (!local) co_return;
        _attempt.sendRelay(signaling_type::kWebRtcOffer, webRtcOfferPayload(local->sdp, false));
    } catch (const std::exception& error) {
        if (!alive) co_return;
        failure = session_text::offerFailed(fromUtf8(error.what()));
    }
    if (failure) co_await _fail(*failure);
}

QCoro::Task<> SessionHandshake::_handleAnswer(SignalingEnvelope envelope) {
    const std::optional<std::string> sdp = envelope.payloadString("sdp");
    const std::optional<std::string> type = envelope.payloadString("type");
    // An incomplete answer, or one that arrives without a connection, is ignored and the running
    // time-out decides.
    if (!sdp || !type || !_attempt.link().connection()) co_return;

    const SessionAttempt::Guard alive = _attempt.guard();
    std::optional<QString> failure;
    try {
        // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
        auto applying = _attempt.link().setTunedRemoteDescription(*type, *sdp);
        if (!co_await std::move(applying)) co_return;
    } catch (const std::exception& error) {
        if (!alive) co_return;
        failure = fromUtf8(error.what());
    }
    if (!failure) co_return;
    // Before the session is connected, an answer that cannot be applied is fatal. Afterwards the
    // same failure is logged and the session goes on.
    if (_attempt.phase() == SessionPhase::connected) {
        // An answer to an ICE restart: the running link may still recover by itself.
        qCWarning(lcSession, "Pellora: failed to apply restart answer: %s",
                  qUtf8Printable(*failure));
        co_return;
    }
    co_await _fail(session_text::applyAnswerFailed(*failure));
}

// ---- Host: the request ----------------------------------------------------------------------

QCoro::Task<> SessionHandshake::onConnectRequest(SignalingEnvelope envelope,
                                                 std::optional<QString> lostSessionTicket) {
    SessionServices& services = _attempt.services();
    // Stored before the branches below, because _startHostSession() may run much later, after an
    // approval or a proof, and reads the wishes from the attempt.
    _attempt.setRequested(requestedPreset(envelope), envelope.payloadFlag("showCursor"));
    const std::string fromId = toUtf8(_attempt.peerId());

    // The client of a session whose link was lost comes back with the ticket that session
    // gave it over the encrypted link: it was accepted already, so nobody is asked again.
    const std::optional<std::string> ticket = envelope.payloadString(kResumeTicketField);
    // The length is compared first and the content in constant time, so the time taken does not
    // tell how much of a ticket matched. A ticket that does not fit is no error: the request goes
    // through the normal sign-in.
    if (lostSessionTicket && ticket && ticket->size() == kResumeTicketHexLength &&
        constantTimeEquals(toUtf8(*lostSessionTicket), *ticket)) {
        qCInfo(lcSession, "Pellora: the client of the lost session is back; resuming it");
        // This path sets no key, so the binding stays unkeyed.
        co_await _startHostSession();
        co_return;
    }

    if (services.settings.unattendedEnabled() && services.settings.hasUnattendedPassword()) {
        // Refused before a nonce is made, so a request during the lock is not counted as another
        // failure when the attempt retires.
        if (const auto remaining = services.lockout.lockedFor(fromId)) {
            _attempt.sendRelay(
                signaling_type::kSessionRejected,
                sessionRejectedPayload(AuthLockout::reasonFor(*remaining), kRejectLocked));
            co_await _attempt.end({.notifyPeer = false});
            co_return;
        }
        co_await _sendAuthChallenge();
        co_return;
    }

    // Attended: the local user decides. The lockout is not consulted here.
    _attempt.setPhase(SessionPhase::waitingApproval);
    // The method ends here and leaves the attempt waiting. accept() or reject() carries on, or the
    // time-out below ends it.
    _attempt.setPendingRequest(IncomingConnectionRequest{
        .sessionId = _attempt.sessionId(),
        .fromId = _attempt.peerId(),
        .name = _attempt.peerName(),
        .platform = envelope.platform && !envelope.platform->empty() ? fromUtf8(*envelope.platform)
                                                                     : QStringLiteral("unknown"),
    });
    _attempt.startHandshakeTimeout(session_text::kRequestExpired, services.timing.approvalTimeout);
    _attempt.owner().notify();
}

// The request is taken off the screen before the start, which may suspend for a while on
// permissions and capture.
QCoro::Task<> SessionHandshake::accept() {
    _attempt.setPendingRequest(std::nullopt);
    co_await _startHostSession();
}

QCoro::Task<> SessionHandshake::reject() {
    _attempt.setPendingRequest(std::nullopt);
    // The refusal is itself the notice to the client, which is why end() is told not to send
    // another.
    _attempt.sendRelay(signaling_type::kSessionRejected,
                       sessionRejectedPayload(kReasonDeclined, std::nullopt));
    co_await _attempt.end({.notifyPeer = false});
}

// ---- Host: the unattended challenge ---------------------------------------------------------

QCoro::Task<> SessionHandshake::_sendAuthChallenge() {
    AppSettings& settings = _attempt.services().settings;
    _attempt.setPhase(SessionPhase::authenticating);
    _attempt.owner().setStatus(session_text::verifyingPeer(_attempt.peerName()));
    // Set before the challenge is sent, because dispatch() lets a response through just while a
    // nonce is held.
    _authNonce = fromUtf8(generateRandomHex(24));
    _attempt.startHandshakeTimeout(session_text::kClientDidNotAuthenticate);
    _attempt.owner().notify();

    nlohmann::ordered_json payload = {
        {"nonce", toUtf8(*_authNonce)},
        {"salt", toUtf8(settings.unattendedSalt())},
    };
    // Held in a local: items() refers into the object it iterates.
    const auto params = settings.authChallengeParams();
    // Added after nonce and salt, so a parameter with one of those names would overwrite it.
    for (const auto& [key, value] : params.items()) payload[key] = value;
    _attempt.sendRelay(signaling_type::kAuthChallenge, payload);
    co_return;
}

QCoro::Task<> SessionHandshake::_handleAuthResponse(SignalingEnvelope envelope) {
    // dispatch() has checked that a nonce is there. Taking it out also tells onRetired() that the
    // challenge was answered.
    SessionServices& services = _attempt.services();
    // Each nonce is checked at most once.
    const QString nonce = *std::exchange(_authNonce, std::nullopt);
    const QString proof = fromUtf8(envelope.payloadString("proof").value_or(std::string()));
    const QString peerId = _attempt.peerId();
    const std::string peer = toUtf8(peerId);
    const bool valid = services.settings.verifyAuthProof(peerId, services.settings.deviceId(),
                                                         nonce, proof, _attempt.sessionId());

    if (valid) {
        // The client derived the same key from the password: the session is bound with it.
        _attempt.binding().setKey(services.settings.unattendedKey());
        // Reported under the same peer ID as a failure, before the session start can suspend.
        services.lockout.recordSuccess(peer);
        if (_attempt.peerName().isEmpty() && envelope.name) {
            _attempt.setPeerName(fromUtf8(*envelope.name));
        }
        co_await _startHostSession();
        co_return;
    }

    // Recorded before the lock is queried, so the very failure that sets off the lock is already
    // answered with the locked text.
    services.lockout.recordFailure(peer);
    const auto remaining = services.lockout.lockedFor(peer);
    const QString reason =
        remaining
            ? session_text::invalidPasswordLocked(fromUtf8(AuthLockout::reasonFor(*remaining)))
            : session_text::kInvalidPassword;
    // Not locked yet: the client may say how many tries are left before it is.
    const std::optional<int> attemptsLeft =
        remaining ? std::nullopt : std::optional<int>(services.lockout.attemptsBeforeLock(peer));
    // Sent before the attempt ends, with the invalid-password code in both cases; the client tells
    // a lock by the reason text.
    _attempt.sendRelay(
        signaling_type::kSessionRejected,
        sessionRejectedPayload(toUtf8(reason), kRejectInvalidPassword, attemptsLeft));
    co_await _attempt.end({.notifyPeer = false});
}

// ---- Host: start and answer -----------------------------------------------------------------

QCoro::Task<> SessionHandshake::_startHostSession() {
    const SessionAttempt::Guard alive = _attempt.guard();
    SessionServices& services = _attempt.services();
    SessionOwner& owner = _attempt.owner();
    HostCaptureController& capture = services.hostCapture;
    // Read before the first suspension and handed to startCapture(), so the capture is started for
    // the generation this session began in.
    const std::uint64_t generation = owner.generation();
    _attempt.setPhase(SessionPhase::negotiating);
    // Marks and services are set up before the first co_await, so whatever ends the attempt during
    // the waits below already finds it marked as started.
    _attempt.markHostStarted();
    _attempt.setHostAudioMuted(false);
    services.hostInput.beginHostSession();
    capture.beginHostSession(_attempt.requestedShowCursor());
    services.fileTransfer.setEnabled(true);
    // Without a wish from the client, the quality set on this desk stays.
    if (const auto requested = _attempt.requestedQuality()) owner.setQuality(*requested);
    owner.setStatus(session_text::kPreparingCapture);
    // Covers the permission check and the capture start too, not just the wait for the client's
    // offer.
    _attempt.startHandshakeTimeout(session_text::kClientDidNotConnect);
    owner.notify();

    std::optional<QString> failure;
    try {
        const bool granted = co_await HostBridge::checkScreenCapturePermission();
        if (!alive) co_return;
        if (!granted) {
            // Not awaited: the system's prompt may stay open for long, while the client is told at
            // once that the permission is missing.
            startDetached(requestScreenPermission(),
                          QStringLiteral("screen capture permission request"));
            failure = session_text::kScreenPermissionMissing;
        } else {
            // Created after the permission is known, so a refused session leaves no connection
            // behind, and _handleOffer() ignores offers until then.
            _attempt.link().create();
            QCoro::Task<> pointer = capture.syncPointerVisibility();
            co_await pointer;
            if (!alive) co_return;
            // The capture must be on the connection before the client's offer arrives.
            QCoro::Task<> capturing = capture.startCapture(generation);
            co_await capturing;
            if (!alive) co_return;
            // The client makes its offer on receiving this, so it is sent after the capture has
            // been attached.
            _attempt.sendRelay(signaling_type::kSessionAccepted,
                               sessionAcceptedPayload(kLocalPlatform));
        }
    } catch (const HostCaptureError& error) {
        if (!alive) co_return;
        // Some failures are worded for the user already ("No display capture source ...").
        const QString text = fromUtf8(error.what());
        // A state error is shown as it stands; other failures get a general sentence around the
        // technical text.
        failure = error.stateError() ? text : session_text::hostCaptureFailed(text);
    } catch (const std::exception& error) {
        if (!alive) co_return;
        failure = session_text::hostCaptureFailed(fromUtf8(error.what()));
    }
    if (!failure) co_return;
    // Neither a password nor a lock code, so the client shows the text, gives up reconnecting and
    // ends.
    _attempt.sendRelay(signaling_type::kSessionRejected,
                       sessionRejectedPayload(toUtf8(*failure), kRejectUnsupported));
    owner.setError(failure);
    co_await _attempt.end({.notifyPeer = false, .keepError = true});
}

QCoro::Task<> SessionHandshake::_handleOffer(SignalingEnvelope envelope) {
    const std::optional<std::string> sdp = envelope.payloadString("sdp");
    const std::optional<std::string> type = envelope.payloadString("type");
    PeerLink& link = _attempt.link();
    // Without a complete offer or a connection there is nothing to answer, and the client's
    // time-out runs on.
    if (!sdp || !type || !link.connection()) co_return;

    const SessionAttempt::Guard alive = _attempt.guard();
    std::optional<QString> failure;
    try {
        // Named, not temporaries inside the co_await: GCC 12 destroys such temporaries twice.
        auto applying = link.setTunedRemoteDescription(*type, *sdp);
        if (!co_await std::move(applying)) co_return;
        // An answer can be created only once the remote offer is applied, so the order of these
        // two steps is fixed.
        auto setting = link.setTunedLocalDescription(link.connection()->createAnswer());
        const std::optional<SessionDescription> local = co_await std::move(setting);
        if (!local) co_return;

        // Awaited before the answer is sent, so the video quality is in place when the client can
        // complete the link.
        QCoro::Task<> quality =
            _attempt.services().hostCapture.applyHostVideoQuality(_attempt.owner().quality());
        co_await quality;
        if (!alive) co_return;
        _attempt.sendRelay(signaling_type::kWebRtcAnswer, webRtcAnswerPayload(local->sdp));
    } catch (const std::exception& error) {
        if (!alive) co_return;
        failure = session_text::answerFailed(fromUtf8(error.what()));
    }
    // Awaited outside the catch block, where co_await is not allowed.
    if (failure) co_await _fail(*failure);
}

// ---- Both: "session_end" --------------------------------------------------------------------

QCoro::Task<> SessionHandshake::_handleSessionEnd(SignalingEnvelope envelope) {
    SessionOwner& owner = _attempt.owner();
    const std::optional<std::string> reason = envelope.payloadString("reason");
    // A disconnect reported while connected is ignored below; in earlier phases it ends the
    // attempt, since the handshake cannot go on without the peer's signaling.
    const bool peerDisconnected = reason == kEndReasonPeerDisconnected;
    // The server only lost the peer's signaling link; the peer link is supervised on its own.
    if (peerDisconnected && _attempt.phase() == SessionPhase::connected) co_return;

    const bool client = _attempt.role() == SessionRole::client;
    // The peer found this link not to be the one it signed in on: both desks say so.
    const bool intercepted = reason == kEndReasonLinkBindingMismatch;
    owner.setStatus(session_text::kRemotePeerDisconnected);
    if (intercepted) {
        // This is the text that SessionBinding::_fail() shows on the side that found the mismatch.
        // It takes precedence over the client's usual messages.
        owner.setError(session_text::kLinkBindingMismatch);
    } else if (client) {
        owner.setError(peerDisconnected ? session_text::kRemoteWentOffline
                                        : session_text::kRemoteEnded);
    }
    owner.clearAutoReconnect();
    // The error is kept just where one was set above: a client keeps it in each case, a host after
    // a binding mismatch alone. A host whose client simply left ends without an error.
    co_await _attempt.end({.notifyPeer = false, .keepError = client || intercepted});
}

}  // namespace pellora

/*
 * Ties a session to its DTLS link by exchanging proofs over both sides' fingerprints, or derives a
 * short code when there is no shared key. The key from the sign-in makes the state pending; when
 * the control channel opens, this side's proof goes out and a timer starts, and the peer's proof
 * or the time-out then decides the state. Everything waits on the fingerprints, which come from
 * the connection's two descriptions. The key has to be set before the channel opens, because the
 * opening is handled with whatever key is there.
 */
#include "services/session_binding.h"

#include "core/app_settings.h"
#include "core/detached_task.h"
#include "core/utf8.h"
#include "protocol/link_binding.h"
#include "protocol/signaling_messages.h"
#include "services/peer_link.h"
#include "services/session_attempt.h"
#include "services/session_channels.h"
#include "services/session_log.h"
#include "services/session_texts.h"
#include "services/session_timing.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/peer_connection.h"

namespace pellora {

SessionBinding::SessionBinding(SessionAttempt& attempt) : QObject(&attempt), _attempt(attempt) {
    // A child, so that retiring the attempt stops it with the attempt's other timers.
    _timer.setParent(this);
    _timer.setSingleShot(true);
    QObject::connect(&_timer, &QTimer::timeout, this, [this] { _onTimeout(); });
}

// An empty key leaves a fresh binding unkeyed, which counts as settled. A real key makes settled()
// false until the peer's proof or the time-out decides.
void SessionBinding::setKey(QString key) {
    _key = toUtf8(key);
    _setState(_key.empty() ? State::unkeyed : State::pending);
}

bool SessionBinding::settled() const {
    return _state == State::unkeyed || _state == State::verified || _state == State::unverified;
}

void SessionBinding::_setState(State state) {
    if (state == _state) return;
    // Taken before the assignment so that the signal marks the change alone: pending to verified
    // emits it, while unkeyed to pending and pending to failed do not.
    const bool wasSettled = settled();
    _state = state;
    if (state != State::pending) _timer.stop();
    if (!wasSettled && settled()) Q_EMIT settledChanged();
    _attempt.owner().notify();
}

bool SessionBinding::_readFingerprints() {
    // Once both sides are known they are kept, so the short code and both proofs rest on the same
    // pair. While either is empty, both are read again.
    if (!_localFingerprints.empty() && !_remoteFingerprints.empty()) return true;
    const webrtc::PeerConnection* connection = _attempt.link().connection();
    if (!connection) return false;
    const auto local = connection->localDescription();
    const auto remote = connection->remoteDescription();
    if (!local || !remote) return false;
    _localFingerprints = dtlsFingerprints(local->sdp);
    _remoteFingerprints = dtlsFingerprints(remote->sdp);
    return !_localFingerprints.empty() && !_remoteFingerprints.empty();
}

void SessionBinding::onDescriptionsApplied() {
    if (!_shortCode.isEmpty() || !_readFingerprints()) return;
    const bool client = _attempt.role() == SessionRole::client;
    // The client's fingerprints go first on both ends: the client passes local then remote, the
    // host remote then local, so both people see the same digits.
    _shortCode = fromUtf8(client ? linkShortCode(_localFingerprints, _remoteFingerprints)
                                 : linkShortCode(_remoteFingerprints, _localFingerprints));
    _attempt.owner().notify();
}

std::string SessionBinding::_role() const {
    return std::string(_attempt.role() == SessionRole::host ? kLinkRoleHost : kLinkRoleClient);
}

std::string SessionBinding::_peerRole() const {
    return std::string(_attempt.role() == SessionRole::host ? kLinkRoleClient : kLinkRoleHost);
}

void SessionBinding::onControlOpen() {
    // The peer's binding may have come first; this side's goes out all the same.
    if (_key.empty() || _state == State::failed || _sent) return;
    // Set before the send, so a repeated opening neither sends a second proof nor restarts the
    // timer.
    _sent = true;
    if (!_readFingerprints()) {
        // A link without fingerprints cannot be bound: it is not the DTLS link it claims to be.
        _fail(session_text::kLinkBindingMismatch, kEndReasonLinkBindingMismatch);
        return;
    }
    _sendOwn();
    // If the peer's proof came first, the state is verified by now and there is nothing to wait
    // for.
    if (_state == State::pending) _timer.start(_attempt.services().timing.bindingTimeout);
}

void SessionBinding::_sendOwn() {
    const std::string proof = linkBindingProof(_key, toUtf8(_attempt.sessionId()), _role(),
                                               _localFingerprints, _remoteFingerprints);
    _attempt.channels().sendControlDetached(encodeLinkBinding(_role(), proof));
}

void SessionBinding::onPeerBinding(const LinkBinding& binding) {
    // Without a secret there is nothing to check it with; a second binding changes nothing.
    if (_state != State::pending || _attempt.retired()) return;
    // The role must be the opposite one, so a side's own binding sent back to it fails: a host
    // accepts kLinkRoleClient alone. The proof is checked after the fingerprints are known to be
    // there.
    const bool valid = binding.role == _peerRole() && _readFingerprints() &&
                       verifyLinkBinding(_key, toUtf8(_attempt.sessionId()), _peerRole(),
                                         _localFingerprints, _remoteFingerprints, binding.proof);
    if (!valid) {
        qCWarning(lcSession, "Pellora: the peer's link binding does not match this link");
        _fail(session_text::kLinkBindingMismatch, kEndReasonLinkBindingMismatch);
        return;
    }
    qCInfo(lcSession, "Pellora: the peer's link binding verified");
    _setState(State::verified);
}

void SessionBinding::_onTimeout() {
    if (_state != State::pending || _attempt.retired()) return;
    const AppSettings& settings = _attempt.services().settings;
    // The two settings point in opposite directions, hence the negation for the host: requiring
    // verified connections gives false, while a client that allows unverified hosts gives true.
    const bool allowed = _attempt.role() == SessionRole::host
                             ? !settings.requireVerifiedConnections()
                             : settings.allowUnverifiedHosts();
    if (allowed) {
        qCWarning(lcSession, "Pellora: the peer sent no link binding; going on unverified");
        _setState(State::unverified);
        return;
    }
    qCWarning(lcSession, "Pellora: the peer sent no link binding in time");
    _fail(session_text::kLinkBindingMissing);
}

void SessionBinding::_fail(const QString& error, std::string_view reason) {
    // The state changes first: that stops the timer, and a proof that still arrives finds the
    // state no longer pending. The error is set before end(), which is told to keep it.
    _setState(State::failed);
    _attempt.owner().setError(error);
    _attempt.owner().clearAutoReconnect();
    startDetached(_attempt.end({.notifyPeer = true, .keepError = true, .reason = reason}),
                  QStringLiteral("ending an unverified session"));
}

}  // namespace pellora

#pragma once
// SessionHandshake: how an attempt becomes a session. For the client: the request, the
// password challenge with its prompt, the host's acceptance or refusal and the offer. For the
// host: the approval or the unattended challenge and proof check (with the failed-attempt
// lockout), the screen capture set up before acceptance, and the answer. It takes the
// attempt's signaling messages (dispatch) and ignores those that arrive in the wrong phase.
//
// Thread: the Qt main thread. Owned by its SessionAttempt; every coroutine here stops after a
// wait once the attempt was retired (SessionAttempt::Guard).

#include <QCoroTask>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>

#include "protocol/signaling_envelope.h"

namespace pellora {

class SessionAttempt;
class SessionPasswordPrompt;

class SessionHandshake {
  public:
    explicit SessionHandshake(SessionAttempt& attempt);
    ~SessionHandshake();

    // ---- Client ----------------------------------------------------------------------------
    // Sends "connect_request" (the attempt is in `requesting`); `password` is the unattended
    // password to try first, `resumeTicket` the lost session's ticket (see onConnectRequest).
    void sendRequest(std::optional<QString> password,
                     std::optional<QString> resumeTicket = std::nullopt);
    // The password prompt's answer (nullopt or empty cancels). With `remember`, a non-empty
    // password is stored for the desk once the host accepts.
    void submitPassword(std::optional<QString> password, bool remember);
    bool awaitingPassword() const { return _awaitingPassword; }
    // After a wrong password: how many more the host takes (-1: it did not say).
    int passwordAttemptsLeft() const { return _passwordAttemptsLeft; }
    void setPasswordAttemptsLeft(int left) { _passwordAttemptsLeft = left; }

    // ---- Host ------------------------------------------------------------------------------
    // A "connect_request" this attempt was created for: challenged when unattended access is
    // on (refused while the peer is locked out), else waits for the local user. When it
    // replaces this peer's session whose link was lost, `lostSessionTicket` is the ticket that
    // session gave the client: a request carrying the same ticket starts at once.
    QCoro::Task<> onConnectRequest(SignalingEnvelope envelope,
                                   std::optional<QString> lostSessionTicket = std::nullopt);
    // The approval dialog's buttons (the request was checked to be this attempt's).
    QCoro::Task<> accept();
    QCoro::Task<> reject();

    // ---- Both ------------------------------------------------------------------------------
    // One signaling message of this attempt's session (connect requests excepted).
    QCoro::Task<> dispatch(SignalingEnvelope envelope);
    // Closes an open password prompt (its waiting step then stops).
    void closePrompt();
    // The attempt was retired: a host's challenge still unanswered counts as a failure.
    void onRetired();

  private:
    // Client
    void _updateApprovalWait();
    QCoro::Task<> _handleAuthChallenge(SignalingEnvelope envelope);
    QCoro::Task<> _handleSessionAccepted(SignalingEnvelope envelope);
    QCoro::Task<> _handleSessionRejected(SignalingEnvelope envelope);
    QCoro::Task<> _handleSessionError(SignalingEnvelope envelope);
    QCoro::Task<> _handlePeerOffline();
    QCoro::Task<> _createOffer();
    QCoro::Task<> _handleAnswer(SignalingEnvelope envelope);
    // Host
    QCoro::Task<> _sendAuthChallenge();
    QCoro::Task<> _handleAuthResponse(SignalingEnvelope envelope);
    QCoro::Task<> _startHostSession();
    QCoro::Task<> _handleOffer(SignalingEnvelope envelope);
    // Both
    QCoro::Task<> _handleSessionEnd(SignalingEnvelope envelope);
    // Ends the session with `error` as lastError, notifying the peer.
    QCoro::Task<> _fail(QString error);

    SessionAttempt& _attempt;

    // Client: the open prompt (lives in the challenge handler's frame) and its state.
    SessionPasswordPrompt* _passwordPrompt = nullptr;
    bool _awaitingPassword = false;
    // Client: the password of this attempt, whether it came with the request (a saved one),
    // and the password to store for the desk once the host accepts.
    std::optional<QString> _password;
    bool _hasPassword = false;
    std::optional<QString> _passwordToRemember;
    int _passwordAttemptsLeft = -1;
    // Client: the sign-in version of the proof sent (0: none), remembered for a saved desk
    // once the host accepts.
    int _signInVersion = 0;
    // Client: when the request went out, and the ticker of the waiting-for-approval status.
    std::chrono::steady_clock::time_point _requestSentAt;
    QTimer* _approvalWaitTimer = nullptr;
    // Host: nonce of the outstanding challenge.
    std::optional<QString> _authNonce;
};

}  // namespace pellora

#pragma once
// Every text the session manager shows (statusText, lastError) or sends in a rejection, in
// one place. The texts are part of the product: change them only together with the screens.

#include <QString>

namespace pellora::session_text {

// ---- Status (statusText) ----
// "Connecting to " + formatted desk ID + "..."
inline QString connectingTo(const QString& formattedId) {
    return QStringLiteral("Connecting to ") + formattedId + QStringLiteral("...");
}
inline const QString kEnterPassword = QStringLiteral("Enter unattended access password");
inline const QString kVerifyingPassword = QStringLiteral("Verifying unattended access password...");
inline const QString kWrongPasswordRetry = QStringLiteral("Wrong password. Please try again.");
// While the host's user decides: "Asking " + name + " to accept... (57 s left)".
inline QString waitingForApproval(const QString& peerName, int secondsLeft) {
    return QStringLiteral("Asking ") + peerName +
           QStringLiteral(" to accept the connection... (%1 s left)").arg(secondsLeft);
}
inline const QString kEstablishing = QStringLiteral("Establishing encrypted P2P stream...");
// "Verifying " + peer name (or "client") + "..."
inline QString verifyingPeer(const QString& peerName) {
    return QStringLiteral("Verifying ") +
           (peerName.isEmpty() ? QStringLiteral("client") : peerName) + QStringLiteral("...");
}
inline const QString kPreparingCapture = QStringLiteral("Preparing screen capture...");
inline const QString kRemotePeerDisconnected = QStringLiteral("Remote peer disconnected");
inline const QString kConnected = QStringLiteral("Connected (DTLS-SRTP Encrypted)");
inline const QString kInterrupted = QStringLiteral("Connection interrupted, reconnecting...");
inline const QString kWaitingForNetwork =
    QStringLiteral("Waiting for network to restore session...");
inline const QString kRestoringSession = QStringLiteral("Restoring remote desktop session...");
// "Reconnecting (attempt n of max)..."
inline QString reconnectingAttempt(int attempt, int maxAttempts) {
    return QStringLiteral("Reconnecting (attempt %1 of %2)...").arg(attempt).arg(maxAttempts);
}

// ---- Errors (lastError) ----
inline const QString kOpenElsewhere = QStringLiteral(
    "Pellora is open in another window or tab. Close it or press \"Use here\" first.");
inline const QString kOwnId = QStringLiteral("Cannot connect a device to its own Pellora ID.");
inline const QString kSignalingNotReady =
    QStringLiteral("Signaling server is not connected yet. Wait for \"Ready\" and try again.");
inline const QString kNoResponse = QStringLiteral("No response from remote desk (timed out).");
inline const QString kWebRtcTimedOut = QStringLiteral("WebRTC connection timed out.");
inline const QString kClientDidNotAuthenticate =
    QStringLiteral("Client did not finish authentication.");
inline const QString kClientDidNotConnect =
    QStringLiteral("Client did not finish connecting (timed out).");
inline const QString kRequestExpired = QStringLiteral("Connection request expired.");
inline const QString kClientLinkLost = QStringLiteral("Connection to the client was lost.");
inline const QString kLinkNotRestored =
    QStringLiteral("Connection lost and could not be restored.");
inline const QString kHostSilentAfterProof =
    QStringLiteral("Host did not respond after password verification.");
inline const QString kUnsupportedAuth =
    QStringLiteral("Remote desk requested unsupported authentication parameters.");
// A version-1 challenge while legacy sign-in is off, and one below what the desk was accepted
// with before.
inline const QString kLegacySignInRefused = QStringLiteral(
    "Remote desk asked for the old password sign-in, which anyone on the network path can "
    "crack offline. Turn on \"Allow Legacy Sign-in\" in Settings to connect anyway.");
inline const QString kSignInDowngrade = QStringLiteral(
    "Remote desk asked for a weaker password sign-in than it used before. The connection may "
    "have been intercepted; it was refused.");
inline const QString kInvalidPassword = QStringLiteral("Invalid unattended password");
inline const QString kSessionRejected = QStringLiteral("Session rejected");
// The server refused the request: no desk can have this ID, or another reason (its code).
inline QString noSuchDesk(const QString& formattedId) {
    return QStringLiteral("There is no desk with the ID ") + formattedId +
           QStringLiteral(". Check the number and try again.");
}
inline QString serverRefused(const QString& code) {
    return QStringLiteral("The signaling server refused the request (") + code +
           QStringLiteral(").");
}
inline const QString kTargetOffline = QStringLiteral("Target desk is offline");
inline const QString kRemoteWentOffline = QStringLiteral("Remote desk went offline");
inline const QString kRemoteEnded = QStringLiteral("Remote desk ended the session");
// The host cannot capture its screen. On this platform the capture is refused only in a
// session without X access (a bare Wayland session).
inline const QString kScreenPermissionMissing = QStringLiteral(
    "Screen capture permission is not granted on the remote desktop. Sign in to an X11 "
    "session (or allow X access), then restart Pellora.");
// "Host screen capture failed (check Screen Recording permission): " + error
inline QString hostCaptureFailed(const QString& error) {
    return QStringLiteral("Host screen capture failed (check Screen Recording permission): ") +
           error;
}

// "Failed to create WebRTC offer: " + error, and the answer's counterparts.
inline QString offerFailed(const QString& error) {
    return QStringLiteral("Failed to create WebRTC offer: ") + error;
}
inline QString answerFailed(const QString& error) {
    return QStringLiteral("Failed to answer WebRTC offer: ") + error;
}
inline QString applyAnswerFailed(const QString& error) {
    return QStringLiteral("Failed to apply remote answer: ") + error;
}
// The peer's binding of the session to the encrypted link was wrong, or did not come: another
// machine may sit between the two desks (see SessionBinding).
inline const QString kLinkBindingMismatch = QStringLiteral(
    "The connection may have been intercepted: the other desk's check of this encrypted link "
    "did not match. The session was ended.");
inline const QString kLinkBindingMissing = QStringLiteral(
    "The connection may have been intercepted: the other desk did not confirm this encrypted "
    "link in time. The session was ended.");
inline const QString kP2pFailed =
    QStringLiteral("WebRTC P2P connection failed (network/firewall blocked).");
// What a file transfer waiting for the control channel reports when it stays full.
inline const QString kNotDraining = QStringLiteral("Data channel is not draining");

// ---- Sent in "session_rejected" ----
// "Invalid unattended password. " + lockout text, when the wrong proof locked the peer.
inline QString invalidPasswordLocked(const QString& lockoutText) {
    return kInvalidPassword + QStringLiteral(". ") + lockoutText;
}

}  // namespace pellora::session_text

#pragma once
// SessionBinding: ties one session attempt to the encrypted link it runs on (see
// protocol/link_binding.h for why and how).
//
// When the sign-in gave both sides a secret (the unattended key; setKey), each side sends its
// binding as soon as the control channel opens and checks the peer's. A binding that does not
// match this link, or none within SessionTiming::bindingTimeout, ends the session with an
// error that says the connection may have been intercepted; a peer that sends none is let
// through only when this desk's settings allow it ("Require verified connections" off on a
// host, "Allow unverified hosts" on a client). Until the peer's binding verified, a host
// applies nothing the client sends but the binding itself (settled()).
//
// A session a person approved has no shared secret: nothing is sent or checked, and both
// sides show a short code derived from both fingerprints (shortCode()) for the two people to
// compare. A host whose client came back with a resume ticket has no secret either (the
// ticket crossed the signaling server): such a session counts as the approved one it resumes.
//
// States and their one place of change (_setState):
//   unkeyed    no shared secret; nothing to send or check
//   pending    a secret; waiting for the control channel, then for the peer's binding
//   verified   the peer's binding matched this link
//   unverified the peer sent none in time and the settings let the session go on
//   failed     a wrong or missing binding; the session is being ended
//
// Thread: the Qt main thread. Owned by its SessionAttempt, which outlives it.

#include <QObject>
#include <QString>
#include <QTimer>
#include <string>
#include <string_view>

namespace pellora {

class SessionAttempt;
struct LinkBinding;

class SessionBinding : public QObject {
    Q_OBJECT
  public:
    enum class State { unkeyed, pending, verified, unverified, failed };

    explicit SessionBinding(SessionAttempt& attempt);

    // The secret both sides hold after the sign-in. Called before the control channel opens.
    void setKey(QString key);
    State state() const { return _state; }
    // The peer's messages may be applied: no secret, verified, or let through unverified.
    bool settled() const;

    // The peer connection set a description: once both are set, the fingerprints are read and
    // the short code is known.
    void onDescriptionsApplied();
    // Six digits once both descriptions are set, else "".
    const QString& shortCode() const { return _shortCode; }

    // The control channel opened: sends this side's binding and starts the wait for the peer's.
    void onControlOpen();
    // The peer's binding arrived on the control channel.
    void onPeerBinding(const LinkBinding& binding);

  Q_SIGNALS:
    // settled() became true.
    void settledChanged();

  private:
    // Sends this side's binding on the control channel.
    void _sendOwn();
    void _setState(State state);
    void _onTimeout();
    // Ends the session with `error`; `reason` (if any) tells the peer why.
    void _fail(const QString& error, std::string_view reason = {});
    bool _readFingerprints();
    std::string _role() const;
    std::string _peerRole() const;

    SessionAttempt& _attempt;
    State _state = State::unkeyed;
    std::string _key;
    bool _sent = false;
    std::string _localFingerprints;
    std::string _remoteFingerprints;
    QString _shortCode;
    QTimer _timer;
};

}  // namespace pellora

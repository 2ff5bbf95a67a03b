#pragma once
// RootController decides which screen fills the window: the session screen while this desk
// is a client in any phase but idle (from the moment a connection is requested), else the
// dashboard. A host session never replaces the dashboard. It also carries what the session
// screen's connecting overlay shows until the session is connected: the progress text with
// "Cancel", and the password prompt while the host asks for its unattended password.
//
// Thread and lifetime: the Qt main thread only; the session manager must outlive it.

#include <QObject>
#include <QString>

namespace pellora {

class WebRtcSessionManager;

class RootController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showSession READ showSession NOTIFY changed)
    Q_PROPERTY(QString connectingText READ connectingText NOTIFY changed)
    Q_PROPERTY(bool awaitingPassword READ awaitingPassword NOTIFY changed)
    Q_PROPERTY(QString passwordTitle READ passwordTitle NOTIFY changed)

  public:
    explicit RootController(WebRtcSessionManager& sessionManager, QObject* parent = nullptr);

    bool showSession() const;
    // The session's status text, or "Connecting..." when there is none.
    QString connectingText() const;
    bool awaitingPassword() const;
    // "Password for " + the peer's name, or "Remote Desk" when there is none.
    QString passwordTitle() const;

    // "Cancel" of the progress view: ends the attempt.
    Q_INVOKABLE void cancel();
    // "Connect" of the password view: nothing for an empty password.
    Q_INVOKABLE void submitPassword(const QString& password, bool remember);
    // "Cancel" of the password view: the session manager ends the attempt and tells the host.
    Q_INVOKABLE void cancelPassword();
    // A new SessionScreenController for the session screen `parent` (which owns it, so it
    // goes with the screen), showing the transfers of `fileOfferPrompt`'s service.
    Q_INVOKABLE QObject* createSessionScreen(QObject* fileOfferPrompt, QObject* parent);

  Q_SIGNALS:
    void changed();

  private:
    WebRtcSessionManager& _session;
};

}  // namespace pellora

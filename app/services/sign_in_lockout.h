#pragma once
// SignInLockout: the host's failed-attempt lockout as this desk keeps it. It takes the stored
// state back at start (so restarting the program neither lifts a lock nor forgets failures),
// stores every change with the settings, and announces changed() when the failures or the
// lock shown to the desk's user change, including when they run out.
//
// Thread: the Qt main thread. The settings must outlive it.

#include <QObject>
#include <QTimer>

#include "protocol/auth_lockout.h"
#include "protocol/auth_lockout_state.h"

namespace pellora {

class AppSettings;

class SignInLockout : public QObject {
    Q_OBJECT

  public:
    // `now` as for AuthLockout (the steady clock when empty).
    explicit SignInLockout(AppSettings& settings, AuthLockout::Clock now = {},
                           QObject* parent = nullptr);

    AuthLockout& rules() { return _lockout; }
    const AuthLockout& rules() const { return _lockout; }

  Q_SIGNALS:
    // Queued after a change: the lockout also changes while a session is torn down.
    void changed();

  private:
    void _store();
    void _watchExpiry();
    LockoutClocks _clocks() const;

    AppSettings& _settings;
    AuthLockout::Clock _now;
    AuthLockout _lockout;
    // Runs while failures or a lock are shown, so that they disappear when they run out.
    QTimer _expiryTimer;
};

}  // namespace pellora

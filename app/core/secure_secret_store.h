#pragma once
// SecureSecretStore keeps the values that grant access (device secret, derived unattended
// key, TURN password, remembered desk passwords) in the keychain. The first keychain call
// that fails, whatever the error, switches the store for the rest of the run to a fallback:
// plain entries of the preferences store under "pel_secret_fallback_" + key. That switch is
// logged once ("Pellora: secure storage unavailable, using fallback: " + error); callers
// see it only in the result of write(). A new run tries the keychain again.
//
// Runs on the event loop. The preferences store must outlive this object, and the object
// must outlive every call it has started. Calls are not serialized against each other.

#include <QCoroTask>
#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

#include "core/secret_backend.h"

namespace pellora {

class SecureSecretStore {
  public:
    SecureSecretStore(QSettings& prefs, std::unique_ptr<SecretBackend> backend);

    // The keychain's value for `key`; when the keychain has no such item or fails, the
    // fallback entry's value; nullopt when neither holds one. A value left in the fallback
    // by an earlier run is therefore still found while the keychain has no item of that name.
    QCoro::Task<std::optional<QString>> read(QString key);

    // Stores `value` in the keychain and removes any fallback entry of `key`; once the
    // keychain failed, stores it in the fallback entry instead. True when the value is
    // stored somewhere, false when the preferences store could not take the fallback.
    QCoro::Task<bool> write(QString key, QString value);

    // Deletes `key` from the keychain (while it works) and its fallback entry. Reports
    // nothing.
    QCoro::Task<> remove(QString key);

    // True once a keychain call failed in this run.
    bool isBroken() const { return _broken; }

    // "pel_secret_fallback_" + key.
    static QString fallbackKey(const QString& key);

  private:
    void _markBroken(const QString& error);

    QSettings& _prefs;
    std::unique_ptr<SecretBackend> _backend;
    bool _broken = false;
};

}  // namespace pellora

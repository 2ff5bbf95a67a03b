#include "core/secure_secret_store.h"

#include "core/preferences.h"
#include "core/settings_log.h"

namespace pellora {

SecureSecretStore::SecureSecretStore(QSettings& prefs, std::unique_ptr<SecretBackend> backend)
    : _prefs(prefs), _backend(std::move(backend)) {}

QString SecureSecretStore::fallbackKey(const QString& key) {
    return QStringLiteral("pel_secret_fallback_") + key;
}

QCoro::Task<std::optional<QString>> SecureSecretStore::read(QString key) {
    if (!_broken) {
        const SecretBackendResult result = co_await _backend->read(key);
        if (!result.ok) {
            _markBroken(result.error);
        } else if (result.value) {
            co_return result.value;
        }
    }
    const QString fallback = fallbackKey(key);
    if (!_prefs.contains(fallback)) co_return std::nullopt;
    co_return readPreferenceString(_prefs, fallback);
}

QCoro::Task<bool> SecureSecretStore::write(QString key, QString value) {
    const QString fallback = fallbackKey(key);
    if (!_broken) {
        const SecretBackendResult result = co_await _backend->write(key, value);
        if (!result.ok) {
            _markBroken(result.error);
        } else if (!_prefs.contains(fallback) || tryRemovePreference(_prefs, fallback)) {
            co_return true;
        } else {
            // A stale fallback copy that cannot be removed would be read back if the keychain
            // item ever went missing; keep the fallback authoritative for this run instead.
            _markBroken(QStringLiteral("could not remove the fallback entry from ") +
                        _prefs.fileName());
        }
    }
    co_return tryWritePreference(_prefs, fallback, value);
}

QCoro::Task<> SecureSecretStore::remove(QString key) {
    if (!_broken) {
        const SecretBackendResult result = co_await _backend->remove(key);
        if (!result.ok) _markBroken(result.error);
    }
    const QString fallback = fallbackKey(key);
    if (_prefs.contains(fallback)) tryRemovePreference(_prefs, fallback);
}

void SecureSecretStore::_markBroken(const QString& error) {
    if (_broken) return;
    qCWarning(lcSettings, "Pellora: secure storage unavailable, using fallback: %s",
              qUtf8Printable(error));
    _broken = true;
}

}  // namespace pellora

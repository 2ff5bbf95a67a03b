// AppSettings: the unattended password, its key derivation and the proof check.

#include <QCoroSignal>
#include <QException>
#include <QFutureWatcher>
#include <QSettings>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <string>

#include "core/app_settings.h"
#include "core/delete_later.h"
#include "core/preferences.h"
#include "core/secure_secret_store.h"
#include "core/settings_error.h"
#include "core/settings_keys.h"
#include "core/settings_log.h"
#include "core/utf8.h"
#include "protocol/random_hex.h"
#include "protocol/unattended_crypto.h"

namespace pellora {

namespace {

std::string describe(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace

QCoro::Task<> AppSettings::setUnattendedPassword(QString password, bool enabled) {
    _ensureLoaded();
    if (!password.isEmpty()) {
        const QString salt = fromUtf8(pellora::generateRandomHex(16));
        const QString key =
            co_await deriveUnattendedKeyV2Async(salt, password, kUnattendedIterations);
        if (!co_await _secrets->write(keys::kUnattendedKey, key)) {
            throw SettingsError(kUnattendedStoreFailed);
        }
        _unattendedSalt = salt;
        _unattendedKey = key;
        _unattendedKdfVersion = 2;
        _unattendedIterations = kUnattendedIterations;
        writePreference(*_prefs, keys::kUnattendedSalt, salt);
        writePreference(*_prefs, keys::kUnattendedKdf, QLatin1String(kUnattendedKdfName));
        writePreference(*_prefs, keys::kUnattendedIterations, kUnattendedIterations);
        removePreference(*_prefs, keys::kUnattendedKey);
    }
    _unattendedEnabled = enabled && hasUnattendedPassword();
    writePreference(*_prefs, keys::kUnattendedEnabled, _unattendedEnabled);
    Q_EMIT changed();
}

QCoro::Task<> AppSettings::toggleUnattended(bool enabled) {
    _ensureLoaded();
    _unattendedEnabled = enabled && hasUnattendedPassword();
    writePreference(*_prefs, keys::kUnattendedEnabled, _unattendedEnabled);
    Q_EMIT changed();
    co_return;
}

QString AppSettings::authLockoutState() const {
    _ensureLoaded();
    return readPreferenceString(*_prefs, keys::kAuthLockoutState);
}

void AppSettings::storeAuthLockoutState(const QString& state) {
    _ensureLoaded();
    if (!tryWritePreference(*_prefs, keys::kAuthLockoutState, state)) {
        qCWarning(lcSettings, "Pellora: settings write failed: the sign-in lockout state");
    }
}

nlohmann::ordered_json AppSettings::authChallengeParams() const {
    if (_unattendedKdfVersion < 2) return nlohmann::ordered_json::object();
    return nlohmann::ordered_json{
        {"v", 2}, {"kdf", kUnattendedKdfName}, {"iter", _unattendedIterations}};
}

bool AppSettings::verifyAuthProof(const QString& clientDeviceId, const QString& hostDeviceId,
                                  const QString& nonce, const QString& proof,
                                  const QString& sessionId) const {
    if (!_unattendedEnabled || !hasUnattendedPassword()) return false;
    const QString expected =
        _unattendedKdfVersion < 2
            ? computeAuthProof(_unattendedKey, nonce)
            : computeAuthProofV2(clientDeviceId, hostDeviceId, _unattendedKey, nonce, sessionId);
    return constantTimeEquals(toUtf8(expected), toUtf8(proof));
}

// ---- Key derivation and proofs ------------------------------------------------------------

QString AppSettings::deriveUnattendedKey(const QString& salt, const QString& password) {
    return fromUtf8(pellora::deriveUnattendedKey(toUtf8(salt), toUtf8(password)));
}

QString AppSettings::deriveUnattendedKeyV2(const QString& salt, const QString& password,
                                           int iterations) {
    return fromUtf8(pellora::deriveUnattendedKeyV2(toUtf8(salt), toUtf8(password), iterations));
}

QString AppSettings::_deriveV2Entry(const QStringList& arguments) {
    return deriveUnattendedKeyV2(arguments.value(0), arguments.value(1),
                                 arguments.value(2).toInt());
}

QCoro::Task<QString> AppSettings::deriveUnattendedKeyV2Async(QString salt, QString password,
                                                             int iterations) {
    try {
        QFuture<QString> future = QtConcurrent::run(
            &AppSettings::_deriveV2Entry, QStringList{salt, password, QString::number(iterations)});
        // The watcher is the context of the resuming slot: released with deleteLater().
        DeleteLaterPtr<QFutureWatcher<QString>> watcher(new QFutureWatcher<QString>());
        auto finished = qCoro(watcher.get(), &QFutureWatcherBase::finished);
        watcher->setFuture(future);
        co_await std::move(finished);
        future.waitForFinished();  // returns at once; rethrows what the worker threw
        // A run whose pool was cleared before it started ends cancelled, without a result.
        if (!future.isCanceled() && future.resultCount() > 0) co_return future.result();
        qCWarning(lcSettings, "Pellora: key derivation worker failed: cancelled");
    } catch (const QUnhandledException& error) {
        qCWarning(lcSettings, "Pellora: key derivation worker failed: %s",
                  describe(error.exception()).c_str());
    } catch (const std::exception& error) {
        qCWarning(lcSettings, "Pellora: key derivation worker failed: %s", error.what());
    }
    // The calling thread does the work instead, and reports any error of its own.
    co_return deriveUnattendedKeyV2(salt, password, iterations);
}

QByteArray AppSettings::pbkdf2Sha256(const QByteArray& password, const QByteArray& salt,
                                     int iterations) {
    const std::vector<std::uint8_t> key =
        pellora::pbkdf2Sha256(std::string_view(password.constData(), password.size()),
                              std::string_view(salt.constData(), salt.size()), iterations);
    return QByteArray(reinterpret_cast<const char*>(key.data()),
                      static_cast<qsizetype>(key.size()));
}

QString AppSettings::computeAuthProof(const QString& key, const QString& nonce) {
    return fromUtf8(pellora::computeAuthProof(toUtf8(key), toUtf8(nonce)));
}

QString AppSettings::computeAuthProofV2(const QString& clientDeviceId, const QString& hostDeviceId,
                                        const QString& key, const QString& nonce,
                                        const QString& sessionId) {
    return fromUtf8(pellora::computeAuthProofV2(toUtf8(clientDeviceId), toUtf8(hostDeviceId),
                                                toUtf8(key), toUtf8(nonce), toUtf8(sessionId)));
}

}  // namespace pellora

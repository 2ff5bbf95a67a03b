// AppSettings: the saved desks (address book) and their remembered passwords.
//
// The descriptive part of each desk lives in the preferences store ("pel_saved_desks", a
// JSON array); the remembered passwords live apart in the secret store
// ("pel_saved_passwords", a JSON object from normalized device ID to password).

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <algorithm>

#include "core/app_settings.h"
#include "core/preferences.h"
#include "core/secure_secret_store.h"
#include "core/settings_error.h"
#include "core/settings_keys.h"
#include "core/settings_log.h"
#include "core/utf8.h"
#include "protocol/device_id.h"

namespace pellora {

namespace {

// Keeps the address book in memory as one ordered list and splits it over two stores whenever it
// is saved. Loading parses the list, lays the remembered passwords over it by device ID and, if
// the list still carried passwords, saves at once to move them out. The editing methods build a
// changed desk and pass it to upsertSavedDesk(), which saves and then notifies; removal does the
// same by itself. IDs are normalized before comparison, so spacing does not matter. Presence
// updates touch only memory. The editing coroutines require a completed load.
QString normalize(const QString& id) {
    return fromUtf8(normalizeDeviceId(toUtf8(id)));
}

// hadPasswords tells the loader that the stored text still needs rewriting, even when the keychain
// already supplies those passwords.
struct StoredDesks {
    QList<SavedDesk> desks;
    bool hadPasswords = false;  // some entry still carried the older "savedPassword"
};

// The stored list, or an empty one when any part of it is unreadable: a damaged list must
// never stop start-up, and it is replaced at the next change.
StoredDesks parseStoredDesks(const QString& raw) {
    StoredDesks result;
    if (raw.isEmpty()) return result;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(raw.toUtf8(), &parseError);
    QString problem;
    if (parseError.error != QJsonParseError::NoError) {
        problem = parseError.errorString();
    } else if (!document.isArray()) {
        problem = QStringLiteral("not a JSON array");
    } else {
        const QJsonArray array = document.array();
        for (const QJsonValue& value : array) {
            std::optional<SavedDesk> desk;
            if (value.isObject()) desk = SavedDesk::fromJson(value.toObject());
            if (!desk) {
                // Each earlier entry was appended, so the list size is the zero-based index of the
                // bad one: a good entry followed by a bad one reports entry 1.
                problem = QStringLiteral("entry %1 is malformed").arg(result.desks.size());
                break;
            }
            // Must be read before the next line moves the desk away.
            if (desk->savedPassword) result.hadPasswords = true;
            result.desks.append(*std::move(desk));
        }
    }
    if (!problem.isEmpty()) {
        // The message names the fault, never the content: entries may hold passwords.
        qCWarning(lcSettings, "Pellora: saved desks could not be read: %s",
                  qUtf8Printable(problem));
        // Entries parsed before the fault are dropped too, and hadPasswords comes back false, so
        // loading does not rewrite the damaged text.
        return {};
    }
    return result;
}

// Remembered passwords by normalized device ID; entries whose value is not non-empty text
// are skipped, and damaged text yields none.
QHash<QString, QString> parseStoredPasswords(const QString& raw) {
    QHash<QString, QString> passwords;
    if (raw.isEmpty()) return passwords;
    // Malformed text gives a null document, which is not an object, so the check below also covers
    // syntax errors.
    const QJsonDocument document = QJsonDocument::fromJson(raw.toUtf8());
    if (!document.isObject()) {
        qCWarning(lcSettings, "Pellora: saved passwords could not be read: not a JSON object");
        return passwords;
    }
    // Held in a variable so that begin() and end() refer to the same object.
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString() && !it.value().toString().isEmpty()) {
            passwords.insert(it.key(), it.value().toString());
        }
    }
    return passwords;
}

}  // namespace

// The keychain copy wins over a password found in the list; a desk the keychain does not know
// keeps the list's copy until the save below.
QCoro::Task<> AppSettings::_loadSavedDesks() {
    StoredDesks stored = parseStoredDesks(readPreferenceString(*_prefs, keys::kSavedDesks));
    const std::optional<QString> rawPasswords = co_await _secrets->read(keys::kSavedPasswords);
    const QHash<QString, QString> passwords =
        parseStoredPasswords(rawPasswords.value_or(QString()));
    for (SavedDesk& desk : stored.desks) {
        const auto it = passwords.constFind(desk.deviceId);
        if (it != passwords.constEnd()) desk.savedPassword = *it;
    }
    // Has to precede the save, which reads _savedDesks. Only the desks are moved out, so
    // hadPasswords is still valid afterwards.
    _savedDesks = std::move(stored.desks);
    if (stored.hadPasswords) {
        // Move the passwords out of the preferences copy at once.
        try {
            // A SettingsError here is logged and swallowed so that start-up goes on with the desks
            // already in memory.
            co_await _persistSavedDesks();
        } catch (const SettingsError& error) {
            qCWarning(lcSettings, "Pellora: settings write failed: %s", error.what());
        }
    }
}

// Rewrites both stores in full from _savedDesks. If writing the list throws, the secret store is
// not touched.
QCoro::Task<> AppSettings::_persistSavedDesks() {
    QJsonArray array;
    QJsonObject passwords;
    // The const view keeps the loop from detaching the shared list.
    for (const SavedDesk& desk : std::as_const(_savedDesks)) {
        array.append(desk.toJson());
        // A later desk with the same normalized ID wins.
        if (desk.savedPassword && !desk.savedPassword->isEmpty()) {
            passwords.insert(normalize(desk.deviceId), *desk.savedPassword);
        }
    }
    writePreference(*_prefs, keys::kSavedDesks,
                    QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
    // With no password left the item is deleted rather than stored as an empty object.
    if (passwords.isEmpty()) {
        co_await _secrets->remove(keys::kSavedPasswords);
    } else {
        co_await _secrets->write(
            keys::kSavedPasswords,
            QString::fromUtf8(QJsonDocument(passwords).toJson(QJsonDocument::Compact)));
    }
}

// Returns a copy, so editing the result changes nothing until it is passed to upsertSavedDesk().
std::optional<SavedDesk> AppSettings::findSavedDesk(const QString& deviceId) const {
    const QString id = normalize(deviceId);
    for (const SavedDesk& desk : _savedDesks) {
        if (normalize(desk.deviceId) == id) return desk;
    }
    return std::nullopt;
}

// A known desk is replaced where it stands and a new one goes to the front. If saving throws,
// changed() is not emitted and the caller gets the error.
QCoro::Task<> AppSettings::upsertSavedDesk(SavedDesk desk) {
    _ensureLoaded();
    desk.deviceId = normalize(desk.deviceId);
    const auto existing =
        std::find_if(_savedDesks.begin(), _savedDesks.end(),
                     [&](const SavedDesk& d) { return normalize(d.deviceId) == desk.deviceId; });
    if (existing != _savedDesks.end()) {
        *existing = std::move(desk);
    } else {
        _savedDesks.prepend(std::move(desk));
    }
    co_await _persistSavedDesks();
    Q_EMIT changed();
}

// Saves and notifies even when no desk matches. Parameters are taken by value because a coroutine
// may outlive its caller's arguments.
QCoro::Task<> AppSettings::removeSavedDesk(QString deviceId) {
    _ensureLoaded();
    const QString id = normalize(deviceId);
    _savedDesks.removeIf([&](const SavedDesk& desk) { return normalize(desk.deviceId) == id; });
    co_await _persistSavedDesks();
    Q_EMIT changed();
}

// The given name is used only for a new desk; without one, "333333333" gets the alias "333 333
// 333". A known desk keeps its alias and place.
QCoro::Task<> AppSettings::rememberDeskPassword(QString deviceId, QString password,
                                                std::optional<QString> name) {
    _ensureLoaded();
    const QString id = normalize(deviceId);
    SavedDesk desk;
    if (std::optional<SavedDesk> found = findSavedDesk(id)) {
        desk = *std::move(found);
    } else {
        desk.deviceId = id;
        desk.alias = name ? *name : fromUtf8(formatDeviceId(toUtf8(id)));
    }
    SavedDesk::Changes changes;
    changes.savedPassword = password;
    changes.lastConnected = QDateTime::currentDateTime();
    changes.isOnline = true;
    changes.unattendedEnabled = true;
    co_await upsertSavedDesk(desk.copyWith(changes));
}

QCoro::Task<> AppSettings::clearSavedPassword(QString deviceId) {
    _ensureLoaded();
    const std::optional<SavedDesk> desk = findSavedDesk(deviceId);
    // Nothing to clear means no write and no notification.
    if (!desk || !desk->savedPassword) co_return;
    SavedDesk::Changes changes;
    changes.clearPassword = true;
    co_await upsertSavedDesk(desk->copyWith(changes));
}

QCoro::Task<> AppSettings::noteDeskSignInVersion(QString deviceId, int version) {
    _ensureLoaded();
    const std::optional<SavedDesk> desk = findSavedDesk(deviceId);
    // The stored version can only rise: with 2 recorded, a later 1 returns here.
    if (!desk || desk->signInVersion >= version) co_return;
    SavedDesk::Changes changes;
    changes.signInVersion = version;
    co_await upsertSavedDesk(desk->copyWith(changes));
}

// Updates memory without saving, and notifies at most once for the whole batch.
void AppSettings::applyPresence(const nlohmann::ordered_json& statuses) {
    if (!statuses.is_object()) return;
    bool anyChanged = false;
    for (SavedDesk& desk : _savedDesks) {
        const auto entry = statuses.find(toUtf8(normalize(desk.deviceId)));
        // A desk that is missing from the report, or has a non-object entry, keeps its last known
        // presence.
        if (entry == statuses.end() || !entry->is_object()) continue;
        // Only a JSON true counts. A missing field, the text "true" or the number 1 all give
        // false, and the type check keeps get<bool>() from throwing.
        const auto flag = [&](const char* name) {
            const auto value = entry->find(name);
            return value != entry->end() && value->is_boolean() && value->get<bool>();
        };
        const bool online = flag("online");
        const bool unattended = flag("unattendedEnabled");
        if (online != desk.isOnline || unattended != desk.unattendedEnabled) {
            desk.isOnline = online;
            desk.unattendedEnabled = unattended;
            anyChanged = true;
        }
    }
    if (anyChanged) Q_EMIT changed();
}

}  // namespace pellora

#include "core/preferences.h"

#include <QFile>
#include <cmath>

#include "core/settings_error.h"

namespace pellora {

namespace {

// The store can hold secrets (the secret store's fallback entries), so only its owner may
// read it. QSettings replaces the file on every sync but keeps the permissions of the file
// it replaces, so this takes effect with the first write, before any secret is written.
void restrictToOwner(const QString& path) {
    constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                 QFileDevice::WriteOther | QFileDevice::ExeOther;
    QFile file(path);
    if (file.exists() && (file.permissions() & kOthers)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

bool flush(QSettings& prefs) {
    prefs.sync();
    if (prefs.status() != QSettings::NoError) return false;
    restrictToOwner(prefs.fileName());
    return true;
}

[[noreturn]] void throwWriteError(const QSettings& prefs) {
    throw SettingsError(QStringLiteral("Could not write settings file ") + prefs.fileName());
}

}  // namespace

bool tryWritePreference(QSettings& prefs, const QString& key, const QVariant& value) {
    prefs.setValue(key, value);
    return flush(prefs);
}

bool tryRemovePreference(QSettings& prefs, const QString& key) {
    prefs.remove(key);
    return flush(prefs);
}

void writePreference(QSettings& prefs, const QString& key, const QVariant& value) {
    if (!tryWritePreference(prefs, key, value)) throwWriteError(prefs);
}

void removePreference(QSettings& prefs, const QString& key) {
    if (!tryRemovePreference(prefs, key)) throwWriteError(prefs);
}

QString readPreferenceString(const QSettings& prefs, const QString& key, const QString& fallback) {
    const QVariant value = prefs.value(key);
    return value.isValid() ? value.toString() : fallback;
}

bool readPreferenceBool(const QSettings& prefs, const QString& key, bool fallback) {
    const QVariant value = prefs.value(key);
    if (!value.isValid()) return fallback;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    // The INI file keeps every value as text.
    const QString text = value.toString().trimmed().toLower();
    if (text == QStringLiteral("true") || text == QStringLiteral("1")) return true;
    if (text == QStringLiteral("false") || text == QStringLiteral("0")) return false;
    return fallback;
}

int readPreferenceInt(const QSettings& prefs, const QString& key, int fallback) {
    const QVariant value = prefs.value(key);
    if (!value.isValid()) return fallback;
    bool ok = false;
    const int result = value.toInt(&ok);
    return ok ? result : fallback;
}

double readPreferenceDouble(const QSettings& prefs, const QString& key, double fallback) {
    const QVariant value = prefs.value(key);
    if (!value.isValid()) return fallback;
    bool ok = false;
    const double result = value.toDouble(&ok);
    return ok && std::isfinite(result) ? result : fallback;
}

}  // namespace pellora

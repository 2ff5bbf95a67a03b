#include "core/settings_location.h"

#include <QDir>
#include <QSettings>

namespace pellora {

namespace {
const QString kOrganisation = QStringLiteral("Pellora");
const QString kApplication = QStringLiteral("Pellora");
}  // namespace

SettingsLocation::SettingsLocation(const QString& configDir) {
    if (!configDir.isEmpty()) _configDir = QDir::cleanPath(QDir(configDir).absolutePath());
}

std::unique_ptr<QSettings> SettingsLocation::openPreferences() const {
    std::unique_ptr<QSettings> settings;
    if (isStandard()) {
        settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                               kOrganisation, kApplication);
    } else {
        settings = std::make_unique<QSettings>(_configDir + QStringLiteral("/Pellora.conf"),
                                               QSettings::NativeFormat);
    }
    // Values that grant access may sit in this store (the secret fallback); a system-wide
    // file must never be able to supply them.
    settings->setFallbacksEnabled(false);
    return settings;
}

QString SettingsLocation::keychainService() const {
    if (isStandard()) return kApplication;
    return kApplication + QStringLiteral(":") + _configDir;
}

}  // namespace pellora

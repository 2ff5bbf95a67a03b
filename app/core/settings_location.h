#pragma once
// Where an installation keeps its settings: the preferences file and the keychain service
// name. Everything that opens either store asks this one class, so a command-line option
// can point a second installation on the same machine (or a test) at its own directory.

#include <QString>
#include <memory>

class QSettings;

namespace pellora {

class SettingsLocation {
  public:
    // The user's standard location: QSettings' native store for organisation and
    // application "Pellora" (~/.config/Pellora/Pellora.conf) and the keychain service
    // "Pellora".
    SettingsLocation() = default;

    // Everything under `configDir`: the preferences file `configDir`/Pellora.conf and a
    // keychain service named after the directory's absolute path, so two installations
    // never share keychain items. An empty `configDir` means the standard location.
    explicit SettingsLocation(const QString& configDir);

    bool isStandard() const { return _configDir.isEmpty(); }

    // The absolute configuration directory, or "" for the standard location.
    QString configDir() const { return _configDir; }

    // Opens the preferences store (native format, no system-wide fallbacks). Never fails:
    // an unreadable file reads as empty and write errors show up in QSettings::status().
    std::unique_ptr<QSettings> openPreferences() const;

    // The service name under which keychain items of this installation are kept.
    QString keychainService() const;

  private:
    QString _configDir;
};

}  // namespace pellora

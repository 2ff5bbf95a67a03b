#pragma once
// LoginItem: the XDG autostart entry that starts Pellora when the user logs in,
// $XDG_CONFIG_HOME/autostart/pellora.desktop (~/.config/autostart/pellora.desktop). The entry
// is enabled exactly when the file exists; its Exec runs this executable, with "--minimized"
// when it is to start hidden.
//
// An installation kept in a configuration directory of its own (--config-dir DIR) has an entry
// of its own, pellora-<digest of DIR>.desktop, whose Exec carries "--config-dir DIR": at login
// it starts that installation, and two installations never overwrite each other's entry.
// Main thread only.

#include <QString>

namespace pellora {

class LoginItem {
  public:
    // `entryPath` "" = the XDG location above for `configDir`; `executable` "" = this
    // process's executable; `configDir` "" = the standard installation.
    explicit LoginItem(QString entryPath = {}, QString executable = {}, QString configDir = {});

    // The entry of the installation in `configDir` ("" = the standard one); "" when the
    // user's configuration location is unknown.
    static QString defaultEntryPath(const QString& configDir = {});

    bool isInstalled() const;
    // Enabling writes the entry atomically; disabling deletes it (true also when there was
    // none). False, with a log line for a failed write, when it cannot be done.
    bool setInstalled(bool enabled, bool startMinimized);

    // The Exec value for `executable` (and "--config-dir `configDir`" when that is not ""),
    // each path quoted and escaped as the desktop entry format wants; "" for a path that
    // cannot be written safely (a line break or other control character).
    static QString execLine(const QString& executable, bool startMinimized,
                            const QString& configDir = {});

    const QString& entryPath() const { return _entryPath; }

  private:
    QString _entryPath;
    QString _executable;
    QString _configDir;
};

}  // namespace pellora

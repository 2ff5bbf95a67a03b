#pragma once
// LoginItem: the XDG autostart entry that starts Pellora when the user logs in,
// $XDG_CONFIG_HOME/autostart/pellora.desktop (~/.config/autostart/pellora.desktop). The entry
// is enabled exactly when the file exists; its Exec runs this executable, with "--minimized"
// when it is to start hidden. Main thread only.

#include <QString>

namespace pellora {

class LoginItem {
  public:
    // `entryPath` "" = the XDG location above; `executable` "" = this process's executable.
    explicit LoginItem(QString entryPath = {}, QString executable = {});

    static QString defaultEntryPath();

    bool isInstalled() const;
    // Enabling writes the entry atomically; disabling deletes it (true also when there was
    // none). False, with a log line for a failed write, when it cannot be done.
    bool setInstalled(bool enabled, bool startMinimized);

    // The Exec value for `executable`, quoted and escaped as the desktop entry format wants;
    // "" for a path that cannot be written safely (a line break or other control character).
    static QString execLine(const QString& executable, bool startMinimized);

    const QString& entryPath() const { return _entryPath; }

  private:
    QString _entryPath;
    QString _executable;
};

}  // namespace pellora

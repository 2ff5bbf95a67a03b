#include "host_bridge/login_item.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

namespace pellora {

Q_DECLARE_LOGGING_CATEGORY(lcHostBridgePlugin)

LoginItem::LoginItem(QString entryPath, QString executable)
    : _entryPath(entryPath.isEmpty() ? defaultEntryPath() : std::move(entryPath)),
      _executable(std::move(executable)) {}

QString LoginItem::defaultEntryPath() {
    const QString configDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (configDir.isEmpty()) return {};
    return configDir + QStringLiteral("/autostart/pellora.desktop");
}

bool LoginItem::isInstalled() const {
    return !_entryPath.isEmpty() && QFileInfo::exists(_entryPath);
}

QString LoginItem::execLine(const QString& executable, bool startMinimized) {
    if (executable.isEmpty()) return {};
    QString quoted;
    for (const QChar c : executable) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return {};
        // Inside double quotes the Exec key wants ", `, $ and \ escaped by a backslash.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        // A literal percent sign is written %%, or it would be a field code.
        if (c == u'%') quoted += u'%';
        quoted += c;
    }
    QString line = u'"' + quoted + u'"';
    if (startMinimized) line += QStringLiteral(" --minimized");
    // The value itself is a desktop-entry string, where a backslash is written \\.
    line.replace(u'\\', QStringLiteral("\\\\"));
    return line;
}

bool LoginItem::setInstalled(bool enabled, bool startMinimized) {
    if (_entryPath.isEmpty()) return false;
    if (!enabled) {
        if (!QFileInfo::exists(_entryPath)) return true;
        return QFile::remove(_entryPath);
    }
    const QString executable =
        _executable.isEmpty() ? QCoreApplication::applicationFilePath() : _executable;
    const QString exec = execLine(executable, startMinimized);
    if (exec.isEmpty()) return false;
    const QString content = QStringLiteral(
                                "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Pellora\n"
                                "Comment=Pellora Remote Desktop\n"
                                "Exec=") +
                            exec +
                            QStringLiteral(
                                "\n"
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n");
    QString error;
    if (!QDir().mkpath(QFileInfo(_entryPath).absolutePath())) {
        error = QStringLiteral("cannot create ") + QFileInfo(_entryPath).absolutePath();
    } else {
        QSaveFile file(_entryPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(content.toUtf8()) < 0 ||
            !file.commit()) {
            error = file.errorString();
        }
    }
    if (!error.isEmpty()) {
        qCWarning(lcHostBridgePlugin).noquote()
            << QStringLiteral("HostBridge: failed to write autostart entry: ") + error;
        return false;
    }
    return true;
}

}  // namespace pellora

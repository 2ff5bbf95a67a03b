#include "host_bridge/login_item.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

namespace pellora {

Q_DECLARE_LOGGING_CATEGORY(lcHostBridgePlugin)

namespace {

// The installation's directory as the entry names it: absolute (autostart runs from anywhere).
QString absoluteDir(const QString& configDir) {
    return configDir.isEmpty() ? QString() : QDir(configDir).absolutePath();
}

// `text` between double quotes, with what the Exec key wants escaped; "" when it holds a
// control character, which no quoting makes safe.
QString quotedArgument(const QString& text) {
    QString quoted;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return {};
        // Inside double quotes the Exec key wants ", `, $ and \ escaped by a backslash.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        // A literal percent sign is written %%, or it would be a field code.
        if (c == u'%') quoted += u'%';
        quoted += c;
    }
    return u'"' + quoted + u'"';
}

}  // namespace

LoginItem::LoginItem(QString entryPath, QString executable, QString configDir)
    : _entryPath(entryPath.isEmpty() ? defaultEntryPath(configDir) : std::move(entryPath)),
      _executable(std::move(executable)),
      _configDir(absoluteDir(configDir)) {}

QString LoginItem::defaultEntryPath(const QString& configDir) {
    const QString userConfig =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (userConfig.isEmpty()) return {};
    // The standard installation keeps the name it always had.
    if (configDir.isEmpty()) return userConfig + QStringLiteral("/autostart/pellora.desktop");
    const QByteArray digest =
        QCryptographicHash::hash(absoluteDir(configDir).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return userConfig + QStringLiteral("/autostart/pellora-") + QString::fromLatin1(digest) +
           QStringLiteral(".desktop");
}

bool LoginItem::isInstalled() const {
    return !_entryPath.isEmpty() && QFileInfo::exists(_entryPath);
}

QString LoginItem::execLine(const QString& executable, bool startMinimized,
                            const QString& configDir) {
    if (executable.isEmpty()) return {};
    QString line = quotedArgument(executable);
    if (line.isEmpty()) return {};
    if (!configDir.isEmpty()) {
        const QString dir = quotedArgument(configDir);
        if (dir.isEmpty()) return {};
        line += QStringLiteral(" --config-dir ") + dir;
    }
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
    const QString exec = execLine(executable, startMinimized, _configDir);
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

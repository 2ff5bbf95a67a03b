#include "core/settings_defaults.h"

#include <pwd.h>
#include <unistd.h>

#include <QSysInfo>

#include "core/utf8.h"
#include "protocol/signaling_messages.h"

namespace pellora::defaults {

namespace {

// The account's full name (the first field of its GECOS entry), else its login name; "" when
// the system knows neither.
QString currentUserName() {
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry) return QString::fromLocal8Bit(qgetenv("USER"));
    const QString fullName = QString::fromLocal8Bit(entry->pw_gecos).section(u',', 0, 0).trimmed();
    return fullName.isEmpty() ? QString::fromLocal8Bit(entry->pw_name) : fullName;
}

}  // namespace

QString deviceName(const QString& userName, const QString& hostName) {
    const QString user = userName.trimmed();
    QString host = hostName.trimmed();
    // "office-pc.example.org" reads as "office-pc"; "localhost" tells the peer nothing.
    host = host.section(u'.', 0, 0);
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) host.clear();
    if (!user.isEmpty() && !host.isEmpty()) return user + QStringLiteral(" on ") + host;
    if (!host.isEmpty()) return host;
    if (!user.isEmpty()) return user + QStringLiteral("'s computer");
    return QStringLiteral("Pellora (") + fromUtf8(kLocalPlatform).toUpper() + QStringLiteral(")");
}

QString deviceName() {
    return deviceName(currentUserName(), QSysInfo::machineHostName());
}

}  // namespace pellora::defaults

#include "command_line.h"

#include <QUrl>

#include "core/app_settings.h"
#include "protocol/device_id.h"

namespace pellora {

namespace {

const QString kConfigDir = QStringLiteral("--config-dir");
const QString kSignaling = QStringLiteral("--signaling");
const QString kConnect = QStringLiteral("--connect");
const QString kPasswordStdin = QStringLiteral("--password-stdin");
const QString kSetPassword = QStringLiteral("--set-unattended-password");
const QString kPrintId = QStringLiteral("--print-id");
const QString kVersion = QStringLiteral("--version");
const QString kLinkScheme = QStringLiteral("pellora:");

bool isHiddenStart(const QString& argument) {
    return argument == QStringLiteral("--minimized") || argument == QStringLiteral("-minimized") ||
           argument == QStringLiteral("--tray");
}

bool isHelp(const QString& argument) {
    return argument == QStringLiteral("--help") || argument == QStringLiteral("-h");
}

// The toolkit's options (QGuiApplication, QApplication, the X11 platform), with and without a
// value.
const QStringList kToolkitOptionsWithValue = {QStringLiteral("platform"),
                                              QStringLiteral("platformpluginpath"),
                                              QStringLiteral("platformtheme"),
                                              QStringLiteral("plugin"),
                                              QStringLiteral("qwindowgeometry"),
                                              QStringLiteral("qwindowicon"),
                                              QStringLiteral("qwindowtitle"),
                                              QStringLiteral("session"),
                                              QStringLiteral("display"),
                                              QStringLiteral("geometry"),
                                              QStringLiteral("name"),
                                              QStringLiteral("title"),
                                              QStringLiteral("visual"),
                                              QStringLiteral("style"),
                                              QStringLiteral("stylesheet"),
                                              QStringLiteral("qmljsdebugger")};
const QStringList kToolkitFlags = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                   QStringLiteral("nograb"), QStringLiteral("dograb"),
                                   QStringLiteral("sync")};

}  // namespace

QStringList withoutToolkitOptions(const QStringList& arguments) {
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        QString name = argument;
        if (name.startsWith(QStringLiteral("--"))) {
            name = name.mid(2);
        } else if (name.startsWith(QLatin1Char('-'))) {
            name = name.mid(1);
        } else {
            kept.append(argument);
            continue;
        }
        const qsizetype eq = name.indexOf(QLatin1Char('='));
        const QString bare = eq >= 0 ? name.left(eq) : name;
        if (kToolkitOptionsWithValue.contains(bare)) {
            if (eq < 0) ++i;  // the value follows
            continue;
        }
        if (kToolkitFlags.contains(name)) continue;
        kept.append(argument);
    }
    return kept;
}

QString commandLineUsage() {
    return QStringLiteral(
        "Usage: pellora [--minimized | -minimized | --tray] [--config-dir DIR] "
        "[--signaling URL] [--connect ID [--password-stdin] | pellora://ID] "
        "[--set-unattended-password] [--print-id] [--version] [--help]");
}

QString versionLine() {
    return QStringLiteral("pellora ") + QStringLiteral(PELLORA_VERSION);
}

std::optional<QString> deskIdFromLink(const QString& argument) {
    if (!argument.startsWith(kLinkScheme, Qt::CaseInsensitive)) return std::nullopt;
    QString rest = argument.mid(kLinkScheme.size());
    if (!rest.startsWith(QStringLiteral("//"))) return std::nullopt;
    rest = QUrl::fromPercentEncoding(rest.mid(2).toUtf8());
    if (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
    const std::string id = normalizeDeviceId(rest.toStdString());
    if (!isValidDeviceId(id)) return std::nullopt;
    return QString::fromStdString(id);
}

CommandLineResult parseCommandLine(const QStringList& arguments) {
    CommandLineOptions options;
    bool configDirSeen = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Options with a value take it from the next argument or after "=".
        QString name = argument;
        std::optional<QString> inlineValue;
        if (argument.startsWith(QStringLiteral("--"))) {
            const qsizetype eq = argument.indexOf(QLatin1Char('='));
            if (eq > 2) {
                name = argument.left(eq);
                inlineValue = argument.mid(eq + 1);
            }
        }
        const auto takeValue = [&]() -> std::optional<QString> {
            if (inlineValue) return inlineValue;
            if (i + 1 >= arguments.size()) return std::nullopt;
            return arguments[++i];
        };
        const bool takesValue = name == kConfigDir || name == kSignaling || name == kConnect;
        if (inlineValue && !takesValue) {
            return CommandLineError{name + QStringLiteral(" takes no value")};
        }

        if (isHiddenStart(name)) {
            options.startHidden = true;
        } else if (isHelp(name)) {
            options.help = true;
        } else if (name == kPasswordStdin) {
            options.passwordFromStdin = true;
        } else if (name == kSetPassword) {
            options.setUnattendedPassword = true;
        } else if (name == kPrintId) {
            options.printId = true;
        } else if (name == kVersion) {
            options.version = true;
        } else if (argument.startsWith(kLinkScheme, Qt::CaseInsensitive)) {
            const std::optional<QString> id = deskIdFromLink(argument);
            if (!id) {
                return CommandLineError{argument +
                                        QStringLiteral(" is not a desk link (pellora://ID, ID "
                                                       "being the desk's 9 digits)")};
            }
            if (options.linkId) return CommandLineError{QStringLiteral("more than one link")};
            options.linkId = id;
        } else if (takesValue) {
            const std::optional<QString> value = takeValue();
            if (!value || value->isEmpty()) {
                return CommandLineError{name + QStringLiteral(" needs a value")};
            }
            if (name == kConfigDir) {
                if (configDirSeen)
                    return CommandLineError{kConfigDir + QStringLiteral(" given twice")};
                configDirSeen = true;
                options.configDir = *value;
            } else if (name == kSignaling) {
                if (const std::optional<QString> error = validateSignalingUrl(*value)) {
                    return CommandLineError{kSignaling + QStringLiteral(": ") + *error};
                }
                options.signalingUrl = value->trimmed();
            } else {
                const std::string id = normalizeDeviceId(value->toStdString());
                if (id.empty())
                    return CommandLineError{kConnect + QStringLiteral(" needs a value")};
                // Refused here rather than sent: no desk can have such an ID.
                if (!isValidDeviceId(id)) {
                    return CommandLineError{kConnect + QStringLiteral(": ") + *value +
                                            QStringLiteral(" is not a desk ID (9 digits, the "
                                                           "first not 0)")};
                }
                options.connectId = QString::fromStdString(id);
            }
        } else {
            return CommandLineError{QStringLiteral("unknown option ") + argument};
        }
    }
    if (options.connectId && options.linkId) {
        return CommandLineError{kConnect +
                                QStringLiteral(" and a pellora:// link both name a desk")};
    }
    if (options.passwordFromStdin && !options.connectId) {
        return CommandLineError{kPasswordStdin + QStringLiteral(" needs --connect")};
    }
    if (options.passwordFromStdin && options.setUnattendedPassword) {
        return CommandLineError{kPasswordStdin + QStringLiteral(" and ") + kSetPassword +
                                QStringLiteral(" both read standard input")};
    }
    return options;
}

}  // namespace pellora

#include "command_line.h"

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
        "[--signaling URL] [--connect ID [--password-stdin]] [--set-unattended-password] "
        "[--print-id] [--help]");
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
                const QString id = QString::fromStdString(normalizeDeviceId(value->toStdString()));
                if (id.isEmpty())
                    return CommandLineError{kConnect + QStringLiteral(" needs a value")};
                options.connectId = id;
            }
        } else {
            return CommandLineError{QStringLiteral("unknown option ") + argument};
        }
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

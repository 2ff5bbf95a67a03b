// The command line's options and its usage errors.

#include "command_line.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

CommandLineOptions parsed(const QStringList& arguments) {
    CommandLineResult result = parseCommandLine(arguments);
    if (const auto* error = std::get_if<CommandLineError>(&result)) {
        ADD_FAILURE() << error->message.toStdString();
        return {};
    }
    return std::get<CommandLineOptions>(result);
}

QString errorOf(const QStringList& arguments) {
    CommandLineResult result = parseCommandLine(arguments);
    const auto* error = std::get_if<CommandLineError>(&result);
    return error ? error->message : QString();
}

TEST(CommandLine, HiddenStartSpellings) {
    for (const char* flag : {"--minimized", "-minimized", "--tray"}) {
        EXPECT_TRUE(parsed({QString::fromLatin1(flag)}).startHidden) << flag;
    }
    EXPECT_FALSE(parsed({}).startHidden);
}

TEST(CommandLine, ValuesSeparateOrAfterEqualsSign) {
    const CommandLineOptions options =
        parsed({QStringLiteral("--config-dir"), QStringLiteral("/tmp/desk b"),
                QStringLiteral("--signaling=ws://127.0.0.1:8787/ws"), QStringLiteral("--connect"),
                QStringLiteral("123 456 789"), QStringLiteral("--password-stdin")});
    EXPECT_EQ(options.configDir, QStringLiteral("/tmp/desk b"));
    EXPECT_EQ(options.signalingUrl, QStringLiteral("ws://127.0.0.1:8787/ws"));
    EXPECT_EQ(options.connectId, QStringLiteral("123456789"));
    EXPECT_TRUE(options.passwordFromStdin);
    EXPECT_FALSE(options.isCommandOnly());
}

TEST(CommandLine, CommandOnlyJobs) {
    EXPECT_TRUE(parsed({QStringLiteral("--print-id")}).isCommandOnly());
    EXPECT_TRUE(parsed({QStringLiteral("--version")}).isCommandOnly());
    EXPECT_EQ(versionLine(), QStringLiteral("pellora ") + QStringLiteral(PELLORA_VERSION));
    EXPECT_TRUE(parsed({QStringLiteral("--set-unattended-password"), QStringLiteral("--print-id")})
                    .setUnattendedPassword);
    EXPECT_TRUE(parsed({QStringLiteral("--help")}).isCommandOnly());
    EXPECT_FALSE(parsed({QStringLiteral("--tray")}).isCommandOnly());
}

// What a browser or the desktop may hand over when a link is opened.
TEST(CommandLine, DeskLinks) {
    const struct {
        const char* argument;
        const char* id;  // nullptr: not a desk link
    } cases[] = {
        {"pellora://123456789", "123456789"},  {"pellora://123 456 789", "123456789"},
        {"pellora://123456789/", "123456789"}, {"pellora://123%20456%20789/", "123456789"},
        {"PELLORA://123456789", "123456789"},  {"pellora://12345678", nullptr},
        {"pellora://023456789", nullptr},      {"pellora://1234567890", nullptr},
        {"pellora://123456789//", nullptr},    {"pellora://123456789?password=x", nullptr},
        {"pellora://123456789#x", nullptr},    {"pellora:123456789", nullptr},
        {"pellora:///123456789", nullptr},     {"pellora://", nullptr},
        {"https://123456789", nullptr},        {"pellora://12345678a", nullptr},
    };
    for (const auto& c : cases) {
        const QString argument = QString::fromUtf8(c.argument);
        const std::optional<QString> id = deskIdFromLink(argument);
        if (c.id) {
            EXPECT_EQ(id, QString::fromLatin1(c.id)) << c.argument;
            const CommandLineOptions options = parsed({QStringLiteral("--tray"), argument});
            EXPECT_EQ(options.linkId, QString::fromLatin1(c.id)) << c.argument;
            EXPECT_FALSE(options.connectId) << c.argument;
        } else {
            EXPECT_FALSE(id) << c.argument;
        }
    }
}

TEST(CommandLine, ToolkitOptionsAreLeftToTheToolkit) {
    const QStringList arguments = {
        QStringLiteral("-platform"),    QStringLiteral("offscreen"),  QStringLiteral("--tray"),
        QStringLiteral("--display=:3"), QStringLiteral("-reverse"),   QStringLiteral("-style"),
        QStringLiteral("Fusion"),       QStringLiteral("-minimized"), QStringLiteral("--bogus")};
    EXPECT_EQ(withoutToolkitOptions(arguments),
              (QStringList{QStringLiteral("--tray"), QStringLiteral("-minimized"),
                           QStringLiteral("--bogus")}));
}

TEST(CommandLine, UsageErrors) {
    const struct {
        QStringList arguments;
        const char* error;
    } cases[] = {
        {{QStringLiteral("--bogus")}, "unknown option --bogus"},
        {{QStringLiteral("minimized")}, "unknown option minimized"},
        {{QStringLiteral("--config-dir")}, "--config-dir needs a value"},
        {{QStringLiteral("--config-dir=")}, "--config-dir needs a value"},
        {{QStringLiteral("--config-dir"), QStringLiteral("a"), QStringLiteral("--config-dir"),
          QStringLiteral("b")},
         "--config-dir given twice"},
        {{QStringLiteral("--connect"), QStringLiteral("   ")}, "--connect needs a value"},
        {{QStringLiteral("--connect"), QStringLiteral("12345")},
         "--connect: 12345 is not a desk ID (9 digits, the first not 0)"},
        {{QStringLiteral("--connect=023 456 789")},
         "--connect: 023 456 789 is not a desk ID (9 digits, the first not 0)"},
        {{QStringLiteral("pellora://12345")},
         "pellora://12345 is not a desk link (pellora://ID, ID being the desk's 9 digits)"},
        {{QStringLiteral("pellora://123456789"), QStringLiteral("pellora://987654321")},
         "more than one link"},
        {{QStringLiteral("--connect"), QStringLiteral("123456789"),
          QStringLiteral("pellora://987654321")},
         "--connect and a pellora:// link both name a desk"},
        {{QStringLiteral("pellora://123456789"), QStringLiteral("--password-stdin")},
         "--password-stdin needs --connect"},
        {{QStringLiteral("--version=1")}, "--version takes no value"},
        {{QStringLiteral("--signaling"), QStringLiteral("http://example.com")},
         "--signaling: URL must start with ws:// or wss://"},
        {{QStringLiteral("--password-stdin")}, "--password-stdin needs --connect"},
        {{QStringLiteral("--print-id=yes")}, "--print-id takes no value"},
        {{QStringLiteral("--connect"), QStringLiteral("123456789"),
          QStringLiteral("--password-stdin"), QStringLiteral("--set-unattended-password")},
         "--password-stdin and --set-unattended-password both read standard input"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(c.arguments), QString::fromLatin1(c.error))
            << c.arguments.join(QLatin1Char(' ')).toStdString();
    }
}

}  // namespace
}  // namespace pellora

// The `pellora` program as a user starts it: jobs without a window, usage errors, separate
// installations side by side, and a start with the window hidden on a private X server.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "core/app_settings.h"
#include "core/fake_secret_backend.h"
#include "core/testing/settings_test_bed.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/test_desk.h"
#include "services/testing/wait_until.h"
#include "test_support/xvfb_server.h"
#include "testing/x_window_state.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class PelloraProgramTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(_dir.isValid()); }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A home of its own: no keychain (every secret goes to the installation's own
        // preferences file), no login item or settings of the user touched.
        env.insert(QStringLiteral("HOME"), _dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _dir.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + _dir.path() + QStringLiteral("/no-bus"));
        env.remove(QStringLiteral("DISPLAY"));
        return env;
    }

    ProgramRun run(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(PELLORA_BINARY), arguments);
        EXPECT_TRUE(process.waitForStarted());
        process.write(input);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(30'000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    QString configDir(const char* name) const {
        return _dir.path() + QLatin1Char('/') + QString::fromLatin1(name);
    }

    QTemporaryDir _dir;
};

TEST_F(PelloraProgramTest, PrintIdGivesTheSameIdEachRunAndSeparateConfigDirsDiffer) {
    const ProgramRun first =
        run({QStringLiteral("--config-dir"), configDir("a"), QStringLiteral("--print-id")});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const QString id = first.out.trimmed();
    EXPECT_EQ(id.size(), 9) << first.out.toStdString();
    EXPECT_NE(id.at(0), QLatin1Char('0'));

    const ProgramRun again =
        run({QStringLiteral("--print-id"), QStringLiteral("--config-dir"), configDir("a")});
    EXPECT_EQ(again.out.trimmed(), id);

    const ProgramRun other =
        run({QStringLiteral("--config-dir"), configDir("b"), QStringLiteral("--print-id")});
    ASSERT_EQ(other.exitCode, 0) << other.err.toStdString();
    EXPECT_EQ(other.out.trimmed().size(), 9);
    EXPECT_NE(other.out.trimmed(), id);
    EXPECT_TRUE(QFile::exists(configDir("a") + QStringLiteral("/Pellora.conf")));
    EXPECT_TRUE(QFile::exists(configDir("b") + QStringLiteral("/Pellora.conf")));
}

TEST_F(PelloraProgramTest, SetUnattendedPasswordStoresItAndSwitchesUnattendedAccessOn) {
    const ProgramRun set = run({QStringLiteral("--config-dir"), configDir("c"),
                                QStringLiteral("--set-unattended-password")},
                               "a long enough password\n");
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    EXPECT_FALSE(set.out.contains(QStringLiteral("a long enough password")));
    EXPECT_FALSE(set.err.contains(QStringLiteral("a long enough password")));

    const ProgramRun print =
        run({QStringLiteral("--config-dir"), configDir("c"), QStringLiteral("--print-id")});
    ASSERT_EQ(print.exitCode, 0) << print.err.toStdString();

    // The installation now proves the password (the store holds only the derived key).
    AppSettings settings{SettingsLocation(configDir("c")),
                         [](const QString&) { return std::make_unique<FakeSecretBackend>(); }};
    test_support::runTask(settings.load());
    EXPECT_EQ(settings.deviceId(), print.out.trimmed());
    EXPECT_TRUE(settings.unattendedEnabled());
    EXPECT_TRUE(settings.hasUnattendedPassword());
    EXPECT_EQ(settings.unattendedKdfVersion(), 2);
    QFile prefs(configDir("c") + QStringLiteral("/Pellora.conf"));
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    EXPECT_FALSE(prefs.readAll().contains("a long enough password"));
}

TEST_F(PelloraProgramTest, ShortOrMissingPasswordIsRefused) {
    const ProgramRun shortOne = run({QStringLiteral("--config-dir"), configDir("d"),
                                     QStringLiteral("--set-unattended-password")},
                                    "short\n");
    EXPECT_EQ(shortOne.exitCode, 1);
    EXPECT_TRUE(shortOne.err.contains(QStringLiteral("Use at least 8 characters.")));
    const ProgramRun none = run({QStringLiteral("--config-dir"), configDir("d"),
                                 QStringLiteral("--set-unattended-password")});
    EXPECT_EQ(none.exitCode, 1);
}

TEST_F(PelloraProgramTest, UsageErrorsExitWithTwoAndPrintTheUsage) {
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--bogus")},
          QStringList{QStringLiteral("--print-id"), QStringLiteral("--config-dir")},
          QStringList{QStringLiteral("--password-stdin")},
          QStringList{QStringLiteral("--signaling"), QStringLiteral("localhost")},
          QStringList{QStringLiteral("pellora://12345")},
          QStringList{QStringLiteral("--connect"), QStringLiteral("12345")}}) {
        const ProgramRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(result.err.contains(QStringLiteral("Usage: pellora")))
            << result.err.toStdString();
    }
    // Without a display: the version is a job like the others.
    const ProgramRun version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("pellora ") + QStringLiteral(PELLORA_VERSION "\n"));
    const ProgramRun help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("Usage: pellora")));
}

TEST_F(PelloraProgramTest, TrayStartKeepsTheWindowHiddenWhileTheAppRuns) {
    QTemporaryDir serverDir;
    test_support::SignalServerProcess server(QStringLiteral(PELLORA_SIGNAL_BINARY),
                                             serverDir.path());
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    const ProgramRun print =
        run({QStringLiteral("--config-dir"), configDir("tray"), QStringLiteral("--print-id")});
    ASSERT_EQ(print.exitCode, 0) << print.err.toStdString();
    const QString id = print.out.trimmed();

    for (const char* flag : {"--tray", "--minimized", "-minimized", ""}) {
        pellora::test_support::XvfbServer xvfb(1024, 768);
        ASSERT_TRUE(xvfb.running());
        QProcess process;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("DISPLAY"), xvfb.displayName());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(env);
        QStringList arguments{QStringLiteral("--config-dir"), configDir("tray"),
                              QStringLiteral("--signaling"), server.url().toString()};
        if (*flag) arguments.append(QString::fromLatin1(flag));
        process.start(QStringLiteral(PELLORA_BINARY), arguments);
        ASSERT_TRUE(process.waitForStarted());

        // The program is up once its desk is online; by then its window was shown unless it
        // was asked to start hidden.
        test_support::TestDeskOptions options;
        options.signalingUrl = server.url().toString();
        options.savedDeskIds = {id};
        test_support::TestDesk watcher(options);
        watcher.service().connect();
        ASSERT_TRUE(test_support::waitUntil(
            [&] {
                watcher.service().queryPresence();
                const auto& desks = watcher.settings().savedDesks();
                return !desks.isEmpty() && desks.first().isOnline;
            },
            20s))
            << flag << " stderr: " << process.readAllStandardError().toStdString();
        test_support::spinFor(500ms);
        const std::optional<bool> viewable =
            test_support::isTopLevelWindowViewable(xvfb.displayName().toStdString(), "Pellora");
        EXPECT_EQ(viewable.value_or(false), !*flag) << flag;
        EXPECT_EQ(process.state(), QProcess::Running) << flag;

        process.terminate();
        if (!process.waitForFinished(10'000)) {
            process.kill();
            process.waitForFinished();
        }
    }
}

}  // namespace
}  // namespace pellora

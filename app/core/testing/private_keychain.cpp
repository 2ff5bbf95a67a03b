#include "core/testing/private_keychain.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace pellora::test_support {

namespace {

constexpr const char* kKeyringPassword = "pellora-test";
constexpr int kStartTimeoutMs = 20000;

// Runs in the child under dbus-run-session: reports the bus address, starts the keyring
// daemon unlocked, waits until it owns the Secret Service name, then holds the session
// open until the test process exits (end of file on stdin).
constexpr const char* kScript = R"sh(
echo "address=$DBUS_SESSION_BUS_ADDRESS"
printf %s "$1" | gnome-keyring-daemon --unlock --components=secrets >/dev/null ||
    { echo "failed: gnome-keyring-daemon could not start"; exit 1; }
i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -gt 100 ] && { echo "failed: the Secret Service did not appear on the bus"; exit 1; }
    sleep 0.1
done
echo ready
cat >/dev/null
rm -rf "$2"
)sh";

// Reads one line from `fd`; false at end of file or once `deadline` has passed.
bool readLine(int fd, std::string& line, const QDeadlineTimer& deadline) {
    line.clear();
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(deadline.remainingTime()));
        if (ready <= 0) return false;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
}

QString start() {
    const QString runSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (runSession.isEmpty())
        return QStringLiteral("dbus-run-session not found (package dbus-daemon)");
    for (const char* tool : {"gnome-keyring-daemon", "dbus-send"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            return QStringLiteral("%1 not found (packages gnome-keyring, dbus-bin)")
                .arg(QString::fromLatin1(tool));
        }
    }

    char base[] = "/tmp/pellora-keyring-XXXXXX";
    if (!::mkdtemp(base)) return QStringLiteral("mkdtemp failed: %1").arg(errno);
    const std::string home(base);
    for (const char* sub : {"/data", "/run", "/config"}) {
        if (!QDir().mkpath(QString::fromStdString(home + sub))) {
            return QStringLiteral("could not create %1").arg(QString::fromStdString(home + sub));
        }
    }
    ::chmod((home + "/run").c_str(), 0700);

    // Everything the child needs is prepared before fork(): the child may only call
    // async-signal-safe functions.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "DBUS_SESSION_BUS_ADDRESS" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
            name == "HOME" || name.rfind("XDG_", 0) == 0 || name.rfind("GNOME_KEYRING", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_DATA_HOME=" + home + "/data");
    env.push_back("XDG_CONFIG_HOME=" + home + "/config");
    env.push_back("XDG_RUNTIME_DIR=" + home + "/run");
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string program = runSession.toStdString();
    std::string logPath = home + "/session.log";
    std::vector<std::string> args = {program, "--", "/bin/sh",        "-c",
                                     kScript, "sh", kKeyringPassword, home};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        return QStringLiteral("pipe failed: %1").arg(errno);
    }
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid < 0) return QStringLiteral("fork failed: %1").arg(errno);
    if (pid == 0) {
        ::dup2(toChild[0], STDIN_FILENO);
        ::dup2(fromChild[1], STDOUT_FILENO);
        if (logFd >= 0) ::dup2(logFd, STDERR_FILENO);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The write end stays open, unused, for the life of this process: its closing at exit
    // is what ends the session.
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (logFd >= 0) ::close(logFd);

    const QDeadlineTimer deadline(kStartTimeoutMs);
    std::string line;
    std::string address;
    while (readLine(fromChild[0], line, deadline)) {
        if (line.rfind("address=", 0) == 0) {
            address = line.substr(8);
        } else if (line == "ready" && !address.empty()) {
            ::close(fromChild[0]);
            qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(address));
            // The keychain library picks KWallet on a KDE desktop; here it must take the
            // Secret Service.
            qunsetenv("XDG_CURRENT_DESKTOP");
            qunsetenv("KDE_SESSION_VERSION");
            qunsetenv("DESKTOP_SESSION");
            return {};
        } else if (line.rfind("failed: ", 0) == 0) {
            return QString::fromStdString(line.substr(8) + " (see " + logPath + ")");
        }
    }
    return QString::fromStdString("the private session did not start (see " + logPath + ")");
}

bool gForbidden = false;

}  // namespace

QString ensurePrivateSecretService() {
    if (gForbidden) return QStringLiteral("this test program runs without a Secret Service");
    static const QString result = start();
    return result;
}

void disableSecretService(bool forGood) {
    gForbidden = gForbidden || forGood;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pellora-test-no-bus");
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("KDE_SESSION_VERSION");
    qunsetenv("DESKTOP_SESSION");
}

}  // namespace pellora::test_support

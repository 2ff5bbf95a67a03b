/*
 * Builds a complete headless Wayland session out of child processes, so that screen casting can be
 * tested without a real desktop. start() brings up the compositor under a user id of its own, then
 * a session bus, PipeWire with its session manager, and the two portal processes, waiting in most
 * steps for a socket or a bus name before going on. It returns an empty text on success or the
 * reason for failure, usually with the end of the failing program's log. Sockets, configuration
 * and logs live in one temporary directory, and the paths found on the way become the environment
 * that clients are given. The destructor stops the programs in reverse order.
 */
#include "test_support/wayland_desktop.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace pellora::test_support {

namespace {

// Each wait gets this limit for itself, so a slow start as a whole may take several times as long.
constexpr int kStartTimeoutMs = 20'000;

// A user id nobody on this machine has: no password-database entry. Tests started at the
// same time get different ones, though sharing one would be harmless (each desktop has
// directories of its own).
uid_t unusedUserId() {
    // Process 1234 begins at 201234. The loop also passes over group ids in use, because the same
    // number serves as the compositor's group.
    uid_t uid = 200'000 + static_cast<uid_t>(getpid() % 100'000);
    while (getpwuid(uid) || getgrgid(uid)) ++uid;
    return uid;
}

// The file is closed, and so flushed, on return, before a program started afterwards reads it. A
// short write counts as failure.
bool writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(text) == text.size();
}

// The session bus: any local user may connect (the compositor's user is not the bus's), it
// starts only the services in `serviceDir`, and it lets every client own names and send.
QByteArray busConfig(const QString& socket, const QString& serviceDir) {
    return QByteArrayLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>unix:path=") +
           socket.toUtf8() +
           QByteArrayLiteral("</listen>\n  <auth>EXTERNAL</auth>\n  <servicedir>") +
           serviceDir.toUtf8() +
           QByteArrayLiteral(
               "</servicedir>\n  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
               "</busconfig>\n");
}

}  // namespace

// The text from start() is the whole result: empty means running. After a failure the programs
// already started stay in the list until the destructor stops them.
WaylandDesktop::WaylandDesktop(Options options) {
    _error = start(options);
    _running = _error.isEmpty();
}

WaylandDesktop::~WaylandDesktop() {
    // Last started goes first, so the portals end before the bus and the compositor they are
    // connected to. After a failed start the list holds just the programs that got going.
    for (auto it = _processes.rbegin(); it != _processes.rend(); ++it) {
        QProcess& process = **it;
        if (process.state() == QProcess::NotRunning) continue;
        process.terminate();
        if (!process.waitForFinished(5'000)) {
            process.kill();
            process.waitForFinished(2'000);
        }
    }
}

QString WaylandDesktop::start(const Options& options) {
    if (!_dir.isValid()) return QStringLiteral("no temporary directory");
    _uid = unusedUserId();
    // The compositor's user passes through the top directory into its own runtime directory.
    QFile::setPermissions(_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ExeGroup | QFile::ExeOther);
    // There are two runtime directories because the compositor runs as another user and has to own
    // the one it uses, while the bus and PipeWire keep theirs under the test's own user.
    _compositorRuntime = _dir.filePath(QStringLiteral("compositor"));
    _hostRuntime = _dir.filePath(QStringLiteral("session"));
    const QString serviceDir = _dir.filePath(QStringLiteral("services"));
    const QString portalConfigDir = _dir.filePath(QStringLiteral("config/xdg-desktop-portal-wlr"));
    for (const QString& dir : {_compositorRuntime, _hostRuntime, serviceDir, portalConfigDir}) {
        if (!QDir().mkpath(dir)) return QStringLiteral("cannot create ") + dir;
    }
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QFile::setPermissions(_compositorRuntime, ownerOnly);
    QFile::setPermissions(_hostRuntime, ownerOnly);
    // Giving a directory to another user takes root rights (CAP_CHOWN); without them the start
    // ends here.
    if (chown(QFile::encodeName(_compositorRuntime).constData(), _uid, _uid) != 0) {
        return QStringLiteral("cannot hand the compositor's runtime directory to its user");
    }

    // ---- The compositor ----------------------------------------------------------------------
    const QString swayConfig = _dir.filePath(QStringLiteral("sway.conf"));
    // Width 1280 and height 720 give "1280x720", the form the `mode` command takes.
    const QByteArray mode =
        QByteArray::number(options.width) + 'x' + QByteArray::number(options.height);
    // The single output has a fixed size, place and plain colour, so what a cast should show is
    // known in advance. Moving the pointer does not change the focus.
    if (!writeFile(swayConfig, QByteArrayLiteral("xwayland disable\n"
                                                 "default_border none\n"
                                                 "focus_follows_mouse no\n"
                                                 "output ") +
                                   outputName().toUtf8() + " mode --custom " + mode +
                                   " position 0 0 bg " + options.background.toUtf8() +
                                   " solid_color\n")) {
        return QStringLiteral("cannot write the compositor's configuration");
    }
    // The compositor's user is neither the owner nor in the file's group, so it needs read
    // permission for others.
    QFile::setPermissions(swayConfig, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // Starts empty instead of copying the test's environment, so that no display or session
    // variable of the machine reaches the compositor.
    QProcessEnvironment compositorEnv;
    compositorEnv.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    compositorEnv.insert(QStringLiteral("HOME"), _compositorRuntime);
    compositorEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), _compositorRuntime);
    // One virtual output, drawn on the CPU by pixman: neither a graphics card nor a screen is
    // needed, and the lack of input devices is not treated as an error.
    compositorEnv.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    compositorEnv.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    compositorEnv.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    compositorEnv.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QStringLiteral("1"));
    QProcess* sway = launch(QStringLiteral("sway"), QStringLiteral("sway"),
                            {QStringLiteral("-c"), swayConfig}, compositorEnv, true);
    if (!sway) return failure(QStringLiteral("cannot run sway"), QStringLiteral("sway"));
    // The compositor names its socket itself (the first free wayland-N of its runtime
    // directory: always wayland-1 here); its IPC socket carries its process id.
    if (!waitForPath(_compositorRuntime + QStringLiteral("/sway-ipc.*.sock"), sway, kStartTimeoutMs,
                     &_swaySocket) ||
        !waitForPath(_compositorRuntime + QStringLiteral("/wayland-?"), sway, kStartTimeoutMs,
                     &_waylandDisplay)) {
        return failure(QStringLiteral("sway did not start"), QStringLiteral("sway"));
    }
    // The sockets alone do not prove that the output exists, and the portal will be told to cast
    // it by name, so the compositor is asked until it lists it.
    QElapsedTimer timer;
    timer.start();
    bool outputReady = false;
    while (!outputReady && timer.elapsed() < kStartTimeoutMs) {
        const std::optional<QString> outputs =
            swaymsg({QStringLiteral("-t"), QStringLiteral("get_outputs")});
        // A plain text search in the reply. A failed `swaymsg` gives no text and counts as not
        // ready yet.
        outputReady = outputs && outputs->contains(outputName());
        if (!outputReady) QThread::msleep(50);
    }
    if (!outputReady) {
        return failure(QStringLiteral("sway shows no output ") + outputName(),
                       QStringLiteral("sway"));
    }

    // ---- The session: bus, PipeWire, portal --------------------------------------------------
    const QString busSocket = _hostRuntime + QStringLiteral("/bus");
    const QString busConfigFile = _dir.filePath(QStringLiteral("bus.conf"));
    // The portal's grants live in the permission store, started on demand. Nothing else is
    // started by the bus (the document portal would mount a file system).
    if (!writeFile(busConfigFile, busConfig(busSocket, serviceDir)) ||
        !writeFile(
            serviceDir + QStringLiteral("/org.freedesktop.impl.portal.PermissionStore.service"),
            QByteArrayLiteral("[D-BUS Service]\n"
                              "Name=org.freedesktop.impl.portal.PermissionStore\n"
                              "Exec=/usr/libexec/xdg-permission-store\n"))) {
        return QStringLiteral("cannot write the session bus's configuration");
    }
    // Has to be set before sessionEnvironment(), which copies it together with the display path
    // that waitForPath() stored above. waitForBusName() connects to it as well.
    _busAddress = QStringLiteral("unix:path=") + busSocket;
    QProcessEnvironment env = sessionEnvironment();
    // The home and XDG directories point into the temporary directory, so the services neither
    // read the user's settings nor leave anything in them.
    env.insert(QStringLiteral("HOME"), _hostRuntime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), _dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), _dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), _dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), _hostRuntime);
    env.remove(QStringLiteral("PULSE_SERVER"));
    // With `--nofork` the process held here is the bus itself. A daemon that forked would leave
    // this one finished, and the destructor could not stop the real one.
    QProcess* bus = launch(QStringLiteral("dbus"), QStringLiteral("dbus-daemon"),
                           {QStringLiteral("--config-file=") + busConfigFile,
                            QStringLiteral("--nofork"), QStringLiteral("--nopidfile")},
                           env);
    if (!bus || !waitForPath(busSocket, bus, kStartTimeoutMs)) {
        return failure(QStringLiteral("the session bus did not start"), QStringLiteral("dbus"));
    }
    // Started once the bus is there, and waited for by its socket, because the session manager
    // below connects to it.
    QProcess* pipewire = launch(QStringLiteral("pipewire"), QStringLiteral("pipewire"), {}, env);
    if (!pipewire ||
        !waitForPath(_hostRuntime + QStringLiteral("/pipewire-0"), pipewire, kStartTimeoutMs)) {
        return failure(QStringLiteral("PipeWire did not start"), QStringLiteral("pipewire"));
    }
    QProcess* wireplumber =
        launch(QStringLiteral("wireplumber"), QStringLiteral("wireplumber"), {}, env);
    // No socket or bus name is awaited here; a successful launch is enough to go on.
    if (!wireplumber) {
        return failure(QStringLiteral("cannot run WirePlumber"), QStringLiteral("wireplumber"));
    }
    const QString portalConfig = portalConfigDir + QStringLiteral("/config");
    // `chooser_type=none` makes the portal cast the named output without asking anyone. The name
    // has to be the one in the compositor's configuration.
    if (!writeFile(portalConfig, QByteArrayLiteral("[screencast]\noutput_name=") +
                                     outputName().toUtf8() + "\nchooser_type=none\nmax_fps=" +
                                     QByteArray::number(options.maxFrameRate) + "\n")) {
        return QStringLiteral("cannot write the portal's configuration");
    }
    // Without a GPU the portal casts only from shared memory (see screencopy_shm_only.cpp).
    QProcessEnvironment wlrEnv = env;
    // Grants asked to be kept are kept (portal-wlr has no dialog to ask about that).
    wlrEnv.insert(QStringLiteral("XDPW_PERSIST_MODE"), QStringLiteral("permanent"));
    // Preloaded through a copy of the environment, so the library enters this portal process and
    // not the front end started below from `env`.
    wlrEnv.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PELLORA_SCREENCOPY_SHM_ONLY));
    QProcess* wlr = launch(
        QStringLiteral("xdg-desktop-portal-wlr"),
        QStringLiteral("/usr/libexec/xdg-desktop-portal-wlr"),
        {QStringLiteral("-c"), portalConfig, QStringLiteral("-l"), QStringLiteral("INFO")}, wlrEnv);
    // The bus has no service file for this backend and could not start it on demand, so it has to
    // own its name before the front end that calls it is launched.
    if (!wlr || !waitForBusName(QStringLiteral("org.freedesktop.impl.portal.desktop.wlr"), wlr,
                                kStartTimeoutMs)) {
        return failure(QStringLiteral("xdg-desktop-portal-wlr did not start"),
                       QStringLiteral("xdg-desktop-portal-wlr"));
    }
    QProcess* portal = launch(QStringLiteral("xdg-desktop-portal"),
                              QStringLiteral("/usr/libexec/xdg-desktop-portal"), {}, env);
    if (!portal || !waitForBusName(QStringLiteral("org.freedesktop.portal.Desktop"), portal,
                                   kStartTimeoutMs)) {
        return failure(QStringLiteral("xdg-desktop-portal did not start"),
                       QStringLiteral("xdg-desktop-portal"));
    }
    // Empty means success to the constructor.
    return {};
}

// Starts one program and hands it to the list, which owns it from then on. The returned pointer
// stays valid as the list grows, because the list holds owning pointers and not the objects
// themselves. It is null when the program could not be started, and nothing is added then. `name`
// also names the log, so log() and failure() have to be given the same one.
QProcess* WaylandDesktop::launch(const QString& name, const QString& program,
                                 const QStringList& arguments, const QProcessEnvironment& env,
                                 bool asCompositorUser) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setStandardOutputFile(_dir.filePath(name + QStringLiteral(".log")));
    // Standard output opens the log afresh; standard error joins the same file in append mode, so
    // it does not empty it again.
    process->setStandardErrorFile(_dir.filePath(name + QStringLiteral(".log")), QIODevice::Append);
    // Zero means no change of user: the program keeps the one the test runs as.
    const uid_t uid = asCompositorUser ? _uid : 0;
    // Groups are given up before the user, because after setuid() has dropped root the process may
    // no longer change them.
    process->setChildProcessModifier([uid] {
        // Only async-signal-safe calls here. The death signal comes after the change of user,
        // which clears it.
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
            // _exit() skips the exit handlers and buffered output the child has copied from the
            // test. The program is not run at all if it would have the wrong user.
            _exit(126);
        }
        prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    process->start(program, arguments);
    if (!process->waitForStarted(5'000)) return nullptr;
    _processes.push_back(std::move(process));
    return _processes.back().get();
}

// Wildcards work in the last part of the path, since the directory is taken literally. `wayland-?`
// matches "wayland-1" but not "wayland-1.lock", the lock file beside the socket. `found`, when
// given, receives the full path of the first match.
bool WaylandDesktop::waitForPath(const QString& pattern, QProcess* process, int timeoutMs,
                                 QString* found) {
    const QFileInfo info(pattern);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs && process->state() == QProcess::Running) {
        // QDir counts sockets as system files, so without QDir::System they would not be listed.
        const QStringList matches =
            QDir(info.path()).entryList({info.fileName()}, QDir::System | QDir::Files);
        if (!matches.isEmpty()) {
            if (found) *found = info.path() + QLatin1Char('/') + matches.first();
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

bool WaylandDesktop::waitForBusName(const QString& name, QProcess* process, int timeoutMs) {
    // The address is part of the name, so two desktops in one process do not end up sharing a
    // connection.
    const QString connectionName = QStringLiteral("pellora-wayland-desktop-") + _busAddress;
    // The inner block ends the life of `bus` before disconnectFromBus(): Qt closes a connection
    // only once no QDBusConnection object refers to it.
    bool owned = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(_busAddress, connectionName);
        QElapsedTimer timer;
        timer.start();
        while (bus.isConnected() && !owned && timer.elapsed() < timeoutMs &&
               process->state() == QProcess::Running) {
            // A blocking call to the bus. An error reply yields false and is simply tried again.
            owned = bus.interface()->isServiceRegistered(name).value();
            if (!owned) QThread::msleep(20);
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return owned;
}

// The last 4000 characters are kept, since the reason for a failure tends to stand at the end of a
// log.
QString WaylandDesktop::failure(const QString& what, const QString& logName) {
    return what + QStringLiteral(": ") + log(logName).right(4000);
}

// `program` is the name given to launch(), not the path of the executable. An unreadable log gives
// an empty text.
QString WaylandDesktop::log(const QString& program) const {
    QFile file(_dir.filePath(program + QStringLiteral(".log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The environment for a client of this desktop, based on the test's own. WAYLAND_DISPLAY holds a
// full path, because the socket is in the compositor's directory while XDG_RUNTIME_DIR names the
// session's; a bare "wayland-1" would be looked for in the wrong place.
QProcessEnvironment WaylandDesktop::sessionEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), _waylandDisplay);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _busAddress);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _hostRuntime);
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    return env;
}

// Makes the same changes as sessionEnvironment(), but to the calling process, so the two have to
// be kept in step. Call it before a GUI application object is made, as Qt reads the display when
// that starts, and before other threads use the environment. Programs started later inherit the
// values.
void WaylandDesktop::applyToEnvironment() const {
    qunsetenv("DISPLAY");
    qputenv("WAYLAND_DISPLAY", _waylandDisplay.toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", _busAddress.toUtf8());
    qputenv("XDG_RUNTIME_DIR", _hostRuntime.toUtf8());
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("XDG_CURRENT_DESKTOP", "sway");
}

std::optional<QString> WaylandDesktop::swaymsg(const QStringList& arguments) const {
    // The socket path is known only after start() has found it.
    if (_swaySocket.isEmpty()) return std::nullopt;
    QProcess process;
    process.start(QStringLiteral("swaymsg"),
                  QStringList{QStringLiteral("-s"), _swaySocket} + arguments);
    // Also false when `swaymsg` could not be started or took longer than 10 s.
    if (!process.waitForFinished(10'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Covers the programs started by launch() that still run. What they start themselves, such as the
// permission store started by the bus, is not included.
std::vector<pid_t> WaylandDesktop::processIds() const {
    std::vector<pid_t> ids;
    for (const auto& process : _processes) {
        if (process->state() == QProcess::Running) ids.push_back(process->processId());
    }
    return ids;
}

}  // namespace pellora::test_support

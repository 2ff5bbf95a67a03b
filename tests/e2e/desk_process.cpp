/*
 * Launches the program under test with a private home on a given X display, watches it over a
 * local socket and operates it with xdotool. start() builds the environment, launches the process
 * and returns once the probe answers for the session. State and control queries then go through
 * request(), which sends one line and reads one JSON line back. Clicks join the two channels: a
 * rectangle from the probe becomes pointer coordinates for xdotool. Failed queries come back as an
 * "error" object or an empty rectangle, so the waiting methods can simply ask again.
 */
#include "desk_process.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QDir>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QThread>
#include <csignal>

#include "services/testing/wait_until.h"

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;

// An error answer and an answer without these fields both end as an empty rectangle, which callers
// test with isEmpty(). Fractions are rounded one by one: x 10.4 and width 99.6 give 10 and 100.
QRect rectOf(const QJsonObject& object) {
    if (object.contains(QStringLiteral("error"))) return {};
    return QRect(qRound(object.value(QStringLiteral("x")).toDouble()),
                 qRound(object.value(QStringLiteral("y")).toDouble()),
                 qRound(object.value(QStringLiteral("width")).toDouble()),
                 qRound(object.value(QStringLiteral("height")).toDouble()));
}

QString textOf(const QJsonValue& value) {
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) return QString::number(value.toDouble());
    return value.toString();
}

}  // namespace

QString pelloraBinary() {
    return qEnvironmentVariable("PELLORA_UNDER_TEST", QStringLiteral(PELLORA_BINARY));
}

DeskProcess::DeskProcess(QString name, const QString& root, QString display)
    : _name(std::move(name)), _home(root + QLatin1Char('/') + _name), _display(std::move(display)) {
    QDir().mkpath(_home + QStringLiteral("/Downloads"));
    QDir().mkpath(_home + QStringLiteral("/runtime"));
    // Qt expects the runtime directory to be accessible to its owner alone (0700), whatever the
    // umask gave mkpath().
    QFile::setPermissions(_home + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

DeskProcess::~DeskProcess() {
    stop();
    if (_namespaceFd >= 0) ::close(_namespaceFd);
}

bool DeskProcess::_enterNetworkNamespace(QProcess& process) {
    if (_networkNamespace.isEmpty()) return true;
    if (_namespaceFd < 0) {
        // The descriptor is opened at the first launch that needs it and kept for later ones.
        // O_CLOEXEC keeps it out of the launched program, while the child can still use it before
        // exec.
        _namespaceFd = ::open(qPrintable(QStringLiteral("/run/netns/") + _networkNamespace),
                              O_RDONLY | O_CLOEXEC);
        if (_namespaceFd < 0) return false;
    }
    // Between fork and exec: only async-signal-safe calls. A child that cannot enter the
    // namespace must not run the program in the test's own network instead.
    const int fd = _namespaceFd;
    process.setChildProcessModifier([fd] {
        if (::setns(fd, CLONE_NEWNET) != 0) ::_exit(126);
    });
    return true;
}

QProcessEnvironment DeskProcess::_environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), _home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), _home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home + QStringLiteral("/runtime"));
    // No socket is created at this path, so connecting to a session bus fails instead of reaching
    // the bus of the user who runs the tests.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + _home + QStringLiteral("/no-bus"));
    env.insert(QStringLiteral("DISPLAY"), _display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("PELLORA_UI_PROBE_SOCKET"), _home + QStringLiteral("/runtime/probe"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Caches (GStreamer's plug-in registry, fonts) are the running user's, as for a second
    // installation of the same user: building them in every fresh home costs seconds.
    if (!env.contains(QStringLiteral("XDG_CACHE_HOME"))) {
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QDir::homePath() + QStringLiteral("/.cache"));
    }
    // Comes last so that a value given to setEnvironment() wins over both the inherited variables
    // and the ones set above.
    env.insert(_extraEnvironment);
    return env;
}

bool DeskProcess::setUnattendedPassword(const QString& password) {
    QProcess job;
    job.setProcessEnvironment(_environment());
    job.start(pelloraBinary(), {QStringLiteral("--config-dir"), configDir(),
                                QStringLiteral("--set-unattended-password")});
    // The password travels as one line on standard input, and closing the channel gives the
    // program its end of file. A job that cannot start makes waitForFinished() return false, so
    // that case needs no check of its own.
    job.write(password.toUtf8() + '\n');
    job.closeWriteChannel();
    return job.waitForFinished(30'000) && job.exitStatus() == QProcess::NormalExit &&
           job.exitCode() == 0;
}

QString DeskProcess::printId() {
    QProcess job;
    job.setProcessEnvironment(_environment());
    job.start(pelloraBinary(),
              {QStringLiteral("--config-dir"), configDir(), QStringLiteral("--print-id")});
    if (!job.waitForFinished(30'000) || job.exitCode() != 0) return {};
    return QString::fromUtf8(job.readAllStandardOutput()).trimmed();
}

bool DeskProcess::start(const QString& signalingUrl, const QStringList& arguments,
                        const QByteArray& input) {
    // A restart first ends the previous run, since both would use the same configuration directory
    // and probe path. Standard error is appended, so log() spans restarts; the standard output
    // file is truncated each time.
    stop();
    _process = std::make_unique<QProcess>();
    _process->setProcessEnvironment(_environment());
    _process->setStandardOutputFile(_home + QStringLiteral("/pellora.out"));
    _process->setStandardErrorFile(_home + QStringLiteral("/pellora.log"), QIODevice::Append);
    if (!_enterNetworkNamespace(*_process)) return false;
    _process->start(pelloraBinary(), QStringList{QStringLiteral("--config-dir"), configDir(),
                                                 QStringLiteral("--signaling"), signalingUrl} +
                                         arguments);
    if (!_process->waitForStarted(10'000)) return false;
    _process->write(input);
    _process->closeWriteChannel();
    // The probe exists with the window; the services come a little later.
    if (!test_support::waitUntil([this] { return _connectProbe() || !isRunning(); }, 20s) ||
        !isRunning()) {
        // The wait also stops when the program exits, so an early death is reported at once rather
        // than after 20 seconds. The process object stays, and waitForEnd() can still tell how it
        // ended.
        return false;
    }
    return test_support::waitUntil(
        [this] { return !state(QStringLiteral("session")).contains(QStringLiteral("error")); },
        20s);
}

std::optional<int> DeskProcess::launchAgain(const QString& signalingUrl,
                                            const QStringList& arguments, const QByteArray& input,
                                            std::chrono::milliseconds limit) {
    // A local process object leaves _process and the probe connection alone, so the first instance
    // can be queried as before while this one runs and after it ends.
    QProcess second;
    second.setProcessEnvironment(_environment());
    second.setStandardErrorFile(_home + QStringLiteral("/pellora.log"), QIODevice::Append);
    if (!_enterNetworkNamespace(second)) return std::nullopt;
    second.start(pelloraBinary(), QStringList{QStringLiteral("--config-dir"), configDir(),
                                              QStringLiteral("--signaling"), signalingUrl} +
                                      arguments);
    if (!second.waitForStarted(10'000)) return std::nullopt;
    second.write(input);
    second.closeWriteChannel();
    if (!second.waitForFinished(static_cast<int>(limit.count()))) {
        second.kill();
        // Waiting after the kill reaps the child before the process object is destroyed. Running
        // out of time and dying by a signal both give nullopt, so a returned number is a real exit
        // code.
        second.waitForFinished(5'000);
        return std::nullopt;
    }
    if (second.exitStatus() != QProcess::NormalExit) return std::nullopt;
    return second.exitCode();
}

// Reuses a live connection and otherwise makes one attempt with a fresh socket; repeating it is
// the caller's job. When the socket path does not exist yet the attempt fails immediately, and the
// short sleep keeps a polling caller from spinning.
bool DeskProcess::_connectProbe() {
    if (_probe && _probe->state() == QLocalSocket::ConnectedState) return true;
    _probe = std::make_unique<QLocalSocket>();
    _probe->connectToServer(_home + QStringLiteral("/runtime/probe"));
    if (_probe->waitForConnected(500)) return true;
    QThread::msleep(50);
    return false;
}

// May be called repeatedly or before any start. It can block for about 15 seconds: 10 for a normal
// exit, then 5 after the kill. Afterwards waitForEnd() has nothing to report, because the process
// object is gone.
void DeskProcess::stop() {
    _probe.reset();
    if (!_process) return;
    if (_process->state() != QProcess::NotRunning) {
        _process->terminate();
        if (!_process->waitForFinished(10'000)) {
            _process->kill();
            _process->waitForFinished(5'000);
        }
    }
    _process.reset();
}

bool DeskProcess::sendSignal(int signal) {
    // The isRunning() check must come first: processId() is 0 without a process, and kill() with 0
    // would signal the test's own process group.
    return isRunning() && ::kill(static_cast<pid_t>(_process->processId()), signal) == 0;
}

std::optional<DeskProcess::Ending> DeskProcess::waitForEnd(std::chrono::milliseconds limit) {
    if (!_process) return std::nullopt;
    // waitForFinished() returns false for a process that has already ended, so the state is
    // checked before waiting. The process object is kept, and asking again gives the same ending.
    if (_process->state() != QProcess::NotRunning &&
        !_process->waitForFinished(static_cast<int>(limit.count()))) {
        return std::nullopt;
    }
    // QProcess gives the signal's number as the exit code of a program a signal ended.
    return Ending{_process->exitStatus() == QProcess::CrashExit, _process->exitCode()};
}

bool DeskProcess::isRunning() const {
    return _process && _process->state() == QProcess::Running;
}

qint64 DeskProcess::processId() const {
    return isRunning() ? _process->processId() : 0;
}

QString DeskProcess::log() const {
    QFile file(_home + QStringLiteral("/pellora.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QJsonObject DeskProcess::request(const QString& line) {
    if (!isRunning() || !_connectProbe())
        return {{QStringLiteral("error"), QStringLiteral("no probe")}};
    _probe->write(line.toUtf8() + '\n');
    _probe->flush();
    // An answer may arrive in pieces, so reading goes on until a whole line is buffered. The 5
    // seconds apply to each wait for more data, not to the whole answer.
    while (!_probe->canReadLine()) {
        if (!_probe->waitForReadyRead(5'000)) {
            return {{QStringLiteral("error"), QStringLiteral("probe did not answer")}};
        }
    }
    // A line that is not a JSON object becomes an empty object, which has no "error" key.
    return QJsonDocument::fromJson(_probe->readLine()).object();
}

QRect DeskProcess::item(const QString& text) {
    return rectOf(request(QStringLiteral("item ") + text));
}

QRect DeskProcess::waitForItem(const QString& text, std::chrono::milliseconds limit) {
    QRect rect;
    // The result of the wait is not needed: on a timeout rect holds the last answer, which is
    // empty.
    test_support::waitUntil(
        [&] {
            rect = item(text);
            return !rect.isEmpty();
        },
        limit);
    return rect;
}

bool DeskProcess::waitForItemGone(const QString& text, std::chrono::milliseconds limit) {
    // An error answer counts as gone too, since rectOf() turns it into an empty rectangle.
    return test_support::waitUntil([&] { return item(text).isEmpty(); }, limit);
}

bool DeskProcess::waitForState(const QString& object, const QString& key, const QString& value,
                               std::chrono::milliseconds limit) {
    return test_support::waitUntil([&] { return textOf(state(object).value(key)) == value; },
                                   limit);
}

bool DeskProcess::xdotool(const QStringList& arguments) {
    return runOnDisplay(_display, QStringLiteral("xdotool"), arguments).has_value();
}

bool DeskProcess::click(const QRect& rect) {
    if (rect.isEmpty()) return false;
    // QRect's centre rounds down to a whole pixel: x 100 with width 40 covers 100 to 139 and gives
    // 119.
    const QPoint centre = rect.center();
    return xdotool({QStringLiteral("mousemove"), QString::number(centre.x()),
                    QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
}

bool DeskProcess::clickItem(const QString& text) {
    return click(waitForItem(text));
}

bool DeskProcess::chooseFromMenu(const QString& button, const QString& entry,
                                 std::chrono::milliseconds wait) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!clickItem(button)) return false;
        const QRect rect = waitForItem(entry, wait);
        // The rectangle just found is clicked directly, without another search. Only a missing
        // entry leads to another round, at most three in all; a button that never shows ends the
        // method at once.
        if (!rect.isEmpty()) return click(rect);
    }
    return false;
}

std::optional<QString> DeskProcess::_windowId() {
    const QJsonObject window = request(QStringLiteral("window"));
    if (window.contains(QStringLiteral("error"))) return std::nullopt;
    // JSON numbers are doubles, which hold a 32-bit window ID exactly. The integer cast keeps all
    // digits in the text: 2097155 printed as a double would become "2.09716e+06", which names no
    // window.
    return QString::number(static_cast<qulonglong>(window.value(QStringLiteral("id")).toDouble()));
}

bool DeskProcess::resizeWindow(int width, int height) {
    const std::optional<QString> id = _windowId();
    if (!id || !xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), *id,
                         QString::number(width), QString::number(height)})) {
        return false;
    }
    // The X server can have the new size before the program has handled the event, so the
    // program's own view of its width is polled as well.
    return test_support::waitUntil(
        [&] {
            return request(QStringLiteral("window")).value(QStringLiteral("width")).toInt() ==
                   width;
        },
        5s);
}

bool DeskProcess::focusWindow() {
    const std::optional<QString> id = _windowId();
    if (!id || !xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), *id})) {
        return false;
    }
    return test_support::waitUntil(
        [this] {
            return request(QStringLiteral("window")).value(QStringLiteral("active")).toBool();
        },
        5s);
}

std::optional<QString> runOnDisplay(const QString& display, const QString& program,
                                    const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    // Starts from the test's environment, not the desk's, so the tool keeps the test user's home
    // and settings and only the display differs.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted(5'000)) return std::nullopt;
    process.write(input);
    process.closeWriteChannel();
    // A timeout, a crash and a nonzero exit code all give nullopt. A successful program that
    // prints nothing gives an empty string, so callers must test has_value() rather than the text.
    if (!process.waitForFinished(15'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace pellora::e2e

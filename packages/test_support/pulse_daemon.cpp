/*
 * Runs a private sound server as a child process and drives it from the calling thread, mostly
 * through command-line tools. The constructor starts the server in a temporary directory and polls
 * it with `pactl`; the other calls then reach it through the same socket address. Playing a tone
 * means loading a module into the server and remembering its index until the tone is stopped,
 * while recording reads raw samples from a second tool's standard output. The calls block, and
 * each child is set up to receive SIGTERM when its parent ends.
 */
#include "test_support/pulse_daemon.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cstring>

namespace pellora::test_support {

// Call it before start(): the modifier runs in the child between fork and exec, and the death
// signal stays set across the exec. Linux ties the signal to the thread that started the child, so
// that thread has to live as long as the child is needed.
void dieWithParent(QProcess& process) {
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

PulseDaemon::PulseDaemon() {
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary directory");
        return;
    }
    const QString runtime = _dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), _dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), _dir.filePath(QStringLiteral("state")));
    // These three would lead the server to the session the test was started from.
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    _process = std::make_unique<QProcess>();
    _process->setProcessEnvironment(env);
    _process->setStandardOutputFile(QProcess::nullDevice());
    // The server logs to standard error, so this file is what the constructor quotes in error()
    // when no answer comes.
    _process->setStandardErrorFile(_dir.filePath(QStringLiteral("pulseaudio.log")));
    dieWithParent(*_process);
    // No configuration file (-n): only the socket and the null sink, nothing of the machine's.
    _process->start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                     QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                     QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
                     QStringLiteral("-L"),
                     QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") +
                         _dir.filePath(QStringLiteral("native")),
                     QStringLiteral("-L"),
                     QStringLiteral("module-null-sink sink_name=out rate=48000 channels=2")});
    if (!_process->waitForStarted(5'000)) {
        _error = QStringLiteral("cannot run pulseaudio: ") + _process->errorString();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10'000) {
        if (_process->state() != QProcess::Running) break;
        if (pactl({QStringLiteral("info")})) {
            _running = true;
            return;
        }
        QThread::msleep(50);
    }
    QFile log(_dir.filePath(QStringLiteral("pulseaudio.log")));
    _error = QStringLiteral("pulseaudio did not answer: ") +
             (log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString());
}

PulseDaemon::~PulseDaemon() {
    // Without a temporary directory the constructor returned before making a process.
    if (!_process) return;
    _process->terminate();
    if (!_process->waitForFinished(5'000)) {
        _process->kill();
        _process->waitForFinished(2'000);
    }
}

QString PulseDaemon::server() const {
    return QStringLiteral("unix:") + _dir.filePath(QStringLiteral("native"));
}

std::optional<QString> PulseDaemon::pactl(const QStringList& arguments) {
    QProcess job;
    dieWithParent(job);
    job.start(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), server()} + arguments);
    // waitForFinished() also returns false when the program could not be started, so a missing
    // `pactl` ends here too.
    if (!job.waitForFinished(10'000) || job.exitStatus() != QProcess::NormalExit ||
        job.exitCode() != 0) {
        job.kill();
        job.waitForFinished(1'000);
        return std::nullopt;
    }
    // Trimming matters to playTone(): `load-module` prints the new module's index and a newline,
    // and stopTone() passes that text back as an argument.
    return QString::fromUtf8(job.readAllStandardOutput()).trimmed();
}

bool PulseDaemon::playTone(int hz) {
    // One module index is remembered, so a tone still playing has to go first, or its index would
    // be overwritten and it would play on.
    stopTone();
    _toneModule = pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                         QStringLiteral("sink=") + sinkName(),
                         QStringLiteral("frequency=") + QString::number(hz)});
    return _toneModule.has_value();
}

void PulseDaemon::stopTone() {
    if (!_toneModule) return;
    pactl({QStringLiteral("unload-module"), *_toneModule});
    _toneModule.reset();
}

std::vector<std::int16_t> PulseDaemon::record(std::chrono::milliseconds length) {
    // Bytes for 16-bit stereo: 500 ms gives 500 * 48000 / 1000 = 24000 frames, times 2 channels
    // and 2 bytes = 96000.
    const qint64 wanted = length.count() * kRate / 1000 * kChannels * 2;
    QProcess recorder;
    dieWithParent(recorder);
    recorder.start(QStringLiteral("pacat"),
                   {QStringLiteral("--record"), QStringLiteral("--server=") + server(),
                    QStringLiteral("--device=") + monitorName(), QStringLiteral("--raw"),
                    QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                    QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=10")});
    if (!recorder.waitForStarted(5'000)) return {};
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    // The 10 s on top of the length cover the time the recorder needs to connect and deliver its
    // first samples.
    while (bytes.size() < wanted && timer.elapsed() < length.count() + 10'000) {
        if (recorder.waitForReadyRead(1'000)) bytes += recorder.readAllStandardOutput();
        if (recorder.state() != QProcess::Running) break;
    }
    recorder.kill();
    recorder.waitForFinished(2'000);
    // A recording that fell short counts as failed. One that ran over is cut to `wanted` bytes by
    // the copy below, as the last chunk read may be larger than needed.
    if (bytes.size() < wanted) return {};
    std::vector<std::int16_t> samples(static_cast<std::size_t>(wanted / 2));
    std::memcpy(samples.data(), bytes.constData(), static_cast<std::size_t>(wanted));
    return samples;
}

}  // namespace pellora::test_support

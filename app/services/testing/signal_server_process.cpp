/*
 * Runs the server binary as a child process and finds out from its standard output which port it
 * took. start() ends an earlier child, points the new one at the database and log in the data
 * directory, and reads lines until the port is announced. url() is built from that port, which
 * outlasts kill() so that a restart can ask for it again.
 */
#include "services/testing/signal_server_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include "test_support/pulse_daemon.h"

namespace pellora::test_support {

SignalServerProcess::SignalServerProcess(QString binary, QString dataDir, QStringList extraArgs)
    : _binary(std::move(binary)), _dataDir(std::move(dataDir)), _extraArgs(std::move(extraArgs)) {}

SignalServerProcess::~SignalServerProcess() {
    kill();
}

bool SignalServerProcess::start(quint16 port) {
    // The earlier child has to go first: it uses the same owners.db and, on a restart with a fixed
    // port, the same port.
    kill();
    _process = std::make_unique<QProcess>();
    _process->setProgram(_binary);
    QStringList args{
        QStringLiteral("--listen"),  QStringLiteral("127.0.0.1:%1").arg(port),
        QStringLiteral("--db"),      QDir(_dataDir).filePath(QStringLiteral("owners.db")),
        QStringLiteral("--threads"), QStringLiteral("1")};
    args += _extraArgs;
    _process->setArguments(args);
    _process->setStandardErrorFile(QDir(_dataDir).filePath(QStringLiteral("server.log")),
                                   QIODevice::Append);
    // A test stopped at its time-out must not leave its server behind (holding, among others,
    // every descriptor the test inherited).
    dieWithParent(*_process);
    _process->start();
    if (!_process->waitForStarted(10'000)) return false;

    const QByteArray prefix = "listening on 127.0.0.1:";
    QByteArray output;
    QDeadlineTimer deadline(10'000);
    while (!deadline.hasExpired()) {
        // Lines already buffered are looked for first, since they would not raise readyRead again.
        // The short wait keeps the exit and deadline checks below coming round.
        if (_process->canReadLine() || _process->waitForReadyRead(100)) {
            while (_process->canReadLine()) {
                const QByteArray line = _process->readLine().trimmed();
                if (line.startsWith(prefix)) {
                    bool ok = false;
                    const uint value = line.mid(prefix.size()).toUInt(&ok);
                    // The range is checked before the cast, which would otherwise wrap: 70000
                    // would become port 4464.
                    if (!ok || value == 0 || value > 65535) return false;
                    _port = static_cast<quint16>(value);
                    return true;
                }
            }
        }
        if (_process->state() == QProcess::NotRunning) return false;
    }
    return false;
}

void SignalServerProcess::kill() {
    if (!_process) return;
    if (_process->state() != QProcess::NotRunning) {
        _process->kill();
        _process->waitForFinished(10'000);
    }
    _process.reset();
}

bool SignalServerProcess::isRunning() const {
    // A child that is still starting does not count as running.
    return _process && _process->state() == QProcess::Running;
}

QUrl SignalServerProcess::url() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(_port));
}

QString SignalServerProcess::log() const {
    QFile file(QDir(_dataDir).filePath(QStringLiteral("server.log")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace pellora::test_support

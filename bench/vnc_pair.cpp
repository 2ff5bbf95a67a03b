#include "vnc_pair.h"

#include <QStandardPaths>
#include <QTcpServer>

#include "services/testing/wait_until.h"

namespace pellora::bench {
namespace {

const QString kServer = QStringLiteral("X0tigervnc");
const QString kViewer = QStringLiteral("vncviewer");

quint16 freeLocalPort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

qint64 pidOf(const std::unique_ptr<QProcess>& process) {
    return process && process->state() == QProcess::Running ? process->processId() : 0;
}

void stopProcess(std::unique_ptr<QProcess>& process) {
    if (!process) return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

}  // namespace

QString VncPair::missingPrograms() {
    QStringList missing;
    for (const QString& program : {kServer, kViewer}) {
        if (QStandardPaths::findExecutable(program).isEmpty()) missing << program;
    }
    return missing.join(QStringLiteral(", "));
}

VncPair::VncPair(QString home) : _home(std::move(home)) {}

VncPair::~VncPair() {
    stop();
}

std::unique_ptr<QProcess> VncPair::_start(const QString& program, const QStringList& arguments,
                                          const QString& display) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), _home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), _home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments);
    if (!process->waitForStarted(5000)) return nullptr;
    return process;
}

bool VncPair::startServer(const QString& hostDisplay) {
    _port = freeLocalPort();
    if (_port == 0) return false;
    _server = _start(kServer,
                     {QStringLiteral("-display"), hostDisplay, QStringLiteral("-rfbport"),
                      QString::number(_port), QStringLiteral("-SecurityTypes"),
                      QStringLiteral("None"), QStringLiteral("-localhost")},
                     hostDisplay);
    if (!_server) return false;
    QByteArray output;
    return test_support::waitUntil(
               [&] {
                   output += _server->readAll();
                   return output.contains("Listening for VNC connections") ||
                          _server->state() != QProcess::Running;
               },
               std::chrono::seconds(10)) &&
           _server->state() == QProcess::Running;
}

bool VncPair::startViewer(const QString& clientDisplay) {
    _viewer = _start(
        kViewer,
        {QStringLiteral("-FullScreen"), QStringLiteral("127.0.0.1::") + QString::number(_port)},
        clientDisplay);
    return _viewer != nullptr;
}

void VncPair::stop() {
    stopProcess(_viewer);
    stopProcess(_server);
}

qint64 VncPair::serverPid() const {
    return pidOf(_server);
}
qint64 VncPair::viewerPid() const {
    return pidOf(_viewer);
}

QString VncPair::log() {
    QString text;
    for (QProcess* process : {_server.get(), _viewer.get()}) {
        if (process) text += QString::fromLocal8Bit(process->readAll());
    }
    return text;
}

}  // namespace pellora::bench

#include "features/shell/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <cstdio>

#include "core/settings_location.h"

namespace pellora {

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kWaitMs = 1000;

// Asks the program listening on `name` to show its window; false when none answers.
bool askRunningInstance(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kWaitMs)) return false;
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
    return true;
}

}  // namespace

QString SingleInstance::socketName(const SettingsLocation& location) {
    // The standard installation is the user's own configuration; others are their directory.
    const QString key =
        location.isStandard()
            ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/Pellora")
            : QDir(location.configDir()).absolutePath();
    const QByteArray digest =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("pellora-") + QString::fromLatin1(digest);
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const SettingsLocation& location) {
    const QString name = socketName(location);
    if (askRunningInstance(name)) return nullptr;
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered: a socket file left by a program that crashed is in the way.
    QLocalServer::removeServer(name);
    if (!server->listen(name)) {
        std::fprintf(stderr, "pellora: cannot watch for a second launch: %s\n",
                     qUtf8Printable(server->errorString()));
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(server)));
}

SingleInstance::SingleInstance(std::unique_ptr<QLocalServer> server) : _server(std::move(server)) {
    connect(_server.get(), &QLocalServer::newConnection, this,
            &SingleInstance::_serveNewConnections);
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::_serveNewConnections() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One request, one line; anything else is not ours and is ignored.
            if (!socket->canReadLine()) return;
            if (socket->readLine(64) == kShowRequest) Q_EMIT showRequested();
            socket->disconnectFromServer();
        });
    }
}

}  // namespace pellora

#include "features/shell/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>

#include "core/settings_location.h"

namespace pellora {

namespace {

constexpr int kWaitMs = 1000;
// A launch writes its few bytes at once; a connection still open after this is dropped.
constexpr int kReadLimitMs = 5000;
const char* const kMessageProperty = "launchRequestMessage";

// Whether the program at the other end of `socket` runs as this user. The socket's name is
// predictable and its file may sit in a shared temporary directory, so another user could
// listen there first; a password must not go to them.
bool peerIsThisUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                        &size) == 0 &&
           peer.uid == ::geteuid();
}

// Hands `message` to the program listening on `name`; false when none of this user answers
// or the message could not be written.
bool handToRunningInstance(const QString& name, const QByteArray& message) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kWaitMs)) return false;
    if (!peerIsThisUser(socket)) {
        std::fprintf(stderr, "pellora: %s is held by another user; not handing over to it\n",
                     qUtf8Printable(socket.fullServerName()));
        return false;
    }
    if (socket.write(message) != message.size() || !socket.waitForBytesWritten(kWaitMs)) {
        return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kWaitMs);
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

std::unique_ptr<SingleInstance> SingleInstance::claim(const SettingsLocation& location,
                                                      const LaunchRequest& request) {
    const QString name = socketName(location);
    QByteArray message = encodeLaunchRequest(request);
    // The command line was checked before; a request that still cannot be written at least
    // brings the window forward.
    if (message.isEmpty()) message = encodeLaunchRequest({});
    if (handToRunningInstance(name, message)) return nullptr;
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
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
        // The message is complete when the sender closes its end.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            _read(socket);
            const QVariant message = socket->property(kMessageProperty);
            socket->deleteLater();
            if (!message.isValid()) return;  // dropped as too long or too slow
            if (const std::optional<LaunchRequest> request =
                    decodeLaunchRequest(message.toByteArray())) {
                Q_EMIT requestReceived(*request);
            } else {
                std::fprintf(stderr, "pellora: ignored a malformed request from a second launch\n");
            }
        });
        socket->setProperty(kMessageProperty, QByteArray());
        QTimer::singleShot(kReadLimitMs, socket, [socket] {
            socket->setProperty(kMessageProperty, QVariant());
            socket->abort();
        });
    }
}

void SingleInstance::_read(QLocalSocket* socket) {
    if (!socket->isOpen()) return;
    const QVariant kept = socket->property(kMessageProperty);
    if (!kept.isValid()) {
        socket->readAll();
        return;
    }
    const QByteArray message = kept.toByteArray() + socket->readAll();
    if (message.size() > kMaxLaunchRequestBytes) {
        std::fprintf(stderr, "pellora: ignored an oversized request from a second launch\n");
        socket->setProperty(kMessageProperty, QVariant());
        socket->abort();
        return;
    }
    socket->setProperty(kMessageProperty, message);
}

}  // namespace pellora

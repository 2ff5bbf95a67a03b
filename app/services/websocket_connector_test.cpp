#include "services/websocket_connector.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocketServer>
#include <memory>

#include "services/testing/wait_until.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

// A real WebSocket server on loopback that records what it receives.
class EchoServer {
  public:
    EchoServer() : _server(QStringLiteral("test"), QWebSocketServer::NonSecureMode) {
        EXPECT_TRUE(_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&_server, &QWebSocketServer::newConnection, [this] {
            QWebSocket* socket = _server.nextPendingConnection();
            _clients.emplace_back(socket);
            QObject::connect(socket, &QWebSocket::textMessageReceived,
                             [this](const QString& m) { received.append(m); });
        });
    }
    QUrl url() const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(_server.serverPort()));
    }
    QWebSocket* client(int i) { return _clients.at(i).get(); }
    std::size_t clientCount() const { return _clients.size(); }

    QStringList received;

  private:
    QWebSocketServer _server;
    std::vector<std::unique_ptr<QWebSocket>> _clients;
};

using test_support::spinFor;
using test_support::waitUntil;

// Counts the emissions of one signal (QSignalSpy needs the QtTest module).
class SignalCounter {
  public:
    template <typename Signal>
    SignalCounter(SafeWebSocketChannel* channel, Signal signal) {
        QObject::connect(channel, signal, [this] { ++_count; });
    }
    int count() const { return _count; }

  private:
    int _count = 0;
};

quint16 unusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();  // closed again when probe goes away
}

TEST(WebSocketConnector, NothingListeningGivesOneErrorThenEnd) {
    auto channel =
        connectSignalingSocket(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(unusedPort())));
    SignalCounter errors(channel.get(), &SafeWebSocketChannel::errorOccurred);
    SignalCounter ends(channel.get(), &SafeWebSocketChannel::ended);
    ASSERT_TRUE(waitUntil([&] { return channel->isEnded(); }));
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(ends.count(), 1);
    EXPECT_TRUE(channel->isReady());
    QCoro::waitFor(channel->ready());  // completes without error
}

TEST(WebSocketConnector, QueuedMessagesArriveInOrderAndOverflowIsDropped) {
    EchoServer server;
    auto channel = connectSignalingSocket(server.url());
    for (int i = 0; i < SafeWebSocketChannel::kPendingCapacity + 1; ++i) {
        channel->add(QString::number(i));
    }
    QCoro::waitFor(channel->ready());
    channel->add(QStringLiteral("after-open"));
    ASSERT_TRUE(waitUntil([&] { return server.received.size() == 65; }));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(server.received.at(i), QString::number(i));
    EXPECT_EQ(server.received.last(), QStringLiteral("after-open"));  // the 65th was dropped
}

TEST(WebSocketConnector, ReceivesAndEndsWithTheServersCloseCode) {
    EchoServer server;
    auto channel = connectSignalingSocket(server.url());
    QStringList texts;
    QObject::connect(channel.get(), &SafeWebSocketChannel::textReceived,
                     [&](const QString& m) { texts.append(m); });
    SignalCounter errors(channel.get(), &SafeWebSocketChannel::errorOccurred);
    ASSERT_TRUE(waitUntil([&] { return server.clientCount() == 1; }));
    server.client(0)->sendTextMessage(QStringLiteral("hello"));
    ASSERT_TRUE(waitUntil([&] { return texts.size() == 1; }));
    server.client(0)->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye"));
    ASSERT_TRUE(waitUntil([&] { return channel->isEnded(); }));
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(channel->closeCode(), 1001);
    EXPECT_EQ(channel->closeReason(), QStringLiteral("bye"));
}

TEST(WebSocketConnector, CloseDuringHandshakeEndsAtOnceAndSendsNothing) {
    // Accepts TCP but never answers the upgrade request.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QByteArray seen;
    std::vector<QTcpSocket*> peers;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        QTcpSocket* peer = silent.nextPendingConnection();
        peers.push_back(peer);
        QObject::connect(peer, &QTcpSocket::readyRead, [&seen, peer] { seen += peer->readAll(); });
    });
    auto channel = connectSignalingSocket(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(silent.serverPort())));
    channel->add(QStringLiteral("queued"));
    ASSERT_TRUE(waitUntil([&] { return seen.contains("Upgrade"); }));
    SignalCounter ends(channel.get(), &SafeWebSocketChannel::ended);
    SignalCounter errors(channel.get(), &SafeWebSocketChannel::errorOccurred);
    auto first = channel->close();
    EXPECT_EQ(ends.count(), 1);  // ended synchronously, before any wait
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(channel->close());  // a second close completes too
    spinFor(100ms);
    EXPECT_EQ(ends.count(), 1);
    EXPECT_EQ(errors.count(), 0);
    EXPECT_FALSE(seen.contains("queued"));
    EXPECT_THROW(channel->add(QStringLiteral("late")), ChannelClosedError);
    try {
        channel->add(QStringLiteral("late"));
    } catch (const ChannelClosedError& e) {
        EXPECT_STREQ(e.what(), "WebSocket is closed");
    }
}

TEST(WebSocketConnector, HandshakeLimitEndsTheAttempt) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    WebSocketTiming timing;
    timing.handshakeLimit = 150ms;
    auto channel = connectSignalingSocket(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(silent.serverPort())), timing);
    SignalCounter errors(channel.get(), &SafeWebSocketChannel::errorOccurred);
    ASSERT_TRUE(waitUntil([&] { return channel->isEnded(); }, 3s));
    EXPECT_EQ(errors.count(), 1);
}

}  // namespace
}  // namespace pellora

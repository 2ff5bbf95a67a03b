#include "services/websocket_connector.h"

#include <qcoro/qcorosignal.h>

#include <QLoggingCategory>

namespace pellora {

Q_LOGGING_CATEGORY(lcWebSocket, "pellora.signaling.socket", QtInfoMsg)

SafeWebSocketChannel::SafeWebSocketChannel(const QUrl& url, WebSocketTiming timing, QObject* parent)
    : QObject(parent), _url(url), _timing(timing) {
    _handshakeTimer.setSingleShot(true);
    connect(&_handshakeTimer, &QTimer::timeout, this,
            [this] { _onFailure(QStringLiteral("WebSocket handshake timed out")); });
    connect(&_pingTimer, &QTimer::timeout, this, [this] {
        if (_socket && _open) _socket->ping();
    });
    // Deferred so that a caller can connect to the signals before anything happens.
    QTimer::singleShot(0, this, &SafeWebSocketChannel::_start);
}

SafeWebSocketChannel::~SafeWebSocketChannel() {
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
    // A coroutine still waiting in ready() must not wait forever.
    _completeReady();
}

void SafeWebSocketChannel::_start() {
    if (_closed) return;
    _socket = std::make_unique<QWebSocket>();
    QWebSocket* socket = _socket.get();
    connect(socket, &QWebSocket::connected, this, &SafeWebSocketChannel::_onConnected);
    // Qt 6.4 names the signal error(); later versions add errorOccurred() as well.
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &SafeWebSocketChannel::_onSocketError);
    connect(socket, &QWebSocket::disconnected, this, &SafeWebSocketChannel::_onDisconnected);
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
        if (!_closed) Q_EMIT textReceived(message);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& message) {
        if (!_closed) Q_EMIT binaryReceived(message);
    });
    _handshakeTimer.start(_timing.handshakeLimit);
    socket->open(_url);
}

void SafeWebSocketChannel::_onConnected() {
    if (_ended) return;
    _handshakeTimer.stop();
    _open = true;
    _pingTimer.start(_timing.pingInterval);
    // The queue goes out before ready() completes, so that nothing a waiter of ready()
    // adds can overtake it. A failing send is not fatal here: the socket reports its own
    // end if it broke (and then _socket is gone and the loop stops).
    std::deque<QString> pending = std::move(_pending);
    _pending.clear();
    for (const QString& message : pending) {
        if (!_socket || !_open) break;
        _socket->sendTextMessage(message);
    }
    _completeReady();
}

QString SafeWebSocketChannel::_socketErrorText() const {
    return _socket ? _socket->errorString() : QStringLiteral("WebSocket error");
}

void SafeWebSocketChannel::_onSocketError() {
    if (_ended) return;
    _onFailure(_socketErrorText());
}

// A failed attempt, or an error on the open socket: one error, then the end.
void SafeWebSocketChannel::_onFailure(const QString& error) {
    if (_ended) return;
    _handshakeTimer.stop();
    _pingTimer.stop();
    std::optional<int> code;
    QString reason;
    if (_socket) {
        if (_open) {
            code = static_cast<int>(_socket->closeCode());
            reason = _socket->closeReason();
        }
        _socket->disconnect(this);
        _socket->abort();
        _socket.release()->deleteLater();  // we may be inside one of its signals
    }
    _open = false;
    _pending.clear();
    qCDebug(lcWebSocket) << "WebSocket to" << _url.host() << "failed:" << error;
    _completeReady();
    if (!_closed) Q_EMIT errorOccurred(error);
    _endStream(code, reason);
}

void SafeWebSocketChannel::_onDisconnected() {
    if (_ended) return;
    if (!_open) {
        // The connection dropped during the opening handshake.
        _onFailure(_socketErrorText());
        return;
    }
    _pingTimer.stop();
    const int code = static_cast<int>(_socket->closeCode());
    const QString reason = _socket->closeReason();
    _socket->disconnect(this);
    _socket.release()->deleteLater();
    _open = false;
    _completeReady();
    _endStream(code, reason);
}

void SafeWebSocketChannel::_completeReady() {
    if (_ready) return;
    _ready = true;
    Q_EMIT readyReached();
}

void SafeWebSocketChannel::_endStream(std::optional<int> code, const QString& reason) {
    if (!_closeCode && _closeReason.isEmpty()) {
        _closeCode = code;
        _closeReason = reason;
    }
    if (_ended) return;
    _ended = true;
    Q_EMIT ended();
}

QCoro::Task<> SafeWebSocketChannel::ready() {
    if (_ready) co_return;
    co_await qCoro(this, &SafeWebSocketChannel::readyReached);
}

void SafeWebSocketChannel::add(const QString& message) {
    if (_closed) throw ChannelClosedError();
    if (_socket && _open) {
        _socket->sendTextMessage(message);
        return;
    }
    if (_ended) return;  // the attempt failed; the stream already told the owner
    if (_pending.size() < kPendingCapacity) _pending.push_back(message);
}

void SafeWebSocketChannel::flush() {
    if (_socket && _open) _socket->flush();
}

QCoro::Task<> SafeWebSocketChannel::close() {
    if (_closed) co_return;
    _closed = true;
    _pending.clear();
    _handshakeTimer.stop();
    _pingTimer.stop();
    std::unique_ptr<QWebSocket> socket = std::move(_socket);
    const bool wasOpen = _open;
    _open = false;
    const std::chrono::milliseconds closeWait = _timing.closeWait;
    if (socket) socket->disconnect(this);
    // The stream ends now; the close handshake below only tidies up the socket. From here
    // on this coroutine touches nothing but `socket`, so the channel may be destroyed
    // while it waits.
    _completeReady();
    _endStream(std::nullopt, QString());
    if (socket && wasOpen) {
        socket->close();
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            co_await qCoro(socket.get(), &QWebSocket::disconnected, closeWait);
        }
    }
    if (socket) {
        // A handshake still in progress is cut off here, so a socket that would have
        // opened later never sends anything.
        socket->abort();
        socket.release()->deleteLater();
    }
}

SignalingChannelPtr connectSignalingSocket(const QUrl& url, WebSocketTiming timing) {
    return SignalingChannelPtr(new SafeWebSocketChannel(url, timing));
}

}  // namespace pellora

#pragma once
// One guarded WebSocket connection attempt to the signaling server.
//
// The signaling service treats every failure alike (drop the channel, reconnect
// later), so this channel turns every outcome into one of two endings of its
// incoming stream: errorOccurred() followed by ended(), or just ended(). It can be
// created without waiting, accepts messages before the socket is open (up to 64,
// sent in order once it opens), never throws from its constructor and ends its
// stream exactly once, whatever the network does.
//
// Thread: the Qt main thread only. A channel serves one connection; reconnecting
// creates a new one. Destroy it with deleteLater() (SignalingChannelPtr does) because
// its owner typically drops it from inside one of its signals. A channel may be dropped
// while its close() is still waiting for the close handshake: that wait holds only the
// socket, not the channel.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/delete_later.h"

namespace pellora {

struct WebSocketTiming {
    std::chrono::milliseconds handshakeLimit{10'000};  // whole opening handshake
    std::chrono::milliseconds pingInterval{15'000};    // WebSocket protocol pings once open
    std::chrono::milliseconds closeWait{1'000};        // close handshake wait in close()
};

// Thrown by SafeWebSocketChannel::add() after close().
class ChannelClosedError : public std::logic_error {
  public:
    ChannelClosedError() : std::logic_error("WebSocket is closed") {}
};

class SafeWebSocketChannel : public QObject {
    Q_OBJECT
  public:
    static constexpr int kPendingCapacity = 64;

    // Starts connecting on the next event-loop turn; returns at once.
    explicit SafeWebSocketChannel(const QUrl& url, WebSocketTiming timing = {},
                                  QObject* parent = nullptr);
    ~SafeWebSocketChannel() override;

    // Completes, never with an error, once the socket is open, the attempt has
    // failed or the channel was closed (or destroyed). It does not tell which: the
    // stream does.
    QCoro::Task<> ready();
    bool isReady() const { return _ready; }
    bool isEnded() const { return _ended; }
    bool isClosed() const { return _closed; }

    // Sends a text message, queueing it while the socket is still opening (beyond
    // 64 queued messages it is dropped; queued messages go out in order, before any
    // message added after the socket opened). After a failed attempt the message is
    // dropped: the stream has already reported the failure. Throws ChannelClosedError
    // after close().
    void add(const QString& message);

    // Hands what is queued in the open socket to the operating system now, without waiting
    // (for a program that is about to exit and cannot run its event loop any more).
    void flush();

    // Closes the channel; any number of calls. Waits for the close handshake at most
    // WebSocketTiming::closeWait.
    QCoro::Task<> close();

    // The first close code and reason seen; empty when the end had none.
    std::optional<int> closeCode() const { return _closeCode; }
    QString closeReason() const { return _closeReason; }

  Q_SIGNALS:
    // The incoming stream: messages until the end, at most one errorOccurred() right
    // before ended(), and ended() exactly once. Nothing is emitted after close() but
    // that close()'s own ended() (when the stream had not ended yet).
    void textReceived(const QString& message);
    void binaryReceived(const QByteArray& message);
    void errorOccurred(const QString& error);
    void ended();
    // ready() completion (internal to ready(); emitted once).
    void readyReached();

  private:
    void _start();
    void _onConnected();
    void _onFailure(const QString& error);
    void _onSocketError();
    void _onDisconnected();
    void _completeReady();
    void _endStream(std::optional<int> code, const QString& reason);
    QString _socketErrorText() const;

    QUrl _url;
    WebSocketTiming _timing;
    std::unique_ptr<QWebSocket> _socket;  // null after close()
    bool _open = false;
    QTimer _handshakeTimer;
    QTimer _pingTimer;
    std::deque<QString> _pending;
    bool _closed = false;
    bool _ready = false;
    bool _ended = false;
    std::optional<int> _closeCode;
    QString _closeReason;
};

using SignalingChannelPtr = DeleteLaterPtr<SafeWebSocketChannel>;

// Creates the channel and starts connecting in the background; never throws.
SignalingChannelPtr connectSignalingSocket(const QUrl& url, WebSocketTiming timing = {});

}  // namespace pellora

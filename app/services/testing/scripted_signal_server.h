#pragma once
// Test support: a tiny WebSocket server on loopback whose answers the test scripts, for
// the server behaviours a real signaling server does not show on purpose (it never
// answers "register", it goes silent, it keeps refusing an ID).
//
// Every connection is numbered from 0 in the order it was accepted. Every text frame
// received is recorded with its connection. By default nothing is answered; the answer
// switches below make it answer "register" and "ping" itself.
//
// Thread: the Qt main thread.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocketServer>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class QWebSocket;

namespace pellora::test_support {

class ScriptedSignalServer : public QObject {
    Q_OBJECT
  public:
    struct Received {
        int connection = 0;
        // The frame as JSON; a text that is not JSON is kept as {"raw": text}.
        nlohmann::ordered_json message;
        std::string type() const;
    };

    explicit ScriptedSignalServer(QObject* parent = nullptr);
    ~ScriptedSignalServer() override;

    // ws://127.0.0.1:<port>/ws; the server listens from construction on.
    QUrl url() const;
    bool isListening() const;

    // Answer {"type":"registered"} to every "register".
    bool answerRegister = false;
    // Answer {"type":"pong"} to every "ping".
    bool answerPing = false;

    int connectionCount() const { return static_cast<int>(_connections.size()); }
    // True while connection `index` is open.
    bool isOpen(int index) const;

    const std::vector<Received>& received() const { return _received; }
    // Frames of `type`, of one connection or (connection < 0) of all.
    std::vector<nlohmann::ordered_json> messagesOfType(const std::string& type,
                                                       int connection = -1) const;
    int countOfType(const std::string& type, int connection = -1) const;

    // Sends on connection `index` (nothing when it is closed).
    void sendText(int index, const QString& text);
    void sendJson(int index, const nlohmann::ordered_json& message);
    void sendBinary(int index, const QByteArray& data);
    // Closes connection `index` with a close frame.
    void closeConnection(int index);

  Q_SIGNALS:
    void frameReceived(int connection, const QString& text);

  private:
    void _onNewConnection();
    void _onText(int index, const QString& text);

    QWebSocketServer _server;
    std::vector<std::unique_ptr<QWebSocket>> _connections;
    std::vector<bool> _open;
    std::vector<Received> _received;
};

}  // namespace pellora::test_support

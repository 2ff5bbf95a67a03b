/*
 * Accepts WebSocket clients on loopback, records what they send and lets a test reply by
 * connection number. A new socket gets the next index, which its signal handlers capture; incoming
 * text is parsed, recorded, optionally answered and then announced through frameReceived. Sockets
 * and open flags are parallel vectors that only grow, so an index stays valid after its connection
 * has closed. The sending and closing methods rely on isOpen() for both the range check and the
 * state check.
 */
#include "services/testing/scripted_signal_server.h"

#include <QWebSocket>

namespace pellora::test_support {

using Json = nlohmann::ordered_json;

// Gives an empty string when "type" is missing or not a string, as for {"type":5}; find() also
// returns end() for JSON that is not an object, such as a bare number.
std::string ScriptedSignalServer::Received::type() const {
    const auto it = message.find("type");
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ScriptedSignalServer::ScriptedSignalServer(QObject* parent)
    : QObject(parent), _server(QStringLiteral("scripted-signal"), QWebSocketServer::NonSecureMode) {
    // Port 0 lets the system pick a free port, which url() reads back, so several servers can run
    // side by side.
    _server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&_server, &QWebSocketServer::newConnection, this,
                     &ScriptedSignalServer::_onNewConnection);
}

ScriptedSignalServer::~ScriptedSignalServer() {
    for (auto& socket : _connections) {
        // Must come before abort() and the members' destruction: _open is destroyed before
        // _connections, so a late disconnected signal would write to a dead vector.
        socket->disconnect(this);
        socket->abort();
    }
}

QUrl ScriptedSignalServer::url() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(_server.serverPort()));
}

bool ScriptedSignalServer::isListening() const {
    return _server.isListening();
}

bool ScriptedSignalServer::isOpen(int index) const {
    return index >= 0 && index < connectionCount() && _open[static_cast<std::size_t>(index)];
}

void ScriptedSignalServer::_onNewConnection() {
    while (QWebSocket* socket = _server.nextPendingConnection()) {
        // Taken before the push, so it is the new socket's own position; the two vectors must grow
        // together.
        const int index = connectionCount();
        _connections.emplace_back(socket);
        _open.push_back(true);
        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                         [this, index](const QString& text) { _onText(index, text); });
        QObject::connect(socket, &QWebSocket::disconnected, this,
                         [this, index] { _open[static_cast<std::size_t>(index)] = false; });
    }
}

void ScriptedSignalServer::_onText(int index, const QString& text) {
    // With exceptions turned off, bad input yields a discarded value; the text "hi" is then stored
    // as {"raw":"hi"} and has an empty type.
    Json message = Json::parse(text.toStdString(), nullptr, false);
    if (message.is_discarded()) message = Json{{"raw", text.toStdString()}};
    // Recorded before any reply or signal, so a frameReceived slot already finds the frame in
    // received().
    _received.push_back({index, message});
    const std::string type = _received.back().type();
    if (answerRegister && type == "register") sendJson(index, Json{{"type", "registered"}});
    if (answerPing && type == "ping") sendJson(index, Json{{"type", "pong"}});
    Q_EMIT frameReceived(index, text);
}

std::vector<Json> ScriptedSignalServer::messagesOfType(const std::string& type,
                                                       int connection) const {
    std::vector<Json> result;
    for (const Received& frame : _received) {
        if ((connection < 0 || frame.connection == connection) && frame.type() == type) {
            result.push_back(frame.message);
        }
    }
    return result;
}

int ScriptedSignalServer::countOfType(const std::string& type, int connection) const {
    return static_cast<int>(messagesOfType(type, connection).size());
}

void ScriptedSignalServer::sendText(int index, const QString& text) {
    if (isOpen(index)) _connections[static_cast<std::size_t>(index)]->sendTextMessage(text);
}

void ScriptedSignalServer::sendJson(int index, const Json& message) {
    sendText(index, QString::fromStdString(message.dump()));
}

void ScriptedSignalServer::sendBinary(int index, const QByteArray& data) {
    if (isOpen(index)) _connections[static_cast<std::size_t>(index)]->sendBinaryMessage(data);
}

// The flag changes on the disconnected signal, not here, so isOpen() can still be true right after
// this call.
void ScriptedSignalServer::closeConnection(int index) {
    if (isOpen(index)) _connections[static_cast<std::size_t>(index)]->close();
}

}  // namespace pellora::test_support

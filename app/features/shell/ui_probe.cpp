/*
 * Answers text requests on a local socket with JSON about registered objects, visible items and
 * the window. fromEnvironment() opens the server and builds the probe around it; each accepted
 * socket then passes its complete lines to answer(), which picks a query by the first word. State
 * is read afresh for each request, and a failed lookup comes back as an object with an "error"
 * member. An object has to be registered through expose() before a state request can find it.
 */
#include "ui_probe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdio>
#include <functional>

namespace pellora {
namespace {

// Undefined is the marker for "omit this property"; _state() checks for it before inserting.
QJsonValue jsonOf(const QMetaProperty& property, const QVariant& value) {
    if (property.isEnumType()) {
        const char* key = property.enumerator().valueToKey(value.toInt());
        // valueToKey() gives null for a number that matches no single key, so the bare number is
        // sent instead.
        return key ? QJsonValue(QString::fromLatin1(key)) : QJsonValue(value.toInt());
    }
    // Object pointers say nothing useful to a test and may dangle; leave them out.
    if (value.metaType().flags() & QMetaType::PointerToQObject) return QJsonValue::Undefined;
    // A type JSON has no form for is tried as a string, and becomes null if that fails; null is
    // still reported, unlike Undefined.
    return QJsonValue::fromVariant(value);
}

// A string property of the item, or an empty string when it has none.
QString stringProperty(const QQuickItem* item, const char* name) {
    const QVariant value = item->property(name);
    // The exact type check keeps a numeric "text" property from being converted and matched as if
    // it were a label.
    return value.metaType().id() == QMetaType::QString ? value.toString() : QString();
}

// Whether the item and every item above it are visible.
bool shown(const QQuickItem* item) {
    // isVisible() already takes the parents into account, but opacity() is the item's own value.
    // Transparent ancestors are covered by findItem(), which never descends past one.
    return item->isVisible() && item->opacity() > 0.0;
}

// Depth-first over the visual tree (popups and dialogs live under the window's overlay, which
// is part of it), stopping at the first item `match` accepts.
QQuickItem* findItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& match) {
    if (!root || !shown(root)) return nullptr;
    // The parent is tested before its children, so a control wins over an inner label carrying the
    // same text.
    if (match(root)) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, match)) return found;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<UiProbe> UiProbe::fromEnvironment(QQuickWindow* window) {
    const QString path = qEnvironmentVariable("PELLORA_UI_PROBE_SOCKET");
    if (path.isEmpty()) return nullptr;
    auto server = std::make_unique<QLocalServer>();
    // The access option has to be set before listen(), which creates the socket with it.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        std::fprintf(stderr, "pellora: UI probe socket %s: %s\n", qUtf8Printable(path),
                     qUtf8Printable(server->errorString()));
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot call it.
    return std::unique_ptr<UiProbe>(new UiProbe(window, std::move(server)));
}

UiProbe::UiProbe(QQuickWindow* window, std::unique_ptr<QLocalServer> server)
    : _window(window), _server(std::move(server)) {
    connect(_server.get(), &QLocalServer::newConnection, this, &UiProbe::_serveNewConnections);
}

// Defined here because the header only forward-declares QLocalServer, and unique_ptr needs the
// complete type to delete it.
UiProbe::~UiProbe() = default;

void UiProbe::expose(const QString& name, QObject* object) {
    // A second object under the same name replaces the first.
    _exposed.insert(name, object);
}

void UiProbe::_serveNewConnections() {
    // One signal may stand for several waiting connections, so the queue is drained. The sockets
    // are children of the server, which the probe owns, so the captured `this` outlives them.
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            // A read may bring part of a line or several lines; an unfinished one stays buffered
            // until its newline arrives.
            while (socket->canReadLine()) {
                const QString request = QString::fromUtf8(socket->readLine()).trimmed();
                socket->write(QJsonDocument(answer(request)).toJson(QJsonDocument::Compact));
                // Compact JSON contains no raw line breaks, so this newline marks the end of the
                // answer.
                socket->write("\n");
            }
        });
    }
}

QJsonObject UiProbe::answer(const QString& request) const {
    // Only the first space separates, so the argument may contain more: "item Log in" gives the
    // verb "item" and the argument "Log in".
    const qsizetype space = request.indexOf(QLatin1Char(' '));
    const QString verb = space < 0 ? request : request.left(space);
    const QString argument = space < 0 ? QString() : request.mid(space + 1);
    if (verb == QLatin1String("state")) return _state(argument);
    if (verb == QLatin1String("item")) return _item(argument);
    if (verb == QLatin1String("window")) return _windowState();
    return {{QStringLiteral("error"), QStringLiteral("unknown request: ") + verb}};
}

QJsonObject UiProbe::_state(const QString& name) const {
    // An unknown name and an object destroyed since expose() both yield null here and get the same
    // error.
    const QObject* object = _exposed.value(name).data();
    if (!object) return {{QStringLiteral("error"), QStringLiteral("nothing exposed as ") + name}};
    QJsonObject state;
    const QMetaObject* meta = object->metaObject();
    // Starting at QObject's own property count skips objectName but keeps what intermediate base
    // classes declare.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QJsonValue value = jsonOf(property, property.read(object));
        if (!value.isUndefined()) state.insert(QString::fromLatin1(property.name()), value);
    }
    return state;
}

QJsonObject UiProbe::_item(const QString& text) const {
    if (!_window) return {{QStringLiteral("error"), QStringLiteral("no window")}};
    QQuickItem* item = findItem(_window->contentItem(), [&text](QQuickItem* candidate) {
        return candidate->objectName() == text || stringProperty(candidate, "text") == text ||
               stringProperty(candidate, "placeholderText") == text;
    });
    if (!item) return {{QStringLiteral("error"), QStringLiteral("no visible item ") + text}};
    const QPointF topLeft = item->mapToGlobal(QPointF(0, 0));
    return {{QStringLiteral("x"), topLeft.x()},
            {QStringLiteral("y"), topLeft.y()},
            {QStringLiteral("width"), item->width()},
            {QStringLiteral("height"), item->height()},
            {QStringLiteral("enabled"), item->isEnabled()}};
}

QJsonObject UiProbe::_windowState() const {
    if (!_window) return {{QStringLiteral("error"), QStringLiteral("no window")}};
    // geometry() excludes the window manager's decorations, so this is the content area.
    const QRect frame = _window->geometry();
    // winId() creates the native window if there is none yet. JSON numbers are doubles, which hold
    // a 32-bit X id exactly.
    return {{QStringLiteral("id"), static_cast<double>(_window->winId())},
            {QStringLiteral("x"), frame.x()},
            {QStringLiteral("y"), frame.y()},
            {QStringLiteral("width"), frame.width()},
            {QStringLiteral("height"), frame.height()},
            {QStringLiteral("visible"), _window->isVisible()},
            {QStringLiteral("minimized"), (_window->windowStates() & Qt::WindowMinimized) != 0},
            {QStringLiteral("active"), _window->isActive()}};
}

}  // namespace pellora

#include "host_bridge/method_channel.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QMetaType>

namespace pellora {

Q_LOGGING_CATEGORY(lcChannel, "pellora.channel")

bool isChannelEncodable(const QVariant& value) {
    if (!value.isValid()) return true;  // null
    switch (value.metaType().id()) {
        case QMetaType::Nullptr:
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::QString:
        case QMetaType::QByteArray:
            return true;
        case QMetaType::QVariantList: {
            const QVariantList list = value.toList();
            for (const QVariant& item : list) {
                if (!isChannelEncodable(item)) return false;
            }
            return true;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                if (!isChannelEncodable(it.value())) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

MethodResponse MethodResponse::success(QVariant value) {
    MethodResponse r;
    r._kind = Kind::success;
    r._value = std::move(value);
    return r;
}

MethodResponse MethodResponse::error(QString code, QString message, QVariant details) {
    MethodResponse r;
    r._kind = Kind::error;
    r._code = std::move(code);
    r._message = std::move(message);
    r._value = std::move(details);
    return r;
}

MethodResponse MethodResponse::notImplemented() {
    return MethodResponse();
}

struct MethodReply::State {
    explicit State(ResponseCallback d) : deliver(std::move(d)) {}
    ~State() {
        if (!answered && deliver) {
            deliver(MethodResponse::error(QStringLiteral("unanswered"),
                                          QStringLiteral("the handler dropped the call")));
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ResponseCallback deliver;
    bool answered = false;
};

MethodReply::MethodReply(ResponseCallback deliver)
    : _state(std::make_shared<State>(std::move(deliver))) {}

void MethodReply::success(QVariant value) const {
    answer(MethodResponse::success(std::move(value)));
}

void MethodReply::error(QString code, QString message, QVariant details) const {
    answer(MethodResponse::error(std::move(code), std::move(message), std::move(details)));
}

void MethodReply::notImplemented() const {
    answer(MethodResponse::notImplemented());
}

void MethodReply::answer(MethodResponse response) const {
    if (_state->answered) {
        qCWarning(lcChannel) << "a call was answered twice; the second answer is dropped";
        return;
    }
    _state->answered = true;
    if (response.isSuccess() && !isChannelEncodable(response.value())) {
        // The result cannot cross the channel: the caller gets an error instead of a value
        // the other side could not have read.
        response = MethodResponse::error(QStringLiteral("encoding"),
                                         QStringLiteral("result cannot be encoded"));
    }
    if (_state->deliver) _state->deliver(response);
}

bool MethodReply::answered() const {
    return _state->answered;
}

ChannelMessenger::ChannelMessenger(QObject* parent) : QObject(parent) {}

ChannelMessenger& ChannelMessenger::instance() {
    // Never destroyed: plug-ins and static clients may still refer to it during exit.
    static ChannelMessenger* messenger = new ChannelMessenger();
    return *messenger;
}

void ChannelMessenger::setHandler(ChannelSide side, const QString& channel,
                                  MethodCallHandler handler) {
    const auto key = std::make_pair(static_cast<int>(side), channel);
    if (handler) {
        _handlers[key] = std::move(handler);
    } else {
        _handlers.erase(key);
    }
}

bool ChannelMessenger::hasHandler(ChannelSide side, const QString& channel) const {
    return _handlers.count(std::make_pair(static_cast<int>(side), channel)) > 0;
}

void ChannelMessenger::send(ChannelSide receiver, const QString& channel, const QString& method,
                            const QVariant& arguments, ResponseCallback onResponse) {
    if (!isChannelEncodable(arguments)) {
        throw ChannelEncodingError("argument of " + method.toStdString() +
                                   " cannot be encoded for channel " + channel.toStdString());
    }
    // Queued so that the caller's stack unwinds first and calls keep their order.
    _post([this, receiver, channel, method, arguments, onResponse = std::move(onResponse)]() {
        _deliver(receiver, channel, method, arguments, onResponse);
    });
}

namespace {

struct PostedWork final : QEvent {
    explicit PostedWork(std::function<void()> run) : QEvent(type()), run(std::move(run)) {}
    static QEvent::Type type() {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    std::function<void()> run;
};

}  // namespace

void ChannelMessenger::_post(std::function<void()> work) {
    QCoreApplication::postEvent(this, new PostedWork(std::move(work)), Qt::HighEventPriority);
}

bool ChannelMessenger::event(QEvent* event) {
    if (event->type() != PostedWork::type()) return QObject::event(event);
    static_cast<PostedWork*>(event)->run();
    return true;
}

void ChannelMessenger::_deliver(ChannelSide receiver, const QString& channel, const QString& method,
                                const QVariant& arguments, ResponseCallback onResponse) {
    QPointer<ChannelMessenger> self(this);
    // Answers go back through the event loop as well, never inline into the handler's stack.
    MethodReply reply([self, onResponse](const MethodResponse& response) {
        if (!onResponse || self.isNull()) return;
        self->_post([onResponse, response]() { onResponse(response); });
    });
    const auto it = _handlers.find(std::make_pair(static_cast<int>(receiver), channel));
    if (it == _handlers.end()) {
        reply.notImplemented();
        return;
    }
    // Copy: the handler may replace itself while it runs.
    const MethodCallHandler handler = it->second;
    handler(method, arguments, reply);
}

MethodChannel::MethodChannel(QString name, ChannelSide side, ChannelMessenger& messenger)
    : _name(std::move(name)), _side(side), _messenger(&messenger) {}

namespace {
ChannelSide otherSide(ChannelSide side) {
    return side == ChannelSide::application ? ChannelSide::platform : ChannelSide::application;
}
}  // namespace

PendingResponse MethodChannel::invokeMethod(const QString& method,
                                            const QVariant& arguments) const {
    auto state = std::make_shared<PendingResponse::State>();
    invokeMethod(method, arguments, [state](const MethodResponse& response) {
        state->response = response;
        if (state->waiter) {
            auto waiter = std::exchange(state->waiter, {});
            waiter.resume();
        }
    });
    return PendingResponse(state);
}

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments,
                                 ResponseCallback onResponse) const {
    if (_messenger.isNull()) {
        if (!isChannelEncodable(arguments)) {
            throw ChannelEncodingError("argument of " + method.toStdString() +
                                       " cannot be encoded");
        }
        if (onResponse) onResponse(MethodResponse::notImplemented());
        return;
    }
    _messenger->send(otherSide(_side), _name, method, arguments, std::move(onResponse));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
    if (_messenger.isNull()) return;
    _messenger->setHandler(_side, _name, std::move(handler));
}

}  // namespace pellora

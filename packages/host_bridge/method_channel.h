#pragma once
// The in-process method channel between the application logic and native plug-ins.
//
// A call is a method name plus an argument value (normally a QVariantMap) and gets exactly one
// answer: a value, a platform error (code, optional message, optional details) or
// not-implemented. Calls and answers are delivered through the Qt event loop, never inline, in
// the order they were sent, and ahead of other queued work (Qt::HighEventPriority): the calls
// are the remote user's input and what waits on the desk itself, and must not queue behind a
// file's chunks. Events travel the same way in the other direction; a sender that
// does not care about the answer passes no callback.
//
// Values must be what the standard codec carries: null, bool, integers, double, QString,
// QByteArray, and QVariantList / QVariantMap of those. Anything else is refused when the call
// is sent (ChannelEncodingError), before anything reaches the other side.
//
// Thread: everything here runs on the thread of the Qt event loop that owns the messenger (the
// main thread). The messenger must outlive every MethodChannel that refers to it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace pellora {

// An argument or result that the codec cannot carry.
class ChannelEncodingError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// True when the value (recursively) is something the codec carries.
bool isChannelEncodable(const QVariant& value);

// One answer of a method call.
class MethodResponse {
  public:
    enum class Kind {
        success,         // the call succeeded; value() is its result (null for none)
        error,           // the platform side failed: errorCode(), errorMessage(), errorDetails()
        notImplemented,  // no handler for the channel, or the handler does not know the method
    };

    static MethodResponse success(QVariant value = {});
    // A null `message` means "no message" (distinct from an empty one).
    static MethodResponse error(QString code, QString message = {}, QVariant details = {});
    static MethodResponse notImplemented();

    Kind kind() const { return _kind; }
    bool isSuccess() const { return _kind == Kind::success; }
    const QVariant& value() const { return _value; }
    const QString& errorCode() const { return _code; }
    const QString& errorMessage() const { return _message; }
    const QVariant& errorDetails() const { return _value; }

  private:
    Kind _kind = Kind::notImplemented;
    QVariant _value;
    QString _code;
    QString _message;
};

using ResponseCallback = std::function<void(const MethodResponse&)>;

// The handle a call handler answers through. Copies share one call: the first answer counts,
// later ones are ignored with a warning. A call whose every handle is dropped without an answer
// is answered with the error "unanswered" so that no caller waits forever.
class MethodReply {
  public:
    explicit MethodReply(ResponseCallback deliver);

    void success(QVariant value = {}) const;
    void error(QString code, QString message = {}, QVariant details = {}) const;
    void notImplemented() const;
    void answer(MethodResponse response) const;
    bool answered() const;

  private:
    struct State;
    std::shared_ptr<State> _state;
};

using MethodCallHandler =
    std::function<void(const QString& method, const QVariant& arguments, const MethodReply& reply)>;

// Which end of a channel a handler serves.
enum class ChannelSide {
    application,  // the application logic (receives the plug-in's events)
    platform,     // the native plug-in (receives the application's calls)
};

// The engine's messenger: routes calls on named channels between the two sides.
class ChannelMessenger : public QObject {
    Q_OBJECT
  public:
    explicit ChannelMessenger(QObject* parent = nullptr);

    // The process's messenger, created on first use on the calling (main) thread.
    static ChannelMessenger& instance();

    // Installs (or, with an empty handler, removes) the handler of `side` for `channel`.
    void setHandler(ChannelSide side, const QString& channel, MethodCallHandler handler);
    bool hasHandler(ChannelSide side, const QString& channel) const;

    // Sends a call to the handler of `receiver` for `channel`. The call is delivered on the
    // event loop; `onResponse` (may be empty) gets the one answer, also on the event loop. A
    // missing handler answers not-implemented. Throws ChannelEncodingError, without sending,
    // when `arguments` cannot be encoded.
    void send(ChannelSide receiver, const QString& channel, const QString& method,
              const QVariant& arguments, ResponseCallback onResponse);

  protected:
    bool event(QEvent* event) override;

  private:
    // Runs `work` on the event loop, ahead of queued work, after what was posted before it.
    void _post(std::function<void()> work);
    void _deliver(ChannelSide receiver, const QString& channel, const QString& method,
                  const QVariant& arguments, ResponseCallback onResponse);

    std::map<std::pair<int, QString>, MethodCallHandler> _handlers;
};

// Awaitable answer of one call (see MethodChannel::invokeMethod). co_await gives the response.
class PendingResponse {
  public:
    struct State {
        std::optional<MethodResponse> response;
        std::coroutine_handle<> waiter;
    };
    explicit PendingResponse(std::shared_ptr<State> state) : _state(std::move(state)) {}

    bool await_ready() const noexcept { return _state->response.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { _state->waiter = waiter; }
    MethodResponse await_resume() const { return *_state->response; }

  private:
    std::shared_ptr<State> _state;
};

// One end of a named channel. Cheap to copy; holds the messenger weakly (a call on a channel
// whose messenger is gone answers not-implemented at once).
class MethodChannel {
  public:
    MethodChannel(QString name, ChannelSide side,
                  ChannelMessenger& messenger = ChannelMessenger::instance());

    const QString& name() const { return _name; }
    bool isAlive() const { return !_messenger.isNull(); }

    // Sends the call to the other side. The call leaves at once (so calls keep their order);
    // the returned object is awaited for the answer. Throws ChannelEncodingError.
    PendingResponse invokeMethod(const QString& method, const QVariant& arguments = {}) const;
    // Fire-and-forget or callback form. Throws ChannelEncodingError.
    void invokeMethod(const QString& method, const QVariant& arguments,
                      ResponseCallback onResponse) const;

    // Handler for calls arriving on this side; an empty handler removes it.
    void setMethodCallHandler(MethodCallHandler handler) const;

  private:
    QString _name;
    ChannelSide _side;
    QPointer<ChannelMessenger> _messenger;
};

}  // namespace pellora

/*
 * Obtains a monitor's screen cast from the desktop portal over D-Bus and holds it as long as the
 * PortalScreenCast lives. open() creates a PortalScreenCastSteps and returns its future; the steps
 * then run strictly in order, because all later calls need the session path that CreateSession's
 * answer brings. The first three calls are answered by a Response signal, handled in onResponse(),
 * the last by its own method reply, handled in watch(). Success, error and timeout all end in
 * finish(), which resolves the promise once. Signals, replies and the timer need a running event
 * loop.
 */
#include "webrtc/portal_screen_cast.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>
#include <QPromise>
#include <QRandomGenerator>
#include <QTimer>
#include <atomic>

namespace pellora::webrtc {

Q_LOGGING_CATEGORY(lcPortal, "pellora.webrtc.portal")

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The portal's source types and cursor modes (bit flags of its API).
constexpr uint kSourceMonitor = 1;
constexpr uint kCursorHidden = 1;
constexpr uint kCursorEmbedded = 2;
// Unlike the values above this is no bit flag: a persist_mode of 1 would keep the grant only while
// the application runs.
constexpr uint kPersistUntilRevoked = 2;

// Tokens become the last element of a D-Bus object path, where only letters, digits and
// underscores are allowed. The counter makes them differ within the process, the random part
// between processes: the third might be "pellora3_0000beef".
QString newToken() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("pellora%1_%2")
        .arg(++counter)
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// A pair of integers as the portal sends them, (ii).
bool readPair(const QVariant& value, int* first, int* second) {
    // A missing property is an invalid QVariant and ends here with both outputs untouched.
    if (!value.canConvert<QDBusArgument>()) return false;
    // const matters: it selects QDBusArgument's reading overloads, while beginStructure() on a
    // non-const argument would start writing.
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginStructure();
    argument >> *first >> *second;
    argument.endStructure();
    return true;
}

// The streams of Start's results: a(ua{sv}).
std::vector<PortalStream> readStreams(const QVariant& value) {
    std::vector<PortalStream> streams;
    // Absent or unexpected results give an empty list, which onResponse() reports as a cast
    // without streams.
    if (!value.canConvert<QDBusArgument>()) return streams;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        PortalStream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.node >> properties;
        argument.endStructure();
        // Position and size are optional: readPair()'s result is ignored, and a stream without
        // them keeps PortalStream's initial values.
        readPair(properties.value(QStringLiteral("position")), &stream.x, &stream.y);
        readPair(properties.value(QStringLiteral("size")), &stream.width, &stream.height);
        const QString id = properties.value(QStringLiteral("id")).toString();
        // Captures are chosen by id, so a stream without one gets its node number: node 57 becomes
        // "57".
        stream.id = id.isEmpty() ? std::to_string(stream.node) : id.toStdString();
        streams.push_back(std::move(stream));
    }
    argument.endArray();
    return streams;
}

// Called for non-zero codes only. 1 is the user's cancel; any other code names the step, so a 2
// from Start reads "the desktop portal refused the screen cast (at Start)".
QString responseFailure(uint response, const QString& method) {
    return response == 1 ? QStringLiteral("the screen cast was cancelled on the desktop")
                         : QStringLiteral("the desktop portal refused the screen cast (at ") +
                               method + QLatin1Char(')');
}

}  // namespace

// The steps of open(), one request at a time. Deletes itself when the future is resolved.
struct PortalScreenCastSteps : QObject {
    Q_OBJECT
  public:
    enum class Step {
        createSession,  // waiting for CreateSession's Response
        selectSources,  // waiting for SelectSources' Response
        start,          // waiting for Start's Response (the portal may be asking its user)
        openRemote,     // waiting for OpenPipeWireRemote's reply
        finished,       // the promise is resolved
    };

    // The cast exists from the beginning and is filled in step by step, so a failure halfway can
    // still close the session already opened just by dropping it.
    PortalScreenCastSteps(const PortalScreenCastOptions& options, QDBusConnection bus)
        : _options(options), _bus(bus), _cast(new PortalScreenCast(bus)) {
        // One timer is restarted for each step, so responseTimeout limits a single answer, not the
        // whole: with 10,000 ms, four slow steps may take almost 40 s together.
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, [this] {
            fail(QStringLiteral("the desktop portal did not answer within %1 ms (it may be "
                                "waiting for someone to allow the screen cast)")
                     .arg(_options.responseTimeout.count()));
        });
        _promise.start();
    }

    QFuture<PortalScreenCast::Result> future() { return _promise.future(); }

    void begin() {
        // Without a bus no answer could ever arrive; this fails at once instead of waiting for the
        // timer.
        if (!bus().isConnected()) {
            fail(QStringLiteral("no D-Bus session bus: ") + bus().lastError().message());
            return;
        }
        // Names the session. request() adds a second token of its own, which names the request.
        const QString sessionToken = newToken();
        request(Step::createSession, QStringLiteral("CreateSession"), {},
                {{QStringLiteral("session_handle_token"), sessionToken}});
    }

  public Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results) {
        if (_step == Step::finished) return;  // an answer after a failure: ignored on purpose
        // Must come before the next request(), which overwrites _requestPath; after that this
        // subscription could no longer be found.
        bus().disconnect(kPortalService, _requestPath, kRequest, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
        if (response != 0) {
            fail(responseFailure(response, _method));
            return;
        }
        switch (_step) {
            case Step::createSession: {
                const QVariant handle = results.value(QStringLiteral("session_handle"));
                // The handle is accepted both as an object path and as a plain string.
                _cast->_sessionPath = handle.canConvert<QDBusObjectPath>()
                                          ? handle.value<QDBusObjectPath>().path()
                                          : handle.toString();
                if (_cast->_sessionPath.isEmpty()) {
                    fail(QStringLiteral("the desktop portal gave no screen-cast session"));
                    return;
                }
                const uint cursor = _options.showCursor ? kCursorEmbedded : kCursorHidden;
                // Records what was asked for; the portal does not confirm the cursor mode.
                _cast->_showsCursor = _options.showCursor;
                QVariantMap options{{QStringLiteral("types"), kSourceMonitor},
                                    {QStringLiteral("multiple"), false},
                                    {QStringLiteral("cursor_mode"), cursor}};
                if (_options.keepGrant) {
                    options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
                }
                // Independent of keepGrant: a token is sent even when the new grant is not to be
                // kept.
                if (!_options.restoreToken.isEmpty()) {
                    options.insert(QStringLiteral("restore_token"), _options.restoreToken);
                }
                request(Step::selectSources, QStringLiteral("SelectSources"),
                        {QVariant::fromValue(QDBusObjectPath(_cast->_sessionPath))}, options);
                return;
            }
            case Step::selectSources:
                // The arguments are positional: the session, the parent window (none here, hence
                // the empty string), then the options that request() appends.
                request(Step::start, QStringLiteral("Start"),
                        {QVariant::fromValue(QDBusObjectPath(_cast->_sessionPath)), QString()}, {});
                return;
            case Step::start:
                _cast->_streams = readStreams(results.value(QStringLiteral("streams")));
                // A response without a token leaves this empty and is no failure.
                _cast->_restoreToken = results.value(QStringLiteral("restore_token")).toString();
                if (_cast->_streams.empty()) {
                    fail(QStringLiteral("the desktop portal's screen cast has no streams"));
                    return;
                }
                openRemote();
                return;
            case Step::openRemote:
            case Step::finished:
                return;  // no Response is awaited here
        }
    }

  private:
    // Its own copy: the cast leaves with the result.
    QDBusConnection& bus() { return _bus; }

    // Calls ScreenCast.<method>(leading..., options) and waits for the Response of the request
    // it creates. The request's path is known before the call (the portal derives it from our
    // bus name and the token), so the answer cannot come before we listen.
    void request(Step step, const QString& method, const QVariantList& leading,
                 QVariantMap options) {
        // Set before the call, because the answers are judged by the current step and method.
        _step = step;
        _method = method;
        const QString token = newToken();
        options.insert(QStringLiteral("handle_token"), token);
        // The portal's rule for the path: drop the leading colon and turn dots into underscores.
        // The bus name ":1.42" with the token "pellora2_0000beef" gives
        // ".../request/1_42/pellora2_0000beef".
        QString sender = bus().baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        _requestPath =
            kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
        bus().connect(kPortalService, _requestPath, kRequest, QStringLiteral("Response"), this,
                      SLOT(onResponse(uint, QVariantMap)));
        QDBusMessage call =
            QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenCast, method);
        QVariantList arguments = leading;
        arguments.append(options);
        call.setArguments(arguments);
        // The method's reply only tells whether the call was accepted; the result comes later with
        // the Response.
        watch(bus().asyncCall(call), method);
        _timer.start(_options.responseTimeout);
    }

    // This call creates no request object, so it takes no handle_token and subscribes to nothing:
    // the reply itself carries the descriptor.
    void openRemote() {
        _step = Step::openRemote;
        QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenCast,
                                                           QStringLiteral("OpenPipeWireRemote"));
        call.setArguments(
            {QVariant::fromValue(QDBusObjectPath(_cast->_sessionPath)), QVariantMap()});
        watch(bus().asyncCall(call), QStringLiteral("OpenPipeWireRemote"));
        _timer.start(_options.responseTimeout);
    }

    // The method's own reply: an error fails the cast; OpenPipeWireRemote's carries the fd.
    void watch(const QDBusPendingCall& pending, const QString& method) {
        // Being a child of this object, and connected with it as context, the watcher cannot call
        // back after the steps are deleted.
        auto* watcher = new QDBusPendingCallWatcher(pending, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, method](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    // A reply may still arrive between finish() and the deferred deletion. By then
                    // _cast is null and must not be touched.
                    if (_step == Step::finished) return;
                    if (finished->isError()) {
                        fail(QStringLiteral("the desktop portal's ") + method +
                             QStringLiteral(" failed: ") + finished->error().message());
                        return;
                    }
                    if (_step != Step::openRemote) return;  // the Response follows
                    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
                    // QDBusUnixFileDescriptor closes its descriptor when it is destroyed, so the
                    // cast needs a duplicate of its own. An invalid reply or a failed dup() both
                    // give -1.
                    const int fd = reply.isValid() ? dup(reply.value().fileDescriptor()) : -1;
                    if (fd < 0) {
                        fail(QStringLiteral("the desktop portal gave no PipeWire connection"));
                        return;
                    }
                    _cast->_pipeWireFd = fd;
                    // The move empties _cast, so the reset in finish() does nothing on success;
                    // the descriptor has to be stored before it.
                    finish(PortalScreenCast::Result::success(std::move(_cast)));
                });
    }

    void fail(const QString& reason) {
        qCWarning(lcPortal) << "screen cast failed:" << reason;
        finish(PortalScreenCast::Result::failure(reason.toStdString()));
    }

    void finish(PortalScreenCast::Result result) {
        // Only the first ending counts, so the promise never gets a second result.
        if (_step == Step::finished) return;
        _step = Step::finished;
        _timer.stop();
        // Needed when a step fails while its Response is still awaited; after a handled Response
        // there is nothing left to disconnect.
        bus().disconnect(kPortalService, _requestPath, kRequest, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
        // A failed cast closes its session with the last reference, here.
        _cast.reset();
        // The result goes in before finish(), so whoever is woken by the finished future finds it
        // there.
        _promise.addResult(std::move(result));
        _promise.finish();
        // Deferred, because this usually runs inside a slot or callback of this very object, its
        // timer or its watcher.
        deleteLater();
    }

    PortalScreenCastOptions _options;
    QDBusConnection _bus;
    std::shared_ptr<PortalScreenCast> _cast;
    QPromise<PortalScreenCast::Result> _promise;
    QTimer _timer;
    QString _requestPath;
    QString _method;  // the step's method, for messages
    Step _step = Step::createSession;
};

QFuture<PortalScreenCast::Result> PortalScreenCast::open(const PortalScreenCastOptions& options,
                                                         QDBusConnection bus) {
    // Nobody else owns this object; it lives until finish().
    auto* steps = new PortalScreenCastSteps(options, std::move(bus));
    QFuture<Result> future = steps->future();
    // May resolve the future right away: without a bus connection the caller receives one that
    // already holds the failure.
    steps->begin();
    return future;
}

PortalScreenCast::PortalScreenCast(QDBusConnection bus) : _bus(std::move(bus)) {}

PortalScreenCast::~PortalScreenCast() {
    // The cast owns this descriptor. PipeWireCapture hands pipewiresrc a duplicate, so closing it
    // here does not close the one in the element.
    if (_pipeWireFd >= 0) close(_pipeWireFd);
    // Also runs for casts that failed early: with no session path there is nothing to close at the
    // portal. The Close below is sent without waiting for a reply.
    if (_sessionPath.isEmpty() || !_bus.isConnected()) return;
    // The portal ends the cast (and the compositor its capture) when the session closes.
    _bus.send(QDBusMessage::createMethodCall(kPortalService, _sessionPath,
                                             QStringLiteral("org.freedesktop.portal.Session"),
                                             QStringLiteral("Close")));
}

}  // namespace pellora::webrtc

#include "portal_screen_cast.moc"

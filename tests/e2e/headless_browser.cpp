/*
 * Runs Chromium as a child process and drives one page of it with JSON commands over a WebSocket.
 * start() must succeed first: it launches the browser, reads the port it chose, asks that port for
 * the page's socket and connects to it. From then on page actions go through _call(), which sends
 * one numbered command and runs the event loop until the answer with that number arrives.
 * _replyFor and _lastReply hold the single command in flight, so calls must not overlap. Failures
 * come back as false or an empty optional, with the reason in _error when a command or a start
 * step failed.
 */
#include "headless_browser.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QWebSocket>

#include "services/testing/wait_until.h"

namespace pellora::e2e {

using namespace std::chrono_literals;

HeadlessBrowser::HeadlessBrowser(const QString& profileDir, int width, int height)
    : _profileDir(profileDir), _width(width), _height(height) {}

// The browser gets five seconds to end by itself before it is killed, and the second wait collects
// the killed process. abort() drops the socket at once, without a closing handshake that would
// need the event loop.
HeadlessBrowser::~HeadlessBrowser() {
    if (_socket) _socket->abort();
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
}

QString HeadlessBrowser::program() {
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

// Reads back the file that start() redirects the browser's standard error to, so it works while
// the browser runs and after it ended. A file that cannot be opened, as before start(), gives an
// empty string.
QString HeadlessBrowser::log() const {
    QFile file(_profileDir + QStringLiteral("/browser.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool HeadlessBrowser::start() {
    const QString browser = program();
    if (browser.isEmpty()) {
        _error = QStringLiteral("chromium is not installed");
        return false;
    }
    // The folder has to exist before the launch, because the standard error file set below is
    // opened inside it.
    QDir().mkpath(_profileDir);
    // Port 0 lets the browser take any free port, so several can run side by side; that is why the
    // port is read back from the profile below. The window size is joined with a comma, 1280 and
    // 800 giving "1280,800".
    QStringList arguments = {
        QStringLiteral("--headless"),
        QStringLiteral("--remote-debugging-port=0"),
        QStringLiteral("--user-data-dir=") + _profileDir,
        QStringLiteral("--window-size=%1,%2").arg(_width).arg(_height),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-extensions"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-background-timer-throttling"),
        QStringLiteral("--disable-renderer-backgrounding"),
        QStringLiteral("--autoplay-policy=no-user-gesture-required"),
        // Host candidates as addresses, not mDNS names: the test's host has no mDNS resolver.
        QStringLiteral("--disable-features=WebRtcHideLocalIpsWithMdns"),
        QStringLiteral("about:blank"),
    };
    // Chromium's sandbox refuses to run as root (CI runs the tests as root).
    if (::geteuid() == 0) arguments.prepend(QStringLiteral("--no-sandbox"));
    // Both redirections must be set before start() to take effect. With output going to a file or
    // nowhere, no pipe has to be drained while the browser runs.
    _process.setStandardOutputFile(QProcess::nullDevice());
    _process.setStandardErrorFile(_profileDir + QStringLiteral("/browser.log"));
    _process.start(browser, arguments);
    if (!_process.waitForStarted(10000)) {
        _error = QStringLiteral("chromium did not start: ") + _process.errorString();
        return false;
    }

    // The browser writes its DevTools port to the profile once it listens.
    const QString portFile = _profileDir + QStringLiteral("/DevToolsActivePort");
    // A missing file, or a first line that is not yet a number (toInt() then gives 0), means
    // another try. The result of the wait is not needed, since `port` stays 0 unless a valid one
    // was read.
    int port = 0;
    test_support::waitUntil(
        [&] {
            QFile file(portFile);
            if (!file.open(QIODevice::ReadOnly)) return false;
            port = QString::fromUtf8(file.readLine()).trimmed().toInt();
            return port > 0;
        },
        30s);
    if (port <= 0) {
        _error = QStringLiteral("chromium opened no DevTools port: ") + log();
        return false;
    }
    _devToolsPort = port;

    // `reply` is declared after `network`, so it is destroyed first; the manager owns its replies
    // and would otherwise delete this one before the unique_ptr does.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port)))));
    // A request that fails or runs out of time leaves no JSON array to walk, so it ends in the
    // "lists no page" error below. The list can hold other targets than pages, hence the check of
    // the type.
    test_support::waitUntil([&] { return reply->isFinished(); }, 10s);
    QString pageUrl;
    for (const QJsonValue& target : QJsonDocument::fromJson(reply->readAll()).array()) {
        if (target[QStringLiteral("type")].toString() == QStringLiteral("page")) {
            pageUrl = target[QStringLiteral("webSocketDebuggerUrl")].toString();
            break;
        }
    }
    if (pageUrl.isEmpty()) {
        _error = QStringLiteral("chromium lists no page");
        return false;
    }

    _socket = std::make_unique<QWebSocket>();
    // The browser also sends events, which carry no id and read as 0 here. Command ids start at 1,
    // so once a command was sent, events never match, and neither does a late answer to a command
    // that was given up: with _replyFor at 8, an answer to 7 is dropped.
    QObject::connect(_socket.get(), &QWebSocket::textMessageReceived, [this](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.value(QStringLiteral("id")).toInt() == _replyFor) _lastReply = message;
    });
    _socket->open(QUrl(pageUrl));
    if (!test_support::waitUntil(
            [&] { return _socket->state() == QAbstractSocket::ConnectedState; }, 10s)) {
        _error = QStringLiteral("cannot reach the page's DevTools socket");
        return false;
    }
    // These two are the first commands on the socket, so start() reports success only after the
    // page has answered both.
    return _call(QStringLiteral("Page.enable")) && _call(QStringLiteral("Runtime.enable"));
}

// The result may be an empty object, as for commands that only acknowledge, so callers test
// whether the optional holds a value and not what is in it.
std::optional<QJsonObject> HeadlessBrowser::_call(const QString& method, const QJsonObject& params,
                                                  std::chrono::milliseconds limit) {
    if (!_socket) return std::nullopt;
    const int id = _nextId++;
    _replyFor = id;
    // Cleared before sending, or the wait below would end at once with the previous command's
    // answer. A real answer is never empty, since it carries at least its id.
    _lastReply = {};
    QJsonObject command{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}};
    if (!params.isEmpty()) command.insert(QStringLiteral("params"), params);
    _socket->sendTextMessage(
        QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)));
    if (!test_support::waitUntil([&] { return !_lastReply.isEmpty(); }, limit)) {
        _error = method + QStringLiteral(": no answer");
        return std::nullopt;
    }
    // Only a command the browser refuses ends here. A script that throws is still a successful
    // command, and evaluate() looks for that itself.
    if (_lastReply.contains(QStringLiteral("error"))) {
        _error = method + QStringLiteral(": ") +
                 QString::fromUtf8(QJsonDocument(_lastReply[QStringLiteral("error")].toObject())
                                       .toJson(QJsonDocument::Compact));
        return std::nullopt;
    }
    return _lastReply[QStringLiteral("result")].toObject();
}

// The navigation command is answered before the document has loaded, so the page is polled
// afterwards. Right after start() the blank page is itself "complete"; the address check keeps it
// from passing for the new one.
bool HeadlessBrowser::open(const QString& url) {
    if (!_call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}})) return false;
    return waitFor(
        QStringLiteral("document.readyState === 'complete' && location.href !== 'about:blank'"));
}

// Returning by value makes objects and arrays arrive as JSON instead of as a handle to something
// in the page. An expression that yields undefined has no "value" entry, so the optional then
// holds an undefined QJsonValue, distinct from the empty optional of a failure.
std::optional<QJsonValue> HeadlessBrowser::evaluate(const QString& expression) {
    const auto result =
        _call(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), expression},
                                                   {QStringLiteral("awaitPromise"), true},
                                                   {QStringLiteral("returnByValue"), true}});
    if (!result) return std::nullopt;
    if (result->contains(QStringLiteral("exceptionDetails"))) {
        _error = QString::fromUtf8(
            QJsonDocument((*result)[QStringLiteral("exceptionDetails")].toObject())
                .toJson(QJsonDocument::Compact));
        return std::nullopt;
    }
    return (*result)[QStringLiteral("result")].toObject().value(QStringLiteral("value"));
}

// The double negation turns any result into a boolean, so an expression yielding an element counts
// as true and one yielding null as false. It is put in parentheses and must therefore be a single
// expression, not statements. An evaluation that fails or throws counts as not true yet, as can
// happen while the page is still building up.
bool HeadlessBrowser::waitFor(const QString& expression, std::chrono::milliseconds limit) {
    return test_support::waitUntil(
        [&] {
            const auto value = evaluate(QStringLiteral("!!(") + expression + QStringLiteral(")"));
            if (value && value->toBool()) return true;
            // Spaces the attempts out, so that the page is not flooded with commands.
            test_support::spinFor(50ms);
            return false;
        },
        limit);
}

// offsetParent is null for an element inside one with display: none, which is how hidden ones are
// told apart. The id goes unescaped into a single-quoted string, so it must not contain a quote or
// backslash. A failed evaluation also gives "".
QString HeadlessBrowser::visibleText(const QString& elementId) {
    const auto value =
        evaluate(QStringLiteral("(() => { const e = document.getElementById('%1');"
                                " return e && e.offsetParent !== null ? e.textContent : ''; })()")
                     .arg(elementId));
    return value ? value->toString() : QString();
}

// `buttons` is the bit mask of buttons held after the event (1 is the left one), `button` the one
// that changed.
bool HeadlessBrowser::_mouse(const QString& type, double x, double y, int buttons,
                             const QString& button) {
    QJsonObject params{{QStringLiteral("type"), type},
                       {QStringLiteral("x"), x},
                       {QStringLiteral("y"), y},
                       {QStringLiteral("buttons"), buttons},
                       {QStringLiteral("button"), button}};
    // Without a click count the press and release would reach the page but produce no click event.
    if (type != QStringLiteral("mouseMoved")) params.insert(QStringLiteral("clickCount"), 1);
    return _call(QStringLiteral("Input.dispatchMouseEvent"), params).has_value();
}

bool HeadlessBrowser::moveMouse(double x, double y) {
    return _mouse(QStringLiteral("mouseMoved"), x, y, 0, QStringLiteral("none"));
}

// Sends a move with no button, a press with mask 1 and a release with mask 0, stopping at the
// first that fails. The move comes first so that the page sees the pointer arrive, as hover
// effects need.
bool HeadlessBrowser::click(double x, double y) {
    return moveMouse(x, y) &&
           _mouse(QStringLiteral("mousePressed"), x, y, 1, QStringLiteral("left")) &&
           _mouse(QStringLiteral("mouseReleased"), x, y, 0, QStringLiteral("left"));
}

bool HeadlessBrowser::wheel(double x, double y, double dx, double dy) {
    return _call(QStringLiteral("Input.dispatchMouseEvent"),
                 {{QStringLiteral("type"), QStringLiteral("mouseWheel")},
                  {QStringLiteral("x"), x},
                  {QStringLiteral("y"), y},
                  {QStringLiteral("deltaX"), dx},
                  {QStringLiteral("deltaY"), dy}})
        .has_value();
}

// A key with text goes down as "keyDown", which also types the text; one without, such as Escape,
// as "rawKeyDown", which types nothing. No modifiers are sent.
bool HeadlessBrowser::pressKey(const QString& key, const QString& code, const QString& text) {
    QJsonObject down{{QStringLiteral("type"),
                      text.isEmpty() ? QStringLiteral("rawKeyDown") : QStringLiteral("keyDown")},
                     {QStringLiteral("key"), key},
                     {QStringLiteral("code"), code}};
    if (!text.isEmpty()) down.insert(QStringLiteral("text"), text);
    const QJsonObject up{{QStringLiteral("type"), QStringLiteral("keyUp")},
                         {QStringLiteral("key"), key},
                         {QStringLiteral("code"), code}};
    return _call(QStringLiteral("Input.dispatchKeyEvent"), down) &&
           _call(QStringLiteral("Input.dispatchKeyEvent"), up);
}

// The index is the finger's identity: two points get ids 0 and 1, and a finger must keep its place
// in the list from one event to the next to be seen as the same one. Lifting the last finger means
// "touchEnd" with an empty list.
bool HeadlessBrowser::touch(const QString& type, const QList<QPointF>& points) {
    QJsonArray touchPoints;
    for (int i = 0; i < points.size(); ++i) {
        touchPoints.append(QJsonObject{{QStringLiteral("x"), points[i].x()},
                                       {QStringLiteral("y"), points[i].y()},
                                       {QStringLiteral("id"), i}});
    }
    return _call(QStringLiteral("Input.dispatchTouchEvent"),
                 {{QStringLiteral("type"), type}, {QStringLiteral("touchPoints"), touchPoints}})
        .has_value();
}

// Calls the command directly and not through evaluate(), because it needs a handle to the element
// (objectId) and not its value. The selector becomes a JavaScript string literal by way of a JSON
// array: #file turns into ["#file"], and cutting the first and last character leaves "#file" with
// its quotes and any escapes.
bool HeadlessBrowser::setInputFiles(const QString& selector, const QStringList& paths) {
    const auto element = _call(QStringLiteral("Runtime.evaluate"),
                               {{QStringLiteral("expression"),
                                 QStringLiteral("document.querySelector(%1)")
                                     .arg(QString::fromUtf8(QJsonDocument(QJsonArray{selector})
                                                                .toJson(QJsonDocument::Compact)
                                                                .mid(1)
                                                                .chopped(1)))}});
    const QString objectId =
        element ? (*element)[QStringLiteral("result")][QStringLiteral("objectId")].toString()
                : QString();
    // A selector that matches nothing evaluates to null, which has no objectId.
    if (objectId.isEmpty()) {
        _error = QStringLiteral("no element ") + selector;
        return false;
    }
    return _call(QStringLiteral("DOM.setFileInputFiles"),
                 {{QStringLiteral("files"), QJsonArray::fromStringList(paths)},
                  {QStringLiteral("objectId"), objectId}})
        .has_value();
}

bool HeadlessBrowser::allowDownloads(const QString& dir) {
    QDir().mkpath(dir);
    return _call(QStringLiteral("Browser.setDownloadBehavior"),
                 {{QStringLiteral("behavior"), QStringLiteral("allow")},
                  {QStringLiteral("downloadPath"), dir}})
        .has_value();
}

bool HeadlessBrowser::grantClipboard(const QString& origin) {
    return _call(QStringLiteral("Browser.grantPermissions"),
                 {{QStringLiteral("origin"), origin},
                  {QStringLiteral("permissions"),
                   QJsonArray{QStringLiteral("clipboardReadWrite"),
                              QStringLiteral("clipboardSanitizedWrite")}}})
        .has_value();
}

// At a scale factor of 2, a width of 390 CSS pixels is drawn with 780 device pixels.
bool HeadlessBrowser::emulatePhone(int width, int height) {
    return _call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
                 {{QStringLiteral("width"), width},
                  {QStringLiteral("height"), height},
                  {QStringLiteral("deviceScaleFactor"), 2},
                  {QStringLiteral("mobile"), true}}) &&
           _call(QStringLiteral("Emulation.setTouchEmulationEnabled"),
                 {{QStringLiteral("enabled"), true}, {QStringLiteral("maxTouchPoints"), 5}});
}

// The picture arrives as base64 text inside the JSON answer. The file is opened only once there is
// an answer, so a failed capture leaves an existing file alone; write() gives -1 on error and 0
// for empty data, and both count as failure.
bool HeadlessBrowser::screenshot(const QString& path) {
    const auto result = _call(QStringLiteral("Page.captureScreenshot"),
                              {{QStringLiteral("format"), QStringLiteral("png")}});
    if (!result) return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(
               QByteArray::fromBase64((*result)[QStringLiteral("data")].toString().toLatin1())) > 0;
}

}  // namespace pellora::e2e

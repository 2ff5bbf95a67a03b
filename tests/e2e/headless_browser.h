#pragma once
// HeadlessBrowser: Debian's `chromium` without a window, driven over its DevTools protocol
// (a WebSocket to the page), as the browser client's tests need it: open an address, run
// JavaScript in the page and read the result, press the mouse and keys as a user would, and
// take a picture of the page. It runs in the test's network namespace, so the page reaches
// the test's signaling server on 127.0.0.1 and its WebRTC link the host over the test's veth
// pair.
//
// Thread: the one that created it; its waits run that thread's Qt event loop.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointF>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

namespace pellora::e2e {

class HeadlessBrowser {
  public:
    // `profileDir`: a folder of the test's for the browser's profile (its local storage).
    explicit HeadlessBrowser(const QString& profileDir, int width = 1280, int height = 800);
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    // The browser program, or "" when it is not installed.
    static QString program();

    // Starts the browser and attaches to its page; false (see error()) when that failed.
    bool start();
    const QString& error() const { return _error; }
    // The TCP port of the browser's DevTools link (0 before start()).
    int devToolsPort() const { return _devToolsPort; }
    // What the browser wrote to its standard error.
    QString log() const;

    // Opens `url` and waits until its document has loaded.
    bool open(const QString& url);
    // The value of `expression` (awaited when it is a promise), or nothing when it threw.
    std::optional<QJsonValue> evaluate(const QString& expression);
    // Waits until `expression` is true in the page.
    bool waitFor(const QString& expression,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The text of the element with that id ("" when there is none or it is hidden).
    QString visibleText(const QString& elementId);

    // Mouse at page coordinates: a move, then a left press and release there.
    bool click(double x, double y);
    bool moveMouse(double x, double y);
    // The wheel turned at page coordinates by `dx`, `dy` CSS pixels (positive: right, down).
    bool wheel(double x, double y, double dx, double dy);
    // One key down and up: `key` as KeyboardEvent.key, `code` as KeyboardEvent.code, `text`
    // what it types ("" for none).
    bool pressKey(const QString& key, const QString& code, const QString& text);

    // A touch event ("touchStart", "touchMove", "touchEnd") with the fingers still down at
    // page coordinates `points` (each keeps its index as its id).
    bool touch(const QString& type, const QList<QPointF>& points);

    // Picks `paths` in the file input `selector` names, as the file chooser would.
    bool setInputFiles(const QString& selector, const QStringList& paths);
    // Saves the page's downloads to `dir` without asking.
    bool allowDownloads(const QString& dir);

    // Lets pages of `origin` read and write the clipboard without asking.
    bool grantClipboard(const QString& origin);

    // Shows the page as a phone of `width` x `height` CSS pixels would (touch, its own scale).
    bool emulatePhone(int width, int height);

    // Writes a PNG of the page to `path`.
    bool screenshot(const QString& path);

  private:
    // Sends one DevTools command and waits for its answer; nothing on error or time-out.
    std::optional<QJsonObject> _call(const QString& method, const QJsonObject& params = {},
                                     std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool _mouse(const QString& type, double x, double y, int buttons, const QString& button);

    QString _profileDir;
    int _width;
    int _height;
    QProcess _process;
    std::unique_ptr<QWebSocket> _socket;
    int _devToolsPort = 0;
    int _nextId = 1;
    QJsonObject _lastReply;
    int _replyFor = 0;
    QString _error;
};

}  // namespace pellora::e2e

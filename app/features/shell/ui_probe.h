#pragma once
// UiProbe lets a test program that started this process read the program's state and find
// where its controls are on the screen, so that it can drive the real window with synthetic
// X input and check what the services did. It is off unless the environment variable
// PELLORA_UI_PROBE_SOCKET names a socket path; the socket is then accessible to this user only.
//
// Protocol: one request per line, one JSON object per line in answer.
//   "state NAME"  the readable properties of the object exposed as NAME (enums by key name);
//   "item TEXT"   the first visible item whose objectName, text or placeholder text is TEXT
//                 (an empty field is found by its placeholder), with its rectangle
//                 in screen coordinates: {"x","y","width","height","enabled"};
//   "window"      the main window: {"id" (X window id),"x","y","width","height","visible",
//                 "minimized","active"};
//   anything else {"error": "..."}.
//
// Thread and lifetime: the Qt main thread only. Exposed objects may go away at any time (they
// are held by QPointer); the window must outlive the probe.

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QLocalServer;
class QQuickWindow;

namespace pellora {

class UiProbe : public QObject {
    Q_OBJECT

  public:
    // A probe listening on $PELLORA_UI_PROBE_SOCKET, or null when that is unset or the socket
    // cannot be made (reported on standard error).
    static std::unique_ptr<UiProbe> fromEnvironment(QQuickWindow* window);
    ~UiProbe() override;

    void expose(const QString& name, QObject* object);

    // The answer to one request line (public for the probe's own tests).
    QJsonObject answer(const QString& request) const;

  private:
    UiProbe(QQuickWindow* window, std::unique_ptr<QLocalServer> server);
    void _serveNewConnections();
    QJsonObject _state(const QString& name) const;
    QJsonObject _item(const QString& text) const;
    QJsonObject _windowState() const;

    QPointer<QQuickWindow> _window;
    std::unique_ptr<QLocalServer> _server;
    QHash<QString, QPointer<QObject>> _exposed;
};

}  // namespace pellora

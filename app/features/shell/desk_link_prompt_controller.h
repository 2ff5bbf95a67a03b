#pragma once
// DeskLinkPromptController asks the user before a pellora:// link opens a connection: a link
// can come from any web page or message, so only the user's "Connect" starts it. The view
// shows a modal question ("Connect to desk 123 456 789?") over whatever screen is shown while
// `open` is true. A newer link replaces the question about an older one.
//
// Thread and lifetime: the Qt main thread only.

#include <QObject>
#include <QString>
#include <functional>

namespace pellora {

class DeskLinkPromptController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QString deskId READ deskId NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString text READ text CONSTANT)

  public:
    static constexpr const char* kText =
        "A link asked Pellora to connect to this desk. Connect only if you opened the link "
        "yourself and trust where it came from.";

    // `connect` makes the connection to the desk ID it is given.
    explicit DeskLinkPromptController(std::function<void(const QString& deskId)> connect,
                                      QObject* parent = nullptr);

    // Asks about `deskId` (a valid, normalized desk ID).
    void ask(const QString& deskId);
    // "Connect": closes the question, then connects to its desk.
    Q_INVOKABLE void accept();
    // "Cancel": closes the question; nothing is connected.
    Q_INVOKABLE void cancel();

    bool isOpen() const { return !_deskId.isEmpty(); }
    QString deskId() const { return _deskId; }
    // "Connect to desk 123 456 789?"
    QString title() const;
    QString text() const { return QString::fromUtf8(kText); }

  Q_SIGNALS:
    void changed();

  private:
    std::function<void(const QString&)> _connect;
    QString _deskId;  // "" while closed
};

}  // namespace pellora

#pragma once
// SingleInstance: one running program per installation (configuration directory). The first
// program claims a local socket named after its configuration directory; a second launch for
// the same directory finds it, asks it to show its window and exits, so that two programs
// never register the same desk ID.
//
// The socket is accessible to this user only. Thread: the Qt main thread; needs a
// QCoreApplication.

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace pellora {

class SettingsLocation;

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    // The claim of this process, or null when another program runs for `location`: that one
    // was asked to show its window. A socket that cannot be made leaves the program running
    // on its own (reported on standard error): a missing claim must not stop it.
    static std::unique_ptr<SingleInstance> claim(const SettingsLocation& location);
    ~SingleInstance() override;

    // The socket name for `location` (public for tests).
    static QString socketName(const SettingsLocation& location);

  Q_SIGNALS:
    // Another launch for the same installation asked for the window.
    void showRequested();

  private:
    explicit SingleInstance(std::unique_ptr<QLocalServer> server);
    void _serveNewConnections();

    std::unique_ptr<QLocalServer> _server;
};

}  // namespace pellora

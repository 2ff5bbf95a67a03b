#pragma once
// SingleInstance: one running program per installation (configuration directory). The first
// program claims a local socket named after its configuration directory; a second launch for
// the same directory finds it, hands it its LaunchRequest (show the window, connect to a desk,
// or ask about a desk link) and exits, so that two programs never register the same desk ID.
//
// The socket is accessible to this user only, and a launch hands its request (which may hold a
// password) only to a program of the same user. Thread: the Qt main thread; needs a
// QCoreApplication.

#include <QObject>
#include <QString>
#include <memory>

#include "features/shell/launch_request.h"

class QLocalServer;
class QLocalSocket;

namespace pellora {

class SettingsLocation;

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    // The claim of this process, or null when another program runs for `location`: that one
    // was handed `request`. A socket that cannot be made leaves the program running on its
    // own (reported on standard error): a missing claim must not stop it.
    static std::unique_ptr<SingleInstance> claim(const SettingsLocation& location,
                                                 const LaunchRequest& request = {});
    ~SingleInstance() override;

    // The socket name for `location` (public for tests).
    static QString socketName(const SettingsLocation& location);

  Q_SIGNALS:
    // Another launch for the same installation sent a well-formed request.
    void requestReceived(const pellora::LaunchRequest& request);

  private:
    explicit SingleInstance(std::unique_ptr<QLocalServer> server);
    void _serveNewConnections();
    void _read(QLocalSocket* socket);

    std::unique_ptr<QLocalServer> _server;
};

}  // namespace pellora

#pragma once
// Test support: the real pellora-signal binary as a child process on loopback.
//
// The server prints "listening on 127.0.0.1:<port>" once it accepts connections; start()
// waits for that line. Its ownership database lives in a directory the test owns, so a
// restarted server (same directory, same port) remembers which secret owns which ID.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

namespace pellora::test_support {

class SignalServerProcess {
  public:
    // `binary`: path of pellora-signal; `dataDir`: where its database and log go;
    // `extraArgs`: further flags (--stun, ...).
    SignalServerProcess(QString binary, QString dataDir, QStringList extraArgs = {});
    ~SignalServerProcess();
    SignalServerProcess(const SignalServerProcess&) = delete;
    SignalServerProcess& operator=(const SignalServerProcess&) = delete;

    // Starts the server on `port` (0: one the system picks) and waits until it listens.
    // False when it did not come up within 10 s (see log()).
    bool start(quint16 port = 0);

    // Kills the server (SIGKILL: no close frames, as when its machine goes away) and waits
    // for its exit. The port stays known, for a restart with start(port()).
    void kill();

    bool isRunning() const;
    quint16 port() const { return _port; }
    // ws://127.0.0.1:<port>/ws
    QUrl url() const;
    // What the server wrote to its standard error so far.
    QString log() const;

  private:
    QString _binary;
    QString _dataDir;
    QStringList _extraArgs;
    std::unique_ptr<QProcess> _process;
    quint16 _port = 0;
};

}  // namespace pellora::test_support

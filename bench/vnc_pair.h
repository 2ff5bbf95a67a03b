#pragma once
// VncPair: the peer the picture benchmark measures Pellora against, a scraping VNC server on
// the host's display and a VNC viewer full screen on the client's display, both with their
// default settings (no password on a localhost-only port, a home of their own so that no
// saved viewer settings apply). The server is started as X0tigervnc, the program that the
// x0vncserver wrapper forks into the background, so that its CPU can be read from its own
// process.
//
// Thread: the Qt main thread (QProcess).

#include <QProcess>
#include <QString>
#include <memory>

namespace pellora::bench {

class VncPair {
  public:
    // The programs missing from PATH (empty when both are there).
    static QString missingPrograms();

    // `home`: a directory of the benchmark's own for the programs' HOME.
    explicit VncPair(QString home);
    ~VncPair();
    VncPair(const VncPair&) = delete;
    VncPair& operator=(const VncPair&) = delete;

    // Starts the server on a free localhost port and waits until it listens.
    bool startServer(const QString& hostDisplay);
    // Starts the viewer, connected to the server (returns once it runs).
    bool startViewer(const QString& clientDisplay);
    void stop();

    qint64 serverPid() const;
    qint64 viewerPid() const;
    // What both programs wrote so far.
    QString log();

  private:
    std::unique_ptr<QProcess> _start(const QString& program, const QStringList& arguments,
                                     const QString& display);

    QString _home;
    quint16 _port = 0;
    std::unique_ptr<QProcess> _server;
    std::unique_ptr<QProcess> _viewer;
};

}  // namespace pellora::bench

#pragma once
// PulseDaemon: a private PulseAudio sound server for one test, test program or benchmark, so
// that nothing depends on (or disturbs) the machine's own sound. It listens on a socket of its
// own in a temporary directory and has one output, a null sink ("out", 48000 Hz stereo) whose
// monitor can be recorded. It ends with the process that started it, even when that one
// crashes; the destructor stops it.
//
// Thread: the thread that made it (its helpers run the server's command-line tools and wait).

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pellora::test_support {

class PulseDaemon {
  public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;

    // Starts the server and waits up to 10 s until it answers; check running() and error().
    PulseDaemon();
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    bool running() const { return _running; }
    const QString& error() const { return _error; }
    // The address to give a client (PULSE_SERVER), "unix:<socket>".
    QString server() const;
    std::string serverAddress() const { return server().toStdString(); }
    // The output's name, and its monitor's.
    static QString sinkName() { return QStringLiteral("out"); }
    static QString monitorName() { return QStringLiteral("out.monitor"); }

    // Plays a sine tone of `hz` on the output until stopTone(); false when it could not.
    bool playTone(int hz);
    void stopTone();

    // Records `length` of what the output plays (stereo interleaved, 48000 Hz); empty when
    // the recording failed.
    std::vector<std::int16_t> record(std::chrono::milliseconds length);

    // Runs `pactl` against this server; its standard output, or nothing when it failed.
    std::optional<QString> pactl(const QStringList& arguments);

  private:
    QTemporaryDir _dir;
    std::unique_ptr<QProcess> _process;
    bool _running = false;
    QString _error;
    std::optional<QString> _toneModule;
};

// Makes the process started by `process` die with the calling process.
void dieWithParent(QProcess& process);

}  // namespace pellora::test_support

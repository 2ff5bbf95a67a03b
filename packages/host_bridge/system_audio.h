#pragma once
// SystemAudio: the plug-in's sound work in both directions, on the sound server of the
// desktop session.
//  - Capture (host): what the desktop plays, cut into the audio packets the client gets; each
//    packet is handed to `onPacket` on the event loop, in order. One capture at a time:
//    starting again while one exists answers true at once. Stopping drops the samples not yet
//    sent; packets already handed to the event loop are still delivered.
//  - Playback (client): blocks of 16-bit PCM played on the default output through a queue of
//    at most six blocks; the output is rebuilt when a block of another rate or channel count
//    arrives, and torn down by stopPlayback.
// This program's own sound is kept out of what it captures by never doing both at once: a
// capture starts only after playback is torn down, and nothing is played while it runs (a
// desk is either the host or the client of its one session). The sound server offers no way
// to leave one program out of an output's monitor.
//
// Without a sound server (or when it cannot be used) the capture answers false, blocks are
// dropped, and the reason is logged once per run of the plug-in; nothing else is reported.
//
// Thread: the Qt main thread; the capture and playback loops hand their results to it.

#include <QByteArray>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellora {

class PulseAudioCapture;
class PulseAudioPlayback;

class SystemAudio : public QObject {
    Q_OBJECT
  public:
    using PacketListener = std::function<void(const QByteArray& packet)>;
    using StartAnswer = std::function<void(bool started)>;

    // After a playback failure, blocks are dropped for this long before a new connection is
    // tried, so a desk without a sound server does not try fifty times a second.
    static constexpr std::chrono::milliseconds kPlaybackRetryDelay{1000};

    // `server`: the sound server's address (as PULSE_SERVER takes it); nullopt: the desktop's.
    SystemAudio(std::optional<std::string> server, PacketListener onPacket,
                QObject* parent = nullptr);
    ~SystemAudio() override;

    // `answer` is called once, on the event loop: true when the capture runs (or already
    // existed), false when it could not start or was stopped before it did.
    void startCapture(StartAnswer answer);
    void stopCapture();
    bool capturing() const { return _capture != nullptr; }

    // Plays one block: `pcm` is interleaved signed 16-bit little-endian. Ignored unless
    // sampleRate >= 8000, channels is 1 or 2 and `pcm` holds at least one frame (a partial
    // last frame is cut off); dropped when six blocks wait already.
    void feed(const QByteArray& pcm, int sampleRate, int channels);
    void stopPlayback();

    // The playback's state: whether an output is built, its format, the blocks waiting, and
    // how many blocks were dropped because the queue was full.
    bool playbackBuilt() const { return _playback != nullptr; }
    int playbackSampleRate() const;
    int playbackChannels() const;
    int queuedBlocks() const;
    std::uint64_t droppedBlocks() const { return _droppedBlocks; }

  private:
    void _captureStarted(std::uint64_t id, bool ok, const std::string& error);
    void _playbackFailed(std::uint64_t id, const std::string& reason);
    void _logUnavailable(const std::string& reason);

    std::optional<std::string> _server;
    PacketListener _onPacket;

    std::unique_ptr<PulseAudioCapture> _capture;
    std::uint64_t _captureId = 0;
    std::vector<StartAnswer> _pendingAnswers;

    std::unique_ptr<PulseAudioPlayback> _playback;
    std::uint64_t _playbackId = 0;
    std::optional<std::chrono::steady_clock::time_point> _playbackFailedAt;
    std::uint64_t _droppedBlocks = 0;

    bool _unavailableLogged = false;
};

}  // namespace pellora

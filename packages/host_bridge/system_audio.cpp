/*
 * Connects the loop-thread classes to the Qt event loop. Results from either loop thread are
 * posted as queued calls, so the members here are touched on one thread and need no lock. Since a
 * posted call can outlive the object that sent it, starts and failures carry the id current at
 * their creation and are ignored once it is out of date. Capture answers wait in _pendingAnswers
 * until the outcome arrives or the capture is stopped; playback is built by the first block that
 * needs it.
 */
#include "host_bridge/system_audio.h"

#include <QLoggingCategory>

#include "host_bridge/pulse_audio_capture.h"
#include "host_bridge/pulse_audio_playback.h"

namespace pellora {

Q_LOGGING_CATEGORY(lcHostBridgeAudio, "pellora.hostbridge.audio")

SystemAudio::SystemAudio(std::optional<std::string> server, PacketListener onPacket,
                         QObject* parent)
    : QObject(parent), _server(std::move(server)), _onPacket(std::move(onPacket)) {}

// Starts still pending are answered false from here, so an answer callback can run during
// destruction.
SystemAudio::~SystemAudio() {
    stopCapture();
    stopPlayback();
}

// ---- Capture --------------------------------------------------------------------------------

void SystemAudio::startCapture(StartAnswer answer) {
    if (_capture) {
        answer(true);
        return;
    }
    stopPlayback();
    const std::uint64_t id = ++_captureId;
    // The loop threads call back while this object exists: destroying a capture joins its
    // thread, and this object destroys its capture first. Queued calls to a destroyed
    // object are dropped by Qt.
    auto capture = std::make_unique<PulseAudioCapture>(
        _server,
        [this, id](bool ok, const std::string& error) {
            // Posted rather than called, because a failure destroys the capture, and destroying it
            // on its own loop thread would make that thread wait for itself.
            QMetaObject::invokeMethod(
                this, [this, id, ok, error] { _captureStarted(id, ok, error); },
                Qt::QueuedConnection);
        },
        [this](std::vector<std::uint8_t> packet) {
            QByteArray bytes(reinterpret_cast<const char*>(packet.data()),
                             static_cast<qsizetype>(packet.size()));
            QMetaObject::invokeMethod(
                this,
                [this, bytes] {
                    if (_onPacket) _onPacket(bytes);
                },
                Qt::QueuedConnection);
        });
    std::string error;
    if (!capture->start(&error)) {
        _logUnavailable(error);
        answer(false);
        return;
    }
    // The outcome may already have been posted by the loop thread, but it is handled only after
    // control returns to the event loop, when both members are set.
    _capture = std::move(capture);
    _pendingAnswers.push_back(std::move(answer));
}

void SystemAudio::_captureStarted(std::uint64_t id, bool ok, const std::string& error) {
    // If capture 1 is stopped and capture 2 started, a late result of 1 carries id 1 while
    // _captureId is 2, so it cannot answer for the new one.
    if (id != _captureId || !_capture) return;  // stopped meanwhile: already answered
    if (!ok) {
        _logUnavailable(error);
        _capture.reset();
    }
    // The list is emptied before the first answer is called, so an answer may start or stop a
    // capture without changing the vector being walked or being called twice.
    for (const StartAnswer& answer : std::exchange(_pendingAnswers, {})) answer(ok);
}

void SystemAudio::stopCapture() {
    _capture.reset();
    // A start still under way when stopped did not start.
    for (const StartAnswer& answer : std::exchange(_pendingAnswers, {})) answer(false);
}

// ---- Playback -------------------------------------------------------------------------------

void SystemAudio::feed(const QByteArray& pcm, int sampleRate, int channels) {
    if (sampleRate < 8000 || (channels != 1 && channels != 2)) return;
    const qsizetype frameBytes = 2 * static_cast<qsizetype>(channels);
    // The division cuts off a partial frame: 3842 bytes of stereo make 960 frames of 4 bytes, and
    // 3840 bytes are passed on.
    const qsizetype frames = pcm.size() / frameBytes;
    if (frames < 1) return;
    // This desk captures its own output while it hosts: what it played would go back.
    if (_capture) return;

    if (_playback && (_playback->sampleRate() != sampleRate || _playback->channels() != channels)) {
        stopPlayback();
    }
    if (!_playback) {
        const auto now = std::chrono::steady_clock::now();
        // Blocks arriving during the delay are discarded without counting in _droppedBlocks.
        // stopPlayback() leaves the failure time alone, so a stop or a change of format does not
        // shorten the wait.
        if (_playbackFailedAt && now - *_playbackFailedAt < kPlaybackRetryDelay) return;
        _playbackFailedAt.reset();
        const std::uint64_t id = ++_playbackId;
        auto playback = std::make_unique<PulseAudioPlayback>(
            _server, sampleRate, channels, [this, id](const std::string& reason) {
                QMetaObject::invokeMethod(
                    this, [this, id, reason] { _playbackFailed(id, reason); },
                    Qt::QueuedConnection);
            });
        std::string error;
        if (!playback->start(&error)) {
            // The id is still current here, so this takes the same path as a failure reported
            // later and starts the retry delay.
            _playbackFailed(id, error);
            return;
        }
        _playback = std::move(playback);
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(pcm.constData());
    // The first block goes in while the connection is still being made and waits in the queue.
    // Refusals for a full queue and for a standing one are both counted.
    if (!_playback->feed(std::vector<std::uint8_t>(data, data + frames * frameBytes))) {
        ++_droppedBlocks;
    }
}

void SystemAudio::_playbackFailed(std::uint64_t id, const std::string& reason) {
    if (id != _playbackId) return;  // an output already replaced
    _logUnavailable(reason);
    _playback.reset();
    _playbackFailedAt = std::chrono::steady_clock::now();
}

void SystemAudio::stopPlayback() {
    // Destroying the output waits for its loop thread, so no new failure can be posted after this
    // line.
    _playback.reset();
    ++_playbackId;  // a failure of the old output, still on its way, concerns nobody now
}

int SystemAudio::playbackSampleRate() const {
    return _playback ? _playback->sampleRate() : 0;
}

int SystemAudio::playbackChannels() const {
    return _playback ? _playback->channels() : 0;
}

int SystemAudio::queuedBlocks() const {
    return _playback ? _playback->queuedBlocks() : 0;
}

// ---- Logging --------------------------------------------------------------------------------

void SystemAudio::_logUnavailable(const std::string& reason) {
    // Capture and playback share this flag, so the first failure of either silences the later ones
    // of both.
    if (_unavailableLogged) return;
    _unavailableLogged = true;
    qCWarning(lcHostBridgeAudio, "HostBridge: no desktop sound: %s; sessions go on without it",
              reason.c_str());
}

}  // namespace pellora

#include "services/desktop_audio_player.h"

#include <span>
#include <utility>

#include "core/detached_task.h"
#include "host_bridge/host_bridge.h"
#include "protocol/desktop_audio_codec.h"

namespace pellora {

DesktopAudioPlayer::Output DesktopAudioPlayer::hostBridgeOutput() {
    return Output{
        .feed =
            [](QByteArray pcm, int channels, int sampleRate) {
                startDetached(HostBridge::feedAudioPcm(std::move(pcm), channels, sampleRate),
                              QStringLiteral("audio playback"));
            },
        .stop =
            [] { startDetached(HostBridge::stopAudioPlayback(), QStringLiteral("audio stop")); },
    };
}

DesktopAudioPlayer::DesktopAudioPlayer(Output output) : _output(std::move(output)) {}

void DesktopAudioPlayer::handlePacket(const QByteArray& bytes) {
    if (_muted) return;
    const std::optional<DecodedAudioFrame> frame = DesktopAudioCodec::tryDecodePacket(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                  static_cast<std::size_t>(bytes.size())));
    if (!frame) return;
    if (_lastSequence) {
        const auto ahead = static_cast<std::uint16_t>(frame->sequence - *_lastSequence);
        if (ahead == 0 || ahead > 32767) return;  // a duplicate, or older than the last one
    }
    _lastSequence = frame->sequence;
    // The samples are host-endian int16; this platform is little-endian like the wire.
    QByteArray pcm(reinterpret_cast<const char*>(frame->samples.data()),
                   static_cast<qsizetype>(frame->samples.size() * sizeof(std::int16_t)));
    _fedSinceStop = true;
    if (_output.feed) _output.feed(std::move(pcm), frame->channels, frame->sampleRate);
}

void DesktopAudioPlayer::setMuted(bool muted) {
    if (_muted == muted) return;
    _muted = muted;
    if (muted) {
        stop();
    } else {
        unlockPlayback();
    }
}

void DesktopAudioPlayer::stop() {
    _lastSequence.reset();
    // Without a block fed there is no playback to stop: a session that played nothing (every
    // host session) makes no call to the plug-in.
    if (!std::exchange(_fedSinceStop, false)) return;
    if (_output.stop) _output.stop();
}

}  // namespace pellora

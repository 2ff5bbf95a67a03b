#pragma once
// DesktopAudioPlayer: the client's playback of the host's sound. Each packet received on the
// audio channel is decoded and handed to the host bridge's playback without waiting, in the
// order of arrival; the plug-in's bounded queue limits the delay.
//
// Packets travel unordered and may be lost or repeated, so only a packet ahead of the last one
// played is played: one at most 32767 sequence numbers ahead, counting with the wrap from 65535
// to 0. Duplicates and older packets are dropped, as are malformed ones. stop() forgets the
// last number, so after it any packet is played.
//
// One player lives as long as the session manager. Thread: the Qt main thread.

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <optional>

namespace pellora {

class DesktopAudioPlayer {
  public:
    // Where decoded sound goes; the default is the host bridge's playback.
    struct Output {
        // Interleaved signed 16-bit little-endian samples.
        std::function<void(QByteArray pcm, int channels, int sampleRate)> feed;
        std::function<void()> stop;
    };
    static Output hostBridgeOutput();

    explicit DesktopAudioPlayer(Output output = hostBridgeOutput());

    // Plays one received packet, or drops it (muted, malformed, duplicate or stale).
    void handlePacket(const QByteArray& bytes);
    // Muting stops playback; unmuting allows it again.
    void setMuted(bool muted);
    bool muted() const { return _muted; }
    // Called when a client connection starts and when sound is unmuted. Playback needs no
    // user gesture on this platform, so there is nothing to unlock.
    void unlockPlayback() {}
    // Forgets the last sequence number and stops the playback (when anything was fed since
    // the last stop).
    void stop();

    std::optional<std::uint16_t> lastSequence() const { return _lastSequence; }

  private:
    Output _output;
    std::optional<std::uint16_t> _lastSequence;
    bool _muted = false;
    bool _fedSinceStop = false;
};

}  // namespace pellora

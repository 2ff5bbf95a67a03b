#pragma once
// SystemAudioPacketizer: turns the captured sound of the desktop (48000 Hz, 16-bit stereo,
// interleaved, in pieces of any length) into the audio packets sent to the client: 20 ms
// blocks (960 frames), each one IMA ADPCM packet of 976 bytes.
//
// Silence is not sent. A block whose samples all lie within ±2 is silent; after sound, three
// silent blocks still go out (so the client's playback ends on silence rather than on a cut),
// then nothing until sound returns. The first block after such a pause restarts the encoder
// from predictor 0 and step index 0, so its header carries that state. A capture that starts
// in silence sends nothing; sequence numbers count only the packets sent, from 0.
//
// Thread: any one thread at a time (the capture's own).

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "protocol/desktop_audio_codec.h"

namespace pellora {

class SystemAudioPacketizer {
  public:
    static constexpr int kFramesPerBlock = DesktopAudioPacketEncoder::kCaptureFramesPerPacket;
    static constexpr int kChannels = DesktopAudioPacketEncoder::kCaptureChannels;
    static constexpr int kSilencePeak = 2;
    static constexpr int kSilentBlocksSent = 3;

    using PacketSink = std::function<void(std::vector<std::uint8_t> packet)>;

    explicit SystemAudioPacketizer(PacketSink sink) : _sink(std::move(sink)) {}

    // Appends stereo interleaved samples (an odd count keeps its last sample for the next
    // call) and sends every block that is complete.
    void append(std::span<const std::int16_t> samples);

  private:
    void _flushBlocks();

    PacketSink _sink;
    DesktopAudioPacketEncoder _encoder;
    std::vector<std::int16_t> _pending;
    // Silent blocks sent since the last block with sound; starting "full" means a capture
    // that begins in silence sends nothing.
    int _silentTail = kSilentBlocksSent;
};

}  // namespace pellora

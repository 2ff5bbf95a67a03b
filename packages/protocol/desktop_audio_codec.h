#pragma once
// Desktop audio packets: the host's system sound travels as small self-contained packets,
// each carrying its format and the codec state at its start, so any packet decodes without
// the ones before it and a lost packet costs only its own sound.
//
// Layout (multi-byte integers little-endian):
//
//   offset 0   2 bytes  magic 0x50 0x41
//          2   u16      sequence number (0 for a capture's first packet, +1 per packet, wraps)
//          4   u16      sample rate in Hz, at least 8000
//          6   u8       channel count, 1 or 2
//          7   u8       codec: 0 = 16-bit PCM, 1 = 4-bit IMA ADPCM
//          8   u16      frames per channel, 1..4800
//         10   i16      ADPCM predictor of channel 0 (left) at the packet start
//         12   u8       ADPCM step index of channel 0 (0..88; larger values count as 88)
//         13   u8       ADPCM step index of channel 1 (right)
//         14   i16      ADPCM predictor of channel 1
//         16            payload
//
// Payload with F frames and C channels: PCM is F*C interleaved i16 samples. ADPCM mono is
// ceil(F/2) bytes, sample 2k in the low nibble of byte k and sample 2k+1 in its high nibble;
// ADPCM stereo is F bytes, frame k's left sample in the low nibble and right in the high one.
// Bytes after the payload are ignored. The capture sends 48000 Hz stereo ADPCM, 960 frames
// (20 ms) per packet: 976 bytes.
//
// Everything here is pure and allocation is per call; safe from any thread. An encoder object
// belongs to one capture and is used from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pellora {

enum class DesktopAudioCodecId : std::uint8_t {
    pcm16 = 0,     // signed 16-bit little-endian samples
    imaAdpcm = 1,  // 4-bit IMA (DVI) ADPCM
};

// One decoded packet.
struct DecodedAudioFrame {
    std::uint16_t sequence = 0;
    int sampleRate = 0;
    int channels = 0;                   // 1 or 2
    std::vector<std::int16_t> samples;  // frames * channels, interleaved (left, right, …)
};

class DesktopAudioCodec {
  public:
    static constexpr std::size_t kHeaderSize = 16;
    static constexpr std::uint8_t kMagic[2] = {0x50, 0x41};
    static constexpr int kMinSampleRate = 8000;
    static constexpr int kMaxFrames = 4800;
    static constexpr int kMaxStepIndex = 88;

    // The packet's samples, or nothing when it is malformed: shorter than the header, wrong
    // magic, channel count other than 1 or 2, rate below 8000, 0 or more than 4800 frames, an
    // unknown codec, or a payload shorter than its format needs. Never reads past `bytes`,
    // never throws.
    static std::optional<DecodedAudioFrame> tryDecodePacket(std::span<const std::uint8_t> bytes);

    // Payload bytes a packet of this codec, channel count and frame count needs; 0 for a
    // channel count other than 1 or 2 or a negative frame count.
    static std::size_t payloadSize(DesktopAudioCodecId codec, int channels, int frames);

    // One IMA ADPCM encoding step: the 4-bit code for `sample`, with the channel's predictor
    // and step index advanced exactly as decodeNibble advances them for that code, so encoder
    // and decoder stay in step. A predictor outside the 16-bit range or an index outside 0..88
    // is clamped first.
    static std::uint8_t encodeNibble(int sample, int& pred, int& stepIdx);

    // One IMA ADPCM decoding step: the sample for the low 4 bits of `nibble`, advancing the
    // predictor and step index (clamped first, as above).
    static std::int16_t decodeNibble(std::uint8_t nibble, int& pred, int& stepIdx);
};

// Makes the ADPCM packets of one capture: numbers them from 0 (wrapping after 65535) and
// carries each channel's predictor and step index from one packet into the next, writing the
// state at each packet's start into its header.
class DesktopAudioPacketEncoder {
  public:
    static constexpr int kCaptureSampleRate = 48000;
    static constexpr int kCaptureChannels = 2;
    static constexpr int kCaptureFramesPerPacket = 960;  // 20 ms at 48000 Hz

    // The capture format: 48000 Hz stereo.
    DesktopAudioPacketEncoder() = default;

    // Another format; nothing unless 8000 <= sampleRate <= 65535 and channels is 1 or 2.
    static std::optional<DesktopAudioPacketEncoder> create(int sampleRate, int channels);

    // One packet holding `interleaved` (frames * channels samples, channels interleaved).
    // Nothing, with no state changed, unless the sample count is a non-zero multiple of the
    // channel count with at most 4800 frames.
    std::optional<std::vector<std::uint8_t>> encodePacket(
        std::span<const std::int16_t> interleaved);

    // Restarts both channels from predictor 0 and step index 0, as after a pause in sound;
    // sequence numbers keep counting.
    void resetAdpcmState();

    std::uint16_t nextSequence() const { return _seq; }
    int sampleRate() const { return _sampleRate; }
    int channels() const { return _channels; }

  private:
    DesktopAudioPacketEncoder(int sampleRate, int channels)
        : _sampleRate(sampleRate), _channels(channels) {}

    int _sampleRate = kCaptureSampleRate;
    int _channels = kCaptureChannels;
    std::uint16_t _seq = 0;
    int _pred[2] = {0, 0};
    int _idx[2] = {0, 0};
};

}  // namespace pellora

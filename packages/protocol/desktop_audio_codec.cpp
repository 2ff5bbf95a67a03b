/*
 * Packs 16-bit audio into packets of 4-bit ADPCM codes and unpacks packets holding either such
 * codes or plain 16-bit samples. Each code corrects a running prediction by a fraction of the
 * current step, and also moves the step index, so quiet and loud passages get fine and coarse
 * steps. Encoder and decoder must compute the same prediction from the same codes. The encoder
 * keeps its state from packet to packet but writes the starting state into every header, so a
 * packet decodes without the ones before it.
 */
#include "protocol/desktop_audio_codec.h"

#include <algorithm>
#include <limits>

namespace pellora {
namespace {

constexpr std::int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the whole code. Bit 3 is the sign and does not affect the step, so the second half
// repeats the first: magnitudes 0 to 3 lower the index by 1, while 4 to 7 raise it by 2 to 8.
constexpr int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int kMinSample = std::numeric_limits<std::int16_t>::min();
constexpr int kMaxSample = std::numeric_limits<std::int16_t>::max();

int clampSample(int value) {
    return std::clamp(value, kMinSample, kMaxSample);
}
int clampIndex(int value) {
    return std::clamp(value, 0, DesktopAudioCodec::kMaxStepIndex);
}

// Little-endian: bytes 0x34 0x12 give 0x1234. There is no bounds check, so the caller must have
// made sure that offset + 1 lies inside the span.
std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::int16_t readI16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::int16_t>(readU16(bytes, offset));
}

// Overwrites two bytes in place and does not grow the vector, which must already reach past offset
// + 1.
void writeU16(std::vector<std::uint8_t>& out, std::size_t offset, std::uint16_t value) {
    out[offset] = static_cast<std::uint8_t>(value & 0xFF);
    out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Same arithmetic as decodeNibble without the range checks: the decode loop keeps both values
// in range itself, and this is the hot path.
inline int decodeStep(unsigned nibble, int& pred, int& index) {
    const int step = kStepTable[index];
    // Bits 2, 1 and 0 add the full, half and quarter step to a fixed eighth. With step 7, code 6
    // gives 0 + 7 + 3 = 10, each shift rounding down.
    int diff = step >> 3;
    if (nibble & 4) diff += step;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 1) diff += step >> 2;
    pred = clampSample((nibble & 8) ? pred - diff : pred + diff);
    index = clampIndex(index + kIndexTable[nibble & 0x0F]);
    return pred;
}

// The encoding step for a predictor and index already in range (see decodeStep).
inline unsigned encodeStep(int sample, int& pred, int& index) {
    const int step = kStepTable[index];
    int d = sample - pred;
    unsigned n = 0;
    if (d < 0) {
        n = 8;
        d = -d;
    }
    // `vp` repeats the sum decodeStep forms from the finished code, including its rounding; any
    // difference would make the two predictions drift apart. For sample 10 with pred 0 and index 0
    // the step is 7: bit 2 leaves 3, bit 1 leaves 0, so the code is 6, pred becomes 10 and the
    // index 6.
    int vp = step >> 3;
    if (d >= step) {
        n |= 4;
        d -= step;
        vp += step;
    }
    if (d >= step >> 1) {
        n |= 2;
        d -= step >> 1;
        vp += step >> 1;
    }
    if (d >= step >> 2) {
        n |= 1;
        vp += step >> 2;
    }
    pred = clampSample((n & 8) ? pred - vp : pred + vp);
    index = clampIndex(index + kIndexTable[n]);
    return n;
}

}  // namespace

std::size_t DesktopAudioCodec::payloadSize(DesktopAudioCodecId codec, int channels, int frames) {
    if ((channels != 1 && channels != 2) || frames < 0) return 0;
    const auto f = static_cast<std::size_t>(frames);
    const auto c = static_cast<std::size_t>(channels);
    if (codec == DesktopAudioCodecId::pcm16) return 2 * f * c;
    // Mono puts two samples in a byte and rounds up, so 5 frames need 3 bytes. Stereo uses one
    // byte per frame, so 5 frames need 5.
    return channels == 1 ? (f + 1) / 2 : f * c / 2;
}

std::optional<DecodedAudioFrame> DesktopAudioCodec::tryDecodePacket(
    std::span<const std::uint8_t> bytes) {
    // The size test comes first because the header fields below are read without further checks.
    if (bytes.size() < kHeaderSize || bytes[0] != kMagic[0] || bytes[1] != kMagic[1]) {
        return std::nullopt;
    }
    const std::uint16_t sequence = readU16(bytes, 2);
    const int sampleRate = readU16(bytes, 4);
    const int channels = bytes[6];
    const std::uint8_t codecByte = bytes[7];
    const int frames = readU16(bytes, 8);
    if ((channels != 1 && channels != 2) || sampleRate < kMinSampleRate || frames == 0 ||
        frames > kMaxFrames) {
        return std::nullopt;
    }
    if (codecByte > static_cast<std::uint8_t>(DesktopAudioCodecId::imaAdpcm)) return std::nullopt;
    const auto codec = static_cast<DesktopAudioCodecId>(codecByte);
    const std::span<const std::uint8_t> payload = bytes.subspan(kHeaderSize);
    // Must pass before the sample loops, which index the payload unchecked. A longer payload is
    // accepted and its extra bytes are ignored.
    if (payload.size() < payloadSize(codec, channels, frames)) return std::nullopt;

    DecodedAudioFrame frame;
    frame.sequence = sequence;
    frame.sampleRate = sampleRate;
    frame.channels = channels;
    const std::size_t count = static_cast<std::size_t>(frames) * channels;
    frame.samples.resize(count);
    std::int16_t* out = frame.samples.data();

    if (codec == DesktopAudioCodecId::pcm16) {
        for (std::size_t i = 0; i < count; ++i) out[i] = readI16(payload, 2 * i);
        return frame;
    }

    int pred0 = readI16(bytes, 10);
    // The header byte can be anything up to 255, and decodeStep uses the index on the step table
    // before clamping it, so it has to be brought into range here.
    int index0 = clampIndex(bytes[12]);
    if (channels == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned byte = payload[i / 2];
            // The earlier sample sits in the low nibble. With an odd frame count the last high
            // nibble is not read.
            const unsigned nibble = (i & 1) ? byte >> 4 : byte & 0x0F;
            out[i] = static_cast<std::int16_t>(decodeStep(nibble, pred0, index0));
        }
        return frame;
    }
    int pred1 = readI16(bytes, 14);
    int index1 = clampIndex(bytes[13]);
    // Each byte holds one frame, left in the low nibble and right in the high one. The channels
    // keep separate predictors and indexes.
    for (std::size_t k = 0; k < static_cast<std::size_t>(frames); ++k) {
        const unsigned byte = payload[k];
        out[2 * k] = static_cast<std::int16_t>(decodeStep(byte & 0x0F, pred0, index0));
        out[2 * k + 1] = static_cast<std::int16_t>(decodeStep(byte >> 4, pred1, index1));
    }
    return frame;
}

std::uint8_t DesktopAudioCodec::encodeNibble(int sample, int& pred, int& stepIdx) {
    // Callers supply the state here, so it is clamped before encodeStep looks up the table. The
    // clamped and advanced values go back through the references, ready for the next sample.
    pred = clampSample(pred);
    stepIdx = clampIndex(stepIdx);
    return static_cast<std::uint8_t>(encodeStep(clampSample(sample), pred, stepIdx));
}

std::int16_t DesktopAudioCodec::decodeNibble(std::uint8_t nibble, int& pred, int& stepIdx) {
    pred = clampSample(pred);
    stepIdx = clampIndex(stepIdx);
    return static_cast<std::int16_t>(decodeStep(nibble & 0x0F, pred, stepIdx));
}

std::optional<DesktopAudioPacketEncoder> DesktopAudioPacketEncoder::create(int sampleRate,
                                                                           int channels) {
    // encodePacket stores the rate in a 16-bit field, so a rate above 65535 would not survive the
    // header.
    if (sampleRate < DesktopAudioCodec::kMinSampleRate ||
        sampleRate > std::numeric_limits<std::uint16_t>::max() ||
        (channels != 1 && channels != 2)) {
        return std::nullopt;
    }
    return DesktopAudioPacketEncoder(sampleRate, channels);
}

std::optional<std::vector<std::uint8_t>> DesktopAudioPacketEncoder::encodePacket(
    std::span<const std::int16_t> interleaved) {
    const auto channels = static_cast<std::size_t>(_channels);
    // A refused call, such as 3 samples for stereo, returns before touching the predictors or the
    // sequence number, so the stream continues as if it had not happened.
    if (interleaved.empty() || interleaved.size() % channels != 0 ||
        interleaved.size() / channels > static_cast<std::size_t>(DesktopAudioCodec::kMaxFrames)) {
        return std::nullopt;
    }
    const int frames = static_cast<int>(interleaved.size() / channels);

    // The vector starts zeroed, which the mono loop relies on: it ORs two codes into each byte,
    // and an odd last sample leaves the high nibble 0.
    std::vector<std::uint8_t> packet(
        DesktopAudioCodec::kHeaderSize +
        DesktopAudioCodec::payloadSize(DesktopAudioCodecId::imaAdpcm, _channels, frames));
    packet[0] = DesktopAudioCodec::kMagic[0];
    packet[1] = DesktopAudioCodec::kMagic[1];
    writeU16(packet, 2, _seq);
    writeU16(packet, 4, static_cast<std::uint16_t>(_sampleRate));
    packet[6] = static_cast<std::uint8_t>(_channels);
    packet[7] = static_cast<std::uint8_t>(DesktopAudioCodecId::imaAdpcm);
    writeU16(packet, 8, static_cast<std::uint16_t>(frames));
    // The header holds the state the decoder must start from: the state before this packet.
    // encodeStep keeps it in range, so it is written as it stands.
    writeU16(packet, 10, static_cast<std::uint16_t>(_pred[0]));
    packet[12] = static_cast<std::uint8_t>(_idx[0]);
    packet[13] = static_cast<std::uint8_t>(_idx[1]);
    writeU16(packet, 14, static_cast<std::uint16_t>(_pred[1]));

    std::uint8_t* payload = packet.data() + DesktopAudioCodec::kHeaderSize;
    if (_channels == 1) {
        for (std::size_t i = 0; i < interleaved.size(); ++i) {
            const unsigned n = encodeStep(interleaved[i], _pred[0], _idx[0]);
            payload[i / 2] |= static_cast<std::uint8_t>((i & 1) ? n << 4 : n);
        }
    } else {
        for (std::size_t k = 0; k < static_cast<std::size_t>(frames); ++k) {
            const unsigned left = encodeStep(interleaved[2 * k], _pred[0], _idx[0]);
            const unsigned right = encodeStep(interleaved[2 * k + 1], _pred[1], _idx[1]);
            payload[k] = static_cast<std::uint8_t>((right << 4) | left);
        }
    }
    ++_seq;  // wraps from 65535 to 0
    return packet;
}

// Leaves the sequence number running. The decoder needs no notice, since the next packet's header
// carries the zeroed state.
void DesktopAudioPacketEncoder::resetAdpcmState() {
    _pred[0] = _pred[1] = 0;
    _idx[0] = _idx[1] = 0;
}

}  // namespace pellora

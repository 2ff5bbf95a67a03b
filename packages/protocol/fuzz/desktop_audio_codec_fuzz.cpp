// Audio packets arrive from the remote peer as raw bytes. The decoder must reject or decode
// any of them without reading out of bounds, and a decoded packet always holds exactly
// frames x channels samples of a format the header allows. The same input, read as samples,
// also goes through the encoder: its packets must decode to the same number of samples.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "protocol/desktop_audio_codec.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkDecoded(std::span<const std::uint8_t> packet) {
    const auto decoded = pellora::DesktopAudioCodec::tryDecodePacket(packet);
    if (!decoded) return;
    check(packet.size() >= pellora::DesktopAudioCodec::kHeaderSize);
    const int frames = packet[8] | (packet[9] << 8);
    check(frames >= 1 && frames <= pellora::DesktopAudioCodec::kMaxFrames);
    check(decoded->channels == 1 || decoded->channels == 2);
    check(decoded->channels == packet[6]);
    check(decoded->sampleRate >= pellora::DesktopAudioCodec::kMinSampleRate);
    check(decoded->sequence == (packet[2] | (packet[3] << 8)));
    check(decoded->samples.size() == static_cast<std::size_t>(frames) * decoded->channels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that ASan catches any read past the end.
    const std::vector<std::uint8_t> packet(data, data + size);
    checkDecoded(packet);

    // Encoder path: the first byte picks mono or stereo, the rest are samples.
    if (size < 3) return 0;
    const int channels = 1 + (data[0] & 1);
    std::vector<std::int16_t> samples((size - 1) / 2);
    std::memcpy(samples.data(), data + 1, samples.size() * 2);
    samples.resize(samples.size() - samples.size() % channels);
    auto encoder = pellora::DesktopAudioPacketEncoder::create(48000, channels);
    check(encoder.has_value());
    const auto encoded = encoder->encodePacket(samples);
    const bool fits =
        !samples.empty() && samples.size() / channels <=
                                static_cast<std::size_t>(pellora::DesktopAudioCodec::kMaxFrames);
    check(encoded.has_value() == fits);
    if (!encoded) return 0;
    const auto decoded = pellora::DesktopAudioCodec::tryDecodePacket(*encoded);
    check(decoded.has_value() && decoded->samples.size() == samples.size());
    checkDecoded(*encoded);
    return 0;
}

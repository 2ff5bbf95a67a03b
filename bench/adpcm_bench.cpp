// ADPCM throughput of the desktop audio packets: encoding the capture's 20 ms stereo blocks and
// decoding the packets, in samples per second, on a repeatable synthetic signal (two sines plus
// seeded noise). Figures are put against the real-time rate of the capture (48000 Hz stereo)
// and against decoding the same audio as 16-bit PCM packets, measured in the same run.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "protocol/desktop_audio_codec.h"

namespace {

using Clock = std::chrono::steady_clock;
using pellora::DesktopAudioCodec;
using pellora::DesktopAudioPacketEncoder;

constexpr int kFrames = DesktopAudioPacketEncoder::kCaptureFramesPerPacket;
constexpr int kChannels = DesktopAudioPacketEncoder::kCaptureChannels;
constexpr int kBlocks = 500;  // 10 s of audio
constexpr int kRounds = 20;   // 200 s of audio per measurement
constexpr double kRealTimeSamplesPerSecond = 48000.0 * kChannels;

std::vector<std::vector<std::int16_t>> makeBlocks() {
    std::mt19937 random(20240611);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<std::vector<std::int16_t>> blocks(kBlocks);
    long t = 0;
    for (auto& block : blocks) {
        block.resize(static_cast<std::size_t>(kFrames) * kChannels);
        for (int k = 0; k < kFrames; ++k, ++t) {
            const double x = t / 48000.0;
            const double left = 9000 * std::sin(2 * std::numbers::pi * 440 * x) + noise(random);
            const double right = 7000 * std::sin(2 * std::numbers::pi * 1250 * x) + noise(random);
            block[2 * k] = static_cast<std::int16_t>(std::lround(left));
            block[2 * k + 1] = static_cast<std::int16_t>(std::lround(right));
        }
    }
    return blocks;
}

std::vector<std::uint8_t> pcmPacket(const std::vector<std::int16_t>& block) {
    std::vector<std::uint8_t> packet = {
        0x50, 0x41, 0, 0, 0x80, 0xBB, kChannels, 0, kFrames & 0xFF, kFrames >> 8, 0, 0, 0, 0, 0, 0};
    for (std::int16_t s : block) {
        packet.push_back(static_cast<std::uint8_t>(s & 0xFF));
        packet.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    return packet;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

template <typename Fn>
double bestSamplesPerSecond(Fn&& run) {
    double best = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto start = Clock::now();
        const long samples = run();
        best = std::max(best, samples / seconds(Clock::now() - start));
    }
    return best;
}

}  // namespace

int main() {
    const auto blocks = makeBlocks();
    std::vector<std::vector<std::uint8_t>> adpcmPackets;
    std::vector<std::vector<std::uint8_t>> pcmPackets;
    {
        DesktopAudioPacketEncoder encoder;
        for (const auto& block : blocks) {
            adpcmPackets.push_back(*encoder.encodePacket(block));
            pcmPackets.push_back(pcmPacket(block));
        }
    }
    volatile std::uint64_t sink = 0;  // keeps the work observable

    const double encode = bestSamplesPerSecond([&] {
        long samples = 0;
        DesktopAudioPacketEncoder encoder;
        for (int round = 0; round < kRounds; ++round) {
            for (const auto& block : blocks) {
                sink = sink + encoder.encodePacket(block)->back();
                samples += static_cast<long>(block.size());
            }
        }
        return samples;
    });
    const auto decodeAll = [&](const std::vector<std::vector<std::uint8_t>>& packets) {
        long samples = 0;
        for (int round = 0; round < kRounds; ++round) {
            for (const auto& packet : packets) {
                const auto frame = DesktopAudioCodec::tryDecodePacket(packet);
                sink = sink + static_cast<std::uint16_t>(frame->samples.back());
                samples += static_cast<long>(frame->samples.size());
            }
        }
        return samples;
    };
    const double decode = bestSamplesPerSecond([&] { return decodeAll(adpcmPackets); });
    const double pcmDecode = bestSamplesPerSecond([&] { return decodeAll(pcmPackets); });

    // Quality of the measured stream, so a faster but broken codec shows.
    double signal = 0, noise = 0;
    for (int b = 0; b < kBlocks; ++b) {
        const auto frame = DesktopAudioCodec::tryDecodePacket(adpcmPackets[b]);
        for (std::size_t i = 0; i < blocks[b].size(); ++i) {
            const double s = blocks[b][i];
            signal += s * s;
            noise += (s - frame->samples[i]) * (s - frame->samples[i]);
        }
    }

    std::printf("ADPCM desktop audio, %d-frame stereo packets, %d packets x %d rounds\n", kFrames,
                kBlocks, kRounds);
    std::printf("  encode:      %8.1f Msamples/s  (%7.0fx real time)\n", encode / 1e6,
                encode / kRealTimeSamplesPerSecond);
    std::printf("  decode:      %8.1f Msamples/s  (%7.0fx real time)\n", decode / 1e6,
                decode / kRealTimeSamplesPerSecond);
    std::printf("  PCM decode:  %8.1f Msamples/s  (ADPCM decode = %.2fx of PCM)\n", pcmDecode / 1e6,
                decode / pcmDecode);
    std::printf("  SNR of the stream: %.1f dB; packet %zu bytes vs PCM %zu bytes\n",
                10 * std::log10(signal / noise), adpcmPackets[0].size(), pcmPackets[0].size());
    return 0;
}

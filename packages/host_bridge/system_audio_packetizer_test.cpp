// The capture's cutting and silence rules, on synthetic sound.
#include "host_bridge/system_audio_packetizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace pellora {
namespace {

// One block in samples, not frames: 1920 values over both channels.
constexpr std::size_t kBlock = 960 * 2;

// At 48 frames per period a block holds exactly 20 periods, so tones from separate calls join
// without a jump in phase. The right channel is the left one negated, which keeps the channels
// distinguishable.
std::vector<std::int16_t> tone(std::size_t blocks, double amplitude = 8000) {
    std::vector<std::int16_t> samples(blocks * kBlock);
    for (std::size_t k = 0; k < samples.size() / 2; ++k) {
        const auto s = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * 1000 * k / 48000.0)));
        samples[2 * k] = s;
        samples[2 * k + 1] = static_cast<std::int16_t>(-s);
    }
    return samples;
}

// Silence as the rules see it: every sample within ±2.
std::vector<std::int16_t> quiet(std::size_t blocks) {
    std::vector<std::int16_t> samples(blocks * kBlock);
    // Cycles through -2, -1, 0, 1, 2, so both ends of the silent range are reached.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(i % 5) - 2;
    return samples;
}

struct Sent {
    std::uint16_t sequence;
    int predL, idxL, idxR, predR;
    std::size_t size;
};

class PacketizerTest : public ::testing::Test {
  protected:
    // Header fields are little-endian; the casts to int16_t give the predictors their sign back.
    // The initialiser follows the order of Sent, where idxR comes before predR as in the packet.
    // The size is read before the packet is moved away.
    SystemAudioPacketizer packetizer{[this](std::vector<std::uint8_t> p) {
        sent.push_back({static_cast<std::uint16_t>(p[2] | p[3] << 8),
                        static_cast<std::int16_t>(p[10] | p[11] << 8), p[12], p[13],
                        static_cast<std::int16_t>(p[14] | p[15] << 8), p.size()});
        packets.push_back(std::move(p));
    }};
    std::vector<Sent> sent;
    std::vector<std::vector<std::uint8_t>> packets;
};

TEST_F(PacketizerTest, CapturesStartingInSilenceSendNothingAndSoundStartsAtZero) {
    packetizer.append(quiet(5));
    EXPECT_TRUE(sent.empty());
    packetizer.append(tone(2));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].sequence, 0);
    EXPECT_EQ(sent[1].sequence, 1);
    EXPECT_EQ(sent[0].size, 976u);
    const auto decoded = DesktopAudioCodec::tryDecodePacket(packets[0]);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sampleRate, 48000);
    EXPECT_EQ(decoded->channels, 2);
    EXPECT_EQ(decoded->samples.size(), kBlock);
}

TEST_F(PacketizerTest, SoundThenSilenceSendsThreeSilentPacketsThenNoneAndRestartsTheEncoder) {
    packetizer.append(tone(4));
    // Of these ten blocks the first three are sent; the fourth meets a full tail and resets the
    // encoder.
    packetizer.append(quiet(10));
    ASSERT_EQ(sent.size(), 7u);  // 4 with sound, 3 silent
    // The encoder state carried from the sound into the first silent packet is not zero.
    EXPECT_NE(sent[4].idxL + sent[4].idxR + std::abs(sent[4].predL) + std::abs(sent[4].predR), 0);
    packetizer.append(tone(1, 12000));
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent[7].sequence, 7);  // sequence numbers count packets sent, not blocks
    EXPECT_EQ(sent[7].predL, 0);
    EXPECT_EQ(sent[7].idxL, 0);
    EXPECT_EQ(sent[7].predR, 0);
    EXPECT_EQ(sent[7].idxR, 0);
}

TEST_F(PacketizerTest, ASilentBlockBetweenSoundsIsSentAndCountsTowardsTheTail) {
    packetizer.append(tone(1));
    packetizer.append(quiet(2));
    packetizer.append(tone(1));
    packetizer.append(quiet(3));
    packetizer.append(quiet(1));
    // The second tone sets the tail count back from 2 to 0, so all of quiet(3) goes out and only
    // the last quiet block is dropped.
    EXPECT_EQ(sent.size(), 1u + 2u + 1u + 3u);
}

TEST_F(PacketizerTest, PiecesOfAnyLengthMakeTheSameBlocks) {
    const std::vector<std::int16_t> sound = tone(3);
    std::vector<std::vector<std::uint8_t>> whole;
    {
        // Both packetizers start fresh, so equal bytes also mean equal sequence numbers and
        // encoder state.
        SystemAudioPacketizer once([&](std::vector<std::uint8_t> p) { whole.push_back(p); });
        once.append(sound);
    }
    // Pieces of 441 samples: odd, so frames are split between calls too.
    for (std::size_t i = 0; i < sound.size(); i += 441) {
        // The 5760 samples make 13 pieces of 441 and a last one of 27, hence the min.
        packetizer.append(
            std::span(sound).subspan(i, std::min<std::size_t>(441, sound.size() - i)));
    }
    EXPECT_EQ(packets, whole);
}

TEST_F(PacketizerTest, ThePeakLimitIsTwo) {
    std::vector<std::int16_t> three = quiet(1);
    // One sample beyond the limit makes the whole block loud, and a negative one shows that the
    // magnitude counts. A fresh packetizer would send nothing for a silent block.
    three[100] = -3;
    packetizer.append(three);
    EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace pellora

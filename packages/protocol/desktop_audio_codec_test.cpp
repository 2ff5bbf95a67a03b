#include "protocol/desktop_audio_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace pellora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A packet header with the given fields (predictors and indexes as given).
Bytes header(int channels, int codec, int frames, int rate = 48000, std::uint16_t seq = 7,
             int pred0 = 0, int idx0 = 0, int idx1 = 0, int pred1 = 0) {
    const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
    const auto hi = [](int v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); };
    return {0x50,         0x41,      lo(seq),    hi(seq),    lo(rate),  hi(rate),
            lo(channels), lo(codec), lo(frames), hi(frames), lo(pred0), hi(pred0),
            lo(idx0),     lo(idx1),  lo(pred1),  hi(pred1)};
}

Bytes withPayload(Bytes packet, std::size_t payloadBytes, std::uint8_t fill = 0x00) {
    packet.resize(packet.size() + payloadBytes, fill);
    return packet;
}

Bytes resized(Bytes packet, std::size_t size) {
    packet.resize(size);
    return packet;
}

Bytes withByte(Bytes packet, std::size_t offset, std::uint8_t value) {
    packet.at(offset) = value;
    return packet;
}

std::vector<std::int16_t> stereoSine(int frames, int startFrame, double amplitude) {
    std::vector<std::int16_t> samples;
    samples.reserve(2 * static_cast<std::size_t>(frames));
    for (int k = startFrame; k < startFrame + frames; ++k) {
        const double t = k / 48000.0;
        samples.push_back(static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * 1000 * t))));
        samples.push_back(static_cast<std::int16_t>(
            std::lround(amplitude * 0.5 * std::sin(2 * std::numbers::pi * 440 * t + 1.0))));
    }
    return samples;
}

TEST(DesktopAudioCodec, MalformedPacketsGiveNothing) {
    const struct {
        const char* what;
        Bytes packet;
    } cases[] = {
        {"empty", {}},
        {"15 bytes", resized(header(1, 1, 1), 15)},
        {"wrong magic", withByte(withPayload(header(1, 0, 1), 2), 0, 0x41)},
        {"swapped magic", withByte(withPayload(header(1, 0, 1), 2), 1, 0x50)},
        {"0 channels", withPayload(header(0, 0, 1), 64)},
        {"3 channels", withPayload(header(3, 0, 1), 64)},
        {"255 channels", withPayload(header(255, 1, 1), 64)},
        {"rate 7999", withPayload(header(1, 0, 1, 7999), 64)},
        {"rate 0", withPayload(header(1, 0, 1, 0), 64)},
        {"0 frames", withPayload(header(1, 0, 0), 64)},
        {"4801 frames", withPayload(header(1, 1, 4801), 4801)},
        {"65535 frames", withPayload(header(2, 1, 65535), 70000)},
        {"codec 2", withPayload(header(1, 2, 1), 64)},
        {"codec 255", withPayload(header(1, 255, 1), 64)},
        {"mono ADPCM, 5 frames, 2 of 3 bytes", withPayload(header(1, 1, 5), 2)},
        {"stereo ADPCM, 960 frames, 959 bytes", withPayload(header(2, 1, 960), 959)},
        {"stereo PCM, 10 frames, 39 bytes", withPayload(header(2, 0, 10), 39)},
        {"mono PCM, 4800 frames, no payload", header(1, 0, 4800)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(DesktopAudioCodec::tryDecodePacket(c.packet).has_value()) << c.what;
    }
}

TEST(DesktopAudioCodec, PayloadSizesAndOversizedPackets) {
    const struct {
        int channels, codec, frames;
        std::size_t packetSize;
    } cases[] = {
        {1, 1, 5, 19},      {1, 1, 1, 17},  {1, 1, 4800, 2416}, {2, 1, 960, 976},
        {2, 1, 4800, 4816}, {2, 0, 10, 56}, {1, 0, 1, 18},      {2, 0, 4800, 19216},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.channels << " ch, codec " << c.codec << ", " << c.frames << " frames");
        const Bytes exact =
            withPayload(header(c.channels, c.codec, c.frames, 8000), c.packetSize - 16, 0x9C);
        const auto decoded = DesktopAudioCodec::tryDecodePacket(exact);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->samples.size(), static_cast<std::size_t>(c.frames * c.channels));
        EXPECT_EQ(decoded->channels, c.channels);
        EXPECT_EQ(decoded->sampleRate, 8000);
        EXPECT_EQ(decoded->sequence, 7);

        EXPECT_FALSE(DesktopAudioCodec::tryDecodePacket(std::span(exact).first(exact.size() - 1))
                         .has_value());

        Bytes oversized = exact;
        oversized.insert(oversized.end(), {0xDE, 0xAD, 0xBE, 0xEF});
        const auto fromOversized = DesktopAudioCodec::tryDecodePacket(oversized);
        ASSERT_TRUE(fromOversized.has_value());
        EXPECT_EQ(fromOversized->samples, decoded->samples);  // trailing bytes are ignored
    }
}

TEST(DesktopAudioCodec, PcmSamplesAreCopiedUnchanged) {
    const std::vector<std::int16_t> samples = {0,     1,      -1,  32767, -32768,
                                               12345, -12345, 256, -256,  7};
    Bytes packet = header(2, 0, 5, 44100, 65535, 999, 99, 99, -999);  // ADPCM fields ignored
    for (std::int16_t s : samples) {
        packet.push_back(static_cast<std::uint8_t>(s & 0xFF));
        packet.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    const auto decoded = DesktopAudioCodec::tryDecodePacket(packet);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->sequence, 65535);
    EXPECT_EQ(decoded->sampleRate, 44100);
    EXPECT_EQ(decoded->samples, samples);
}

TEST(DesktopAudioCodec, EncoderHeaderFields) {
    DesktopAudioPacketEncoder encoder;
    const auto samples = stereoSine(960, 0, 8000);
    const auto first = encoder.encodePacket(samples);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->size(), 976u);
    const Bytes expectedHeader = header(2, 1, 960, 48000, 0, 0, 0, 0, 0);
    EXPECT_TRUE(std::equal(expectedHeader.begin(), expectedHeader.end(), first->begin()));
    EXPECT_EQ(encoder.nextSequence(), 1);

    const auto second = encoder.encodePacket(stereoSine(960, 960, 8000));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ((*second)[2] | ((*second)[3] << 8), 1);

    // The second header carries the state the first packet ended in: the last decoded samples
    // of the first packet are the predictors the second one starts from.
    const auto decodedFirst = DesktopAudioCodec::tryDecodePacket(*first);
    ASSERT_TRUE(decodedFirst.has_value());
    const auto pred0 = static_cast<std::int16_t>((*second)[10] | ((*second)[11] << 8));
    const auto pred1 = static_cast<std::int16_t>((*second)[14] | ((*second)[15] << 8));
    EXPECT_EQ(pred0, decodedFirst->samples[1918]);
    EXPECT_EQ(pred1, decodedFirst->samples[1919]);
    EXPECT_LE((*second)[12], 88);
    EXPECT_LE((*second)[13], 88);
    EXPECT_NE((*second)[12], 0);  // the index adapted to the signal

    encoder.resetAdpcmState();
    const auto third = encoder.encodePacket(stereoSine(960, 1920, 8000));
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ((*third)[2], 2);
    for (int offset = 10; offset < 16; ++offset) EXPECT_EQ((*third)[offset], 0) << offset;
}

TEST(DesktopAudioCodec, SequenceNumbersWrap) {
    auto encoder = DesktopAudioPacketEncoder::create(8000, 1);
    ASSERT_TRUE(encoder.has_value());
    const std::int16_t sample[1] = {100};
    for (int i = 0; i < 65535; ++i) ASSERT_TRUE(encoder->encodePacket(sample).has_value());
    EXPECT_EQ(encoder->nextSequence(), 65535);
    const auto last = encoder->encodePacket(sample);
    const auto wrapped = encoder->encodePacket(sample);
    ASSERT_TRUE(last && wrapped);
    EXPECT_EQ(DesktopAudioCodec::tryDecodePacket(*last)->sequence, 65535);
    EXPECT_EQ(DesktopAudioCodec::tryDecodePacket(*wrapped)->sequence, 0);
}

TEST(DesktopAudioCodec, EncoderRejectsBadInputWithoutChangingState) {
    EXPECT_FALSE(DesktopAudioPacketEncoder::create(7999, 2).has_value());
    EXPECT_FALSE(DesktopAudioPacketEncoder::create(65536, 2).has_value());
    EXPECT_FALSE(DesktopAudioPacketEncoder::create(48000, 0).has_value());
    EXPECT_FALSE(DesktopAudioPacketEncoder::create(48000, 3).has_value());
    ASSERT_TRUE(DesktopAudioPacketEncoder::create(65535, 1).has_value());

    DesktopAudioPacketEncoder encoder;
    const std::vector<std::int16_t> odd(3, 1000);
    const std::vector<std::int16_t> tooLong(2 * 4801, 1000);
    EXPECT_FALSE(encoder.encodePacket({}).has_value());
    EXPECT_FALSE(encoder.encodePacket(odd).has_value());
    EXPECT_FALSE(encoder.encodePacket(tooLong).has_value());
    EXPECT_EQ(encoder.nextSequence(), 0);
    const auto packet = encoder.encodePacket(std::vector<std::int16_t>(2 * 4800, 1000));
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->size(), 16u + 4800u);
    for (int offset = 10; offset < 16; ++offset) EXPECT_EQ((*packet)[offset], 0) << offset;
}

// Decodes every packet on its own, in reverse order and with gaps, and compares with the input.
void expectBoundedError(const std::vector<std::vector<std::int16_t>>& blocks,
                        const std::vector<Bytes>& packets, double minSnrDb, int maxError) {
    double signal = 0, noise = 0;
    int worst = 0;
    for (std::size_t p = packets.size(); p-- > 0;) {
        if (p % 5 == 3) continue;  // lost packets cost nothing to the others
        const auto decoded = DesktopAudioCodec::tryDecodePacket(packets[p]);
        ASSERT_TRUE(decoded.has_value()) << p;
        ASSERT_EQ(decoded->samples.size(), blocks[p].size());
        for (std::size_t i = 0; i < blocks[p].size(); ++i) {
            const double s = blocks[p][i];
            const double e = s - decoded->samples[i];
            signal += s * s;
            noise += e * e;
            // The first packet starts from an idle encoder and needs a few samples to adapt.
            if (p > 0) worst = std::max(worst, static_cast<int>(std::abs(e)));
        }
    }
    EXPECT_GT(10 * std::log10(signal / noise), minSnrDb);
    EXPECT_LE(worst, maxError);
}

TEST(DesktopAudioCodec, StereoSineRoundTrip) {
    for (double amplitude : {2000.0, 16000.0, 32767.0}) {
        SCOPED_TRACE(amplitude);
        DesktopAudioPacketEncoder encoder;
        std::vector<std::vector<std::int16_t>> blocks;
        std::vector<Bytes> packets;
        for (int p = 0; p < 25; ++p) {
            blocks.push_back(stereoSine(960, 960 * p, amplitude));
            packets.push_back(*encoder.encodePacket(blocks.back()));
        }
        expectBoundedError(blocks, packets, 30.0, static_cast<int>(amplitude / 40) + 16);
    }
}

TEST(DesktopAudioCodec, MonoRoundTripWithOddFrameCounts) {
    auto encoder = DesktopAudioPacketEncoder::create(16000, 1);
    ASSERT_TRUE(encoder.has_value());
    std::vector<std::vector<std::int16_t>> blocks;
    std::vector<Bytes> packets;
    int t = 0;
    for (int p = 0; p < 20; ++p) {
        const int frames = 317 + 2 * p;  // odd: the last byte's high nibble is unused
        std::vector<std::int16_t> block;
        for (int k = 0; k < frames; ++k, ++t) {
            block.push_back(static_cast<std::int16_t>(
                std::lround(10000 * std::sin(2 * std::numbers::pi * 300 * t / 16000.0))));
        }
        blocks.push_back(block);
        packets.push_back(*encoder->encodePacket(block));
        ASSERT_EQ(packets.back().size(), 16u + (frames + 1) / 2);
        EXPECT_EQ(packets.back().back() >> 4, 0);
    }
    expectBoundedError(blocks, packets, 30.0, 10000 / 40 + 16);
}

TEST(DesktopAudioCodec, HeaderStepIndexIsClampedTo88) {
    Bytes payload(960);
    std::mt19937 random(7);
    for (auto& b : payload) b = static_cast<std::uint8_t>(random());
    const auto packetWithIndex = [&](int index) {
        Bytes packet = header(2, 1, 960, 48000, 0, -1234, index, index, 4321);
        packet.insert(packet.end(), payload.begin(), payload.end());
        return packet;
    };
    const auto at88 = DesktopAudioCodec::tryDecodePacket(packetWithIndex(88));
    const auto at200 = DesktopAudioCodec::tryDecodePacket(packetWithIndex(200));
    const auto at255 = DesktopAudioCodec::tryDecodePacket(packetWithIndex(255));
    ASSERT_TRUE(at88 && at200 && at255);
    EXPECT_EQ(at200->samples, at88->samples);
    EXPECT_EQ(at255->samples, at88->samples);

    // The step helpers clamp too, in both directions.
    int pred = 0, idx = 200;
    DesktopAudioCodec::encodeNibble(30000, pred, idx);
    int refPred = 0, refIdx = 88;
    DesktopAudioCodec::encodeNibble(30000, refPred, refIdx);
    EXPECT_EQ(pred, refPred);
    EXPECT_EQ(idx, refIdx);
    pred = 0, idx = -5;
    EXPECT_EQ(DesktopAudioCodec::decodeNibble(0x07, pred, idx), 11);  // step 7: 0 + 7 + 3 + 1
    EXPECT_EQ(idx, 8);
}

TEST(DesktopAudioCodec, EncodeStepDetails) {
    // A sample equal to the predictor: nibble 0, predictor + step/8, index - 1 (not below 0).
    const struct {
        int pred, idx, expectedPred, expectedIdx;
    } cases[] = {
        {0, 0, 0, 0}, {100, 10, 102, 9}, {-500, 88, -500 + 32767 / 8, 87}, {32767, 40, 32767, 39}};
    for (const auto& c : cases) {
        int pred = c.pred, idx = c.idx;
        EXPECT_EQ(DesktopAudioCodec::encodeNibble(c.pred, pred, idx), 0);
        EXPECT_EQ(pred, c.expectedPred);
        EXPECT_EQ(idx, c.expectedIdx);
    }
    // Full-scale steps: the predictor saturates (0 + 4095 + 32767 overshoots) and the largest
    // jump between the rails stays in range.
    int pred = 0, idx = 88;
    EXPECT_EQ(DesktopAudioCodec::encodeNibble(32767, pred, idx), 4);
    EXPECT_EQ(pred, 32767);
    EXPECT_EQ(idx, 88);
    pred = 0;
    EXPECT_EQ(DesktopAudioCodec::encodeNibble(-32768, pred, idx), 12);
    EXPECT_EQ(pred, -32768);
    EXPECT_EQ(DesktopAudioCodec::encodeNibble(32767, pred, idx), 7);
    EXPECT_EQ(pred, -32768 + 4095 + 32767 + 16383 + 8191);
}

TEST(DesktopAudioCodec, DecoderFollowsEncoderSampleBySample) {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    int encPred = 0, encIdx = 0, decPred = 0, decIdx = 0;
    for (int i = 0; i < 20000; ++i) {
        // Alternate noise and slow ramps so the index climbs and falls.
        const int s = (i / 1000) % 2 ? sample(random) : (i % 1000) * 30 - 15000;
        const std::uint8_t n = DesktopAudioCodec::encodeNibble(s, encPred, encIdx);
        ASSERT_LT(n, 16);
        ASSERT_EQ(DesktopAudioCodec::decodeNibble(n, decPred, decIdx), encPred) << i;
        ASSERT_EQ(decIdx, encIdx) << i;
    }
}

TEST(DesktopAudioCodec, GarbageNeverBreaksTheDecoder) {
    std::mt19937 random(1234);
    for (int i = 0; i < 5000; ++i) {
        Bytes packet(random() % 600);
        for (auto& b : packet) b = static_cast<std::uint8_t>(random());
        if (packet.size() >= 16 && i % 2 == 0) {  // often enough a plausible header
            packet[0] = 0x50, packet[1] = 0x41;
            packet[6] = static_cast<std::uint8_t>(1 + random() % 2);
            packet[7] = static_cast<std::uint8_t>(random() % 2);
            packet[5] = static_cast<std::uint8_t>(0x20 + random() % 0xE0);
            packet[8] = static_cast<std::uint8_t>(random()), packet[9] = 0;
        }
        const auto decoded = DesktopAudioCodec::tryDecodePacket(packet);
        if (!decoded) continue;
        const int frames = packet[8] | (packet[9] << 8);
        EXPECT_EQ(decoded->samples.size(), static_cast<std::size_t>(frames * decoded->channels));
    }
}

}  // namespace
}  // namespace pellora

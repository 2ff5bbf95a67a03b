// The client's player: which packets it plays, in which order, and what muting and stopping do.
#include "services/desktop_audio_player.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellora {
namespace {

// A 2-frame stereo PCM packet whose first sample is its own sequence number.
QByteArray packet(std::uint16_t sequence) {
    // The 16 header bytes are followed by 2 frames x 2 channels x 2 bytes = 8 payload bytes.
    // Header bytes not set below stay zero.
    QByteArray p(16 + 8, '\0');
    p[0] = 0x50;
    p[1] = 0x41;
    // Low byte first: 1000 is 0x03E8, so p[2] holds 0xE8 and p[3] holds 0x03.
    p[2] = char(sequence & 0xFF);
    p[3] = char(sequence >> 8);
    p[4] = char(48000 & 0xFF);
    p[5] = char(48000 >> 8);
    p[6] = 2;
    p[7] = 0;  // PCM
    p[8] = 2;
    // The feed callback sees samples but no header, so the number is repeated here to tell which
    // packet was played.
    p[16] = char(sequence & 0xFF);
    p[17] = char(sequence >> 8);
    return p;
}

class PlayerTest : public ::testing::Test {
  protected:
    DesktopAudioPlayer player{{
        .feed =
            [this](QByteArray pcm, int channels, int rate) {
                // A failed ASSERT returns from this lambda only, so a packet in the wrong format
                // is also absent from `played`.
                ASSERT_EQ(channels, 2);
                ASSERT_EQ(rate, 48000);
                ASSERT_EQ(pcm.size(), 8);
                // Without the quint8 casts, a byte from 0x80 up could turn negative and spoil the
                // number.
                played.push_back(std::uint16_t(quint8(pcm[0]) | quint8(pcm[1]) << 8));
            },
        .stop = [this] { ++stops; },
    }};
    std::vector<std::uint16_t> played;
    int stops = 0;

    std::vector<std::uint16_t> playAll(std::initializer_list<int> sequences) {
        // Only the record is cleared. The player keeps its last sequence number, so successive
        // calls continue one stream.
        played.clear();
        for (int s : sequences) player.handlePacket(packet(std::uint16_t(s)));
        return played;
    }
};

TEST_F(PlayerTest, PlaysOnlyPacketsAheadOfTheLastOne) {
    struct Case {
        const char* what;
        std::vector<int> before;  // played first (after a stop)
        std::initializer_list<int> then;
        std::vector<std::uint16_t> expected;
    };
    // Distance is counted modulo 65536, and 1 to 32767 is ahead. From 2 to 65534 it is 65532,
    // which means 4 behind, so that packet is dropped.
    const Case cases[] = {
        {"duplicates and older packets dropped", {}, {5, 6, 6, 4, 7}, {5, 6, 7}},
        {"the wrap from 65535 to 0", {65535}, {0, 1}, {0, 1}},
        {"32767 ahead is played", {100}, {100 + 32767}, {100 + 32767}},
        {"32768 ahead counts as older", {100}, {100 + 32768}, {}},
        {"behind across the wrap", {2}, {65534}, {}},
    };
    for (const Case& c : cases) {
        // Each case needs a player without a last number; otherwise the 7 left by the first case
        // would make 65535 count as older.
        player.stop();
        for (int s : c.before) player.handlePacket(packet(std::uint16_t(s)));
        EXPECT_EQ(playAll(c.then), c.expected) << c.what;
    }
}

TEST_F(PlayerTest, AfterStopAnyNumberIsPlayed) {
    player.stop();
    EXPECT_EQ(stops, 0) << "nothing played, nothing to stop";
    playAll({1000, 1001});
    player.stop();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(player.lastSequence());
    // 3 lies 998 behind 1001, so it plays only because stop() cleared the last number.
    EXPECT_EQ(playAll({3}), (std::vector<std::uint16_t>{3}));
    EXPECT_EQ(player.lastSequence(), 3);
}

TEST_F(PlayerTest, MutedDropsEverythingAndMutingStopsOnce) {
    playAll({1, 2});
    player.setMuted(true);
    player.setMuted(true);
    EXPECT_EQ(stops, 1);
    // 3 and 4 are ahead of 2, so muting alone accounts for the silence.
    EXPECT_TRUE(playAll({3, 4}).empty());
    player.setMuted(false);
    // The stop forgot the last number: an older one plays after unmuting.
    EXPECT_EQ(playAll({2, 3}), (std::vector<std::uint16_t>{2, 3}));
}

TEST_F(PlayerTest, MalformedPacketsAreDroppedWithoutTouchingTheOrder) {
    playAll({10});
    // 11 is next in order, so only the malformed format can keep it from playing.
    QByteArray bad = packet(11);
    bad[6] = 3;  // three channels
    player.handlePacket(bad);
    // 20 bytes leave the 16-byte header whole and 4 of the 8 payload bytes.
    player.handlePacket(packet(11).left(20));  // payload cut short
    player.handlePacket(QByteArray("PA"));
    EXPECT_EQ(player.lastSequence(), 10);
    // 11 would count as a duplicate here if one of the bad packets had been recorded as the last
    // one.
    EXPECT_EQ(playAll({11}), (std::vector<std::uint16_t>{11}));
}

}  // namespace
}  // namespace pellora

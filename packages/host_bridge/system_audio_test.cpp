// Desktop sound on real sound servers: each test desk has a private PulseAudio daemon with a
// null sink as its output. A tone played on the host's daemon goes through the capture, the
// packets and the client's playback, and is recorded from the client's null-sink monitor.
#include "host_bridge/system_audio.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "protocol/desktop_audio_codec.h"
#include "test_support/pulse_daemon.h"
#include "test_support/tone_analysis.h"
#include "test_support/wait_until.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::PulseDaemon;
using test_support::spinFor;
using test_support::waitUntil;

class SystemAudioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (auto* daemon : {&host, &client}) {
            *daemon = std::make_unique<PulseDaemon>();
            ASSERT_TRUE((*daemon)->running()) << (*daemon)->error().toStdString();
        }
        capture = std::make_unique<SystemAudio>(
            host->serverAddress(), [this](const QByteArray& p) { packets.push_back(p); });
        playback = std::make_unique<SystemAudio>(client->serverAddress(), nullptr);
    }

    // Starts the capture and waits for its answer.
    std::optional<bool> startCapture(SystemAudio& audio) {
        std::optional<bool> answer;
        audio.startCapture([&answer](bool started) { answer = started; });
        waitUntil([&] { return answer.has_value(); });
        return answer;
    }

    int sourceOutputs() {
        const auto list = host->pactl(
            {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
        return list ? static_cast<int>(list->split(QLatin1Char('\n'), Qt::SkipEmptyParts).size())
                    : -1;
    }

    // Waits until no packet came for `quiet`; the count then.
    std::size_t settledCount(std::chrono::milliseconds quiet = 300ms) {
        std::size_t count = packets.size();
        for (int round = 0; round < 50; ++round) {
            spinFor(quiet);
            if (packets.size() == count) return count;
            count = packets.size();
        }
        return count;
    }

    std::unique_ptr<PulseDaemon> host;
    std::unique_ptr<PulseDaemon> client;
    std::unique_ptr<SystemAudio> capture;
    std::unique_ptr<SystemAudio> playback;
    std::vector<QByteArray> packets;
};

TEST_F(SystemAudioTest, AToneTravelsFromTheHostOutputToTheClientOutput) {
    ASSERT_TRUE(host->playTone(1000));
    ASSERT_EQ(startCapture(*capture), true);
    // A null sink that ran without a client asking for low latency renders seconds ahead: the
    // first packet can take that long.
    ASSERT_TRUE(waitUntil([&] { return !packets.empty(); }, 10s));
    // Each packet decoded and played as the client's player does it.
    std::size_t played = 0;
    auto playNew = [&] {
        for (; played < packets.size(); ++played) {
            const QByteArray& p = packets[played];
            const auto frame = DesktopAudioCodec::tryDecodePacket(std::span(
                reinterpret_cast<const std::uint8_t*>(p.constData()), std::size_t(p.size())));
            ASSERT_TRUE(frame);
            playback->feed(QByteArray(reinterpret_cast<const char*>(frame->samples.data()),
                                      qsizetype(frame->samples.size() * 2)),
                           frame->sampleRate, frame->channels);
        }
    };
    // Half a second to settle, then a recording of the client's output while sound flows.
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, playNew);
    feeder.start(5);
    // The client's null sink, started idle, takes a while to play at low latency; the queue
    // that built up meanwhile is cut back to a few blocks.
    ASSERT_TRUE(waitUntil(
        [&] {
            int longest = 0;
            for (int i = 0; i < 10; ++i) {
                spinFor(20ms);
                longest = std::max(longest, playback->queuedBlocks());
            }
            return longest <= 3;
        },
        10s));
    // Once sound flows in real time, nothing is dropped but for a burst on a busy machine (the
    // host's capture thread held up, then several blocks at once): a player that cannot keep
    // up drops one block in every few, far more than two in the recording's 1.5 s.
    const std::uint64_t droppedBefore = playback->droppedBlocks();
    std::vector<std::int16_t> heard;
    std::atomic<bool> recorded = false;
    std::thread recorder([&] {
        heard = client->record(1500ms);
        recorded = true;
    });
    // Keep feeding while the recording runs.
    waitUntil([&] { return recorded.load(); }, 15s);
    recorder.join();
    feeder.stop();
    ASSERT_EQ(heard.size(), 72000u * 2);
    EXPECT_LE(playback->droppedBlocks() - droppedBefore, 2u);

    // Half a second of the output from 100 ms after the sound began there.
    const std::size_t onset = test_support::firstLoudFrame(heard, 1000);
    ASSERT_LE(onset + 4800 + 24000, 72000u) << "the client's output stayed silent too long";
    const auto left = test_support::leftChannel(heard, onset + 4800, 24000);
    const test_support::ToneAnalysis tone = test_support::analyzeTone(left, 48000);
    RecordProperty("frequency_hz", std::to_string(tone.frequencyHz));
    RecordProperty("snr_db", std::to_string(tone.snrDb));
    std::printf("tone heard on the client: %.2f Hz, SNR %.1f dB, amplitude %.0f\n",
                tone.frequencyHz, tone.snrDb, tone.amplitude);
    EXPECT_NEAR(tone.frequencyHz, 1000.0, 10.0);
    EXPECT_GE(tone.snrDb, 25.0);
    EXPECT_GT(tone.amplitude, 1000.0);
}

TEST_F(SystemAudioTest, SilenceSendsThreePacketsAfterSoundThenNone) {
    ASSERT_EQ(startCapture(*capture), true);
    spinFor(400ms);
    EXPECT_TRUE(packets.empty()) << "a capture that starts in silence sends nothing";
    ASSERT_TRUE(host->playTone(1000));
    ASSERT_TRUE(waitUntil([&] { return packets.size() >= 10; }));
    host->stopTone();
    const std::size_t total = settledCount();
    // The packets after the tone decode to silence. The first of them may still carry the ADPCM
    // decoder's settling from the loud block before (the step size decays over a few samples),
    // so it can read as loud here; the exact rule of three is the packetizer's own test.
    ASSERT_GE(total, 13u);
    int silentAtEnd = 0;
    for (std::size_t i = total; i-- > 0;) {
        const QByteArray& p = packets[i];
        const auto frame = DesktopAudioCodec::tryDecodePacket(
            std::span(reinterpret_cast<const std::uint8_t*>(p.constData()), std::size_t(p.size())));
        ASSERT_TRUE(frame);
        if (test_support::peakOf(frame->samples) > 40) break;
        ++silentAtEnd;
    }
    EXPECT_GE(silentAtEnd, 2);
    EXPECT_LE(silentAtEnd, 3);
    // Sequence numbers run from 0 without a gap.
    for (std::size_t i = 0; i < total; ++i) {
        EXPECT_EQ(quint8(packets[i][2]) | quint8(packets[i][3]) << 8, int(i));
    }
    spinFor(300ms);
    EXPECT_EQ(packets.size(), total);
}

TEST_F(SystemAudioTest, StartingTwiceAnswersTrueTwiceAndRunsOneStream) {
    std::vector<bool> answers;
    capture->startCapture([&](bool ok) { answers.push_back(ok); });
    capture->startCapture([&](bool ok) { answers.push_back(ok); });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_EQ(startCapture(*capture), true);
    EXPECT_EQ(sourceOutputs(), 1);
    capture->stopCapture();
    EXPECT_TRUE(waitUntil([&] { return sourceOutputs() == 0; }));
}

TEST_F(SystemAudioTest, TheCaptureFollowsTheDefaultOutput) {
    ASSERT_TRUE(host->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                             QStringLiteral("sink_name=second"), QStringLiteral("rate=48000")}));
    ASSERT_EQ(startCapture(*capture), true);
    ASSERT_TRUE(host->pactl({QStringLiteral("set-default-sink"), QStringLiteral("second")}));
    ASSERT_TRUE(host->pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                             QStringLiteral("sink=second"), QStringLiteral("frequency=500")}));
    EXPECT_TRUE(waitUntil([&] { return packets.size() >= 5; }));
}

TEST_F(SystemAudioTest, FeedRulesAndTheBoundedQueue) {
    const QByteArray block(960 * 4, '\0');
    // Refused before anything is built: rate 7999, 3 channels, less than one frame.
    playback->feed(block, 7999, 2);
    playback->feed(block, 48000, 3);
    playback->feed(QByteArray(3, '\0'), 48000, 2);
    EXPECT_FALSE(playback->playbackBuilt());
    // Seven blocks before any plays: the seventh is dropped.
    for (int i = 0; i < 7; ++i) playback->feed(block, 48000, 2);
    EXPECT_EQ(playback->queuedBlocks(), 6);
    EXPECT_EQ(playback->droppedBlocks(), 1u);
    // The queue drains as the output plays.
    EXPECT_TRUE(waitUntil([&] { return playback->queuedBlocks() == 0; }));
    // Another format rebuilds the output.
    playback->feed(block, 44100, 2);
    EXPECT_EQ(playback->playbackSampleRate(), 44100);
    playback->feed(QByteArray(960 * 2, '\0'), 44100, 1);
    EXPECT_EQ(playback->playbackChannels(), 1);
    playback->stopPlayback();
    EXPECT_FALSE(playback->playbackBuilt());
}

TEST_F(SystemAudioTest, AQueueThatStandsLongIsCutBackToAFewBlocks) {
    const QByteArray block(960 * 4, '\0');
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] { playback->feed(block, 48000, 2); });
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.start(20);
    // Real-time feeding: the output wakes up and the queue stays short.
    ASSERT_TRUE(waitUntil([&] { return playback->queuedBlocks() <= 2; }, 10s));
    spinFor(500ms);
    // A burst (as after a network hiccup) fills the queue; fed in real time from then on, it
    // would keep its delay for good. It is cut back instead.
    for (int i = 0; i < 6; ++i) playback->feed(block, 48000, 2);
    EXPECT_GE(playback->queuedBlocks(), 5);
    const std::uint64_t dropped = playback->droppedBlocks();
    EXPECT_TRUE(waitUntil([&] { return playback->queuedBlocks() <= 3; }, 5s));
    EXPECT_GT(playback->droppedBlocks(), dropped);
}

TEST(SystemAudioWithoutServerTest, NoSoundAndOneLogLine) {
    static int lines = 0;
    lines = 0;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (text.startsWith(QStringLiteral("HostBridge: no desktop sound"))) ++lines;
        });
    {
        SystemAudio audio("unix:/nonexistent/pellora-no-sound", nullptr);
        for (int i = 0; i < 2; ++i) {
            std::optional<bool> answer;
            audio.startCapture([&](bool ok) { answer = ok; });
            ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
            EXPECT_FALSE(*answer);
            EXPECT_FALSE(audio.capturing());
        }
        for (int i = 0; i < 3; ++i) audio.feed(QByteArray(3840, '\0'), 48000, 2);
        spinFor(100ms);
        EXPECT_FALSE(audio.playbackBuilt());
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace pellora

// A session between whole programs whose link carries less than the preset asks: the client
// on a network of its own, its incoming packets policed to 2 Mbit/s or dropped at random, the
// host's screen changing all over, 30 times a second, in a way no encoder compresses well.
// The host's video must fit itself below the cap, keep its picture moving, climb back to the
// preset once the cap is gone, and keep updating under 5 % loss, its lost packets sent again;
// its key frames come when the client asks for them (a picture that could not be repaired),
// not on a timer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "services/testing/wait_until.h"
#include "split_network_test.h"
#include "webrtc/test_support/x_test_screen.h"

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kCapKbps = 2000;
// The balanced preset, which the client asks for unless told otherwise.
constexpr int kPresetKbps = 6000;
// How fast the host's bit rate climbs back in this test (percent a second; 8 in use), and the
// time the climb from below the cap to the preset may take with it: the hold after the last
// fall (2 s), the linear creep from the cap to half again the cap (1 Mbit/s at a quarter of
// 30 % of 2 Mbit/s a second: 6.7 s) and ln(6000 / 3000) / ln(1.3) = 2.6 s of geometric rise,
// with room for a loaded machine.
constexpr int kRisePercent = 30;
constexpr auto kClimbLimit = 20s;
// Under 5 % random loss, with lost packets sent again: the client's frames per second in
// every statistics sample (30 are painted; 24 to 29 came, without retransmission 11 to 17),
// and the key frames the host may make in the 12 s of it (some 3; without, 120).
constexpr int kLossyMinFps = 18;
constexpr int kLossyMaxKeyFrames = 12;

class LinkAdaptationTest : public SplitNetworkTest {
  protected:
    void SetUp() override {
        SplitNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        _host->setEnvironment(QStringLiteral("PELLORA_TEST_VIDEO_RISE_PERCENT"),
                              QString::number(kRisePercent));
        connectClientToHost(_server->url().toString(), clientUrl());
        if (HasFatalFailure()) return;
        auto screen = webrtc::testing::XTestScreen::open(_hostScreen->displayName().toStdString());
        ASSERT_TRUE(screen);
        _painting = true;
        _painter = std::thread([this, screen = std::move(screen)] {
            while (_painting) {
                screen->paintNoise(0, 0, kHostWidth, kHostHeight, 300);
                screen->flush();
                std::this_thread::sleep_for(33ms);
            }
        });
    }

    void TearDown() override {
        _painting = false;
        if (_painter.joinable()) _painter.join();
        SplitNetworkTest::TearDown();
    }

    int hostValue(const char* key) {
        return _host->state(QStringLiteral("session")).value(QString::fromLatin1(key)).toInt();
    }
    int clientValue(const char* key) {
        return _client->state(QStringLiteral("session")).value(QString::fromLatin1(key)).toInt();
    }

    // The client's count of decoded frames now (from its statistics, refreshed every 2 s).
    int clientFps() { return clientValue("statsFps"); }

    std::atomic<bool> _painting{false};
    std::thread _painter;  // paints the host's screen until TearDown
};

TEST_F(LinkAdaptationTest, UnderA2MbitCapTheVideoSettlesBelowItAndClimbsBackWhenItIsLifted) {
    // A free link: the preset's bit rate, nothing held back.
    ASSERT_TRUE(test_support::waitUntil([this] { return hostValue("videoTargetKbps") > 0; }, 10s));
    EXPECT_EQ(hostValue("videoTargetKbps"), kPresetKbps);
    EXPECT_EQ(hostValue("videoAdaptingKbps"), 0);

    ASSERT_TRUE(_network->capRate(kCapKbps)) << _network->error().toStdString();
    {
        SCOPED_TRACE("under the cap");
        ASSERT_TRUE(test_support::waitUntil(
            [this] { return hostValue("videoTargetKbps") < kCapKbps; }, 20s))
            << "the host's bit rate stayed at " << hostValue("videoTargetKbps") << " kbit/s";
        // Settled: over the next 8 s what the host sends stays below the cap (the median of
        // its samples: a key frame bursts above it for a moment, and the bit rate probes a
        // little above it now and then), pictures keep arriving at every statistics sample
        // of the client's, and the client hears that the host adapts.
        std::vector<int> sent;
        int samplesWithFrames = 0;
        for (int i = 1; i <= 16; ++i) {
            test_support::spinFor(500ms);
            sent.push_back(hostValue("videoSentKbps"));
            if (i % 4 == 0) samplesWithFrames += clientFps() > 0 ? 1 : 0;
        }
        std::sort(sent.begin(), sent.end());
        EXPECT_LT(sent[sent.size() / 2], kCapKbps);
        EXPECT_GT(sent[sent.size() / 2], 0);
        EXPECT_EQ(samplesWithFrames, 4) << "the client's picture stopped under the cap";
        EXPECT_TRUE(
            test_support::waitUntil([this] { return clientValue("videoAdaptingKbps") > 0; }, 5s));
    }
    if (HasFailure()) return;

    ASSERT_TRUE(_network->restore()) << _network->error().toStdString();
    {
        SCOPED_TRACE("the cap lifted");
        EXPECT_TRUE(test_support::waitUntil(
            [this] { return hostValue("videoTargetKbps") == kPresetKbps; }, kClimbLimit))
            << "the host's bit rate reached only " << hostValue("videoTargetKbps") << " kbit/s";
        EXPECT_TRUE(
            test_support::waitUntil([this] { return clientValue("videoAdaptingKbps") == 0; }, 5s));
        EXPECT_GT(clientFps(), 0);
    }
}

TEST_F(LinkAdaptationTest, KeyFramesComeOnRequestAndUnder5PercentLossThePictureKeepsUpdating) {
    // A clean link asks for no key frame and gets none: the encoder makes them when the
    // client asks, not on a timer.
    const int keyFramesBefore = hostValue("videoKeyFrames");
    const int requestsBefore = hostValue("videoKeyFrameRequests");
    test_support::spinFor(4s);
    EXPECT_EQ(hostValue("videoKeyFrameRequests"), requestsBefore);
    EXPECT_EQ(hostValue("videoKeyFrames"), keyFramesBefore);

    // A short loss burst (every packet dropped for 300 ms): what the host still holds is
    // sent again, and a picture that cannot be repaired so costs the key frame the client
    // asks for once the burst is over. No more than that (and the encoder's own, one in 10 s
    // at most), and the picture moves again.
    const int keyFramesBeforeBurst = hostValue("videoKeyFrames");
    const int requestsBeforeBurst = hostValue("videoKeyFrameRequests");
    ASSERT_TRUE(_network->cut()) << _network->error().toStdString();
    test_support::spinFor(300ms);
    ASSERT_TRUE(_network->restore()) << _network->error().toStdString();
    test_support::spinFor(3s);
    const int burstKeyFrames = hostValue("videoKeyFrames") - keyFramesBeforeBurst;
    const int burstRequests = hostValue("videoKeyFrameRequests") - requestsBeforeBurst;
    EXPECT_LE(burstRequests, 2);
    EXPECT_LE(burstKeyFrames, burstRequests + 1);
    EXPECT_GT(clientFps(), 0) << "the picture did not move again after the burst";

    const int keyFramesBeforeLoss = hostValue("videoKeyFrames");
    const int requestsBeforeLoss = hostValue("videoKeyFrameRequests");
    const int resentBeforeLoss = hostValue("videoPacketsResent");
    ASSERT_TRUE(_network->makeLossy(0.05)) << _network->error().toStdString();
    // Every client statistics sample (2 s apart) over 12 s counts decoded frames, and the
    // host goes on sending: random loss is no reason to starve the link. The lost packets
    // are sent again in time for their pictures, so the picture keeps most of its rate.
    std::vector<int> fpsSamples;
    for (int i = 1; i <= 24; ++i) {
        test_support::spinFor(500ms);
        if (i % 4 == 0) fpsSamples.push_back(clientFps());
    }
    for (int fps : fpsSamples) EXPECT_GE(fps, kLossyMinFps) << "frames per second under loss";
    EXPECT_GT(hostValue("videoSentKbps"), 0);
    EXPECT_EQ(_client->state(QStringLiteral("session")).value(QStringLiteral("phase")).toString(),
              QStringLiteral("connected"));
    // Lost packets were sent again; a key frame came only for a picture that could not be
    // repaired so, when the client asked for it (or from the encoder's 10 s interval), and
    // seldom.
    EXPECT_GT(hostValue("videoPacketsResent"), resentBeforeLoss);
    const int keyFrames = hostValue("videoKeyFrames") - keyFramesBeforeLoss;
    const int requests = hostValue("videoKeyFrameRequests") - requestsBeforeLoss;
    EXPECT_LE(keyFrames, requests + 2) << "key frames the client did not ask for";
    EXPECT_LE(keyFrames, kLossyMaxKeyFrames);
}

}  // namespace
}  // namespace pellora::e2e

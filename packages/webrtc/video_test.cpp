// Host capture of an Xvfb monitor, encoded and sent to a client that decodes into images.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>

#include "webrtc/peer_connection.h"
#include "webrtc/screen_sources.h"
#include "webrtc/test_support/frame_luma.h"
#include "webrtc/test_support/loopback_pair.h"
#include "webrtc/test_support/x_test_screen.h"

namespace pellora::webrtc {
namespace {

using testing::LoopbackPair;
using testing::meanLuma;
using testing::spinFor;
using testing::waitFor;
using testing::waitUntil;
using testing::XTestScreen;
using testing::XvfbServer;

constexpr int kScreenWidth = 1040;  // "left" 640 x 360, "right" 400 x 360
constexpr int kLeftWidth = 640;
constexpr int kScreenHeight = 360;

class VideoTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        xvfb = XvfbServer::start(kScreenWidth, kScreenHeight, &error).release();
        if (!xvfb) {
            startError = error;
            return;
        }
        screen = XTestScreen::open(xvfb->display()).release();
        if (screen) screen->splitIntoTwoMonitors(kLeftWidth, kScreenWidth, kScreenHeight);
    }
    static void TearDownTestSuite() {
        delete screen;
        screen = nullptr;
        delete xvfb;
        xvfb = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(xvfb, nullptr) << startError;
        ASSERT_NE(screen, nullptr);
        PeerConnectionConfig config;
        config.linkSilenceMs = 1500;
        pair = std::make_unique<LoopbackPair>(config);
        DisplayCaptureOptions options;
        options.display = xvfb->display();
        options.frameRate = 15;
        auto capture = openDisplayCapture(options);
        ASSERT_TRUE(capture.ok()) << capture.error;
        std::string error;
        ASSERT_TRUE(pair->create(*capture.value, &error)) << error;
        pair->client().setVideoRenderer(&renderer);
        ASSERT_TRUE(pair->negotiate(false, &error)) << error;
        ASSERT_TRUE(pair->waitConnected(20000));
        // Something changes on screen all the time, as on a real desktop.
        painter.setInterval(40);
        QObject::connect(&painter, &QTimer::timeout, [] {
            screen->paintNoise(0, 0, kScreenWidth, kScreenHeight, 40);
            screen->flush();
        });
        painter.start();
    }

    bool framesKeepComing(int count, int timeoutMs) {
        const auto start = renderer.framesRendered();
        return waitUntil([&] { return renderer.framesRendered() >= start + count; }, timeoutMs);
    }

    // Bytes of received video per second over `ms`, from the statistics.
    double receivedBitsPerSecond(int ms) {
        auto bytes = [&]() -> double {
            auto stats = pair->client().getStats();
            if (!waitFor(stats, 5000) || !stats.result().ok()) return -1;
            const std::vector<StatsReport> reports = *stats.result().value;
            for (const auto& r : reports) {
                if (r.type == "inbound-rtp" &&
                    r.values.value(QStringLiteral("kind")) == QStringLiteral("video")) {
                    return r.values.value(QStringLiteral("bytesReceived")).toDouble();
                }
            }
            return -1;
        };
        const double before = bytes();
        QElapsedTimer timer;
        timer.start();
        spinFor(ms);
        const double after = bytes();
        return (after - before) * 8.0 * 1000.0 / static_cast<double>(timer.elapsed());
    }

    static inline XvfbServer* xvfb = nullptr;
    static inline XTestScreen* screen = nullptr;
    static inline std::string startError;
    std::unique_ptr<LoopbackPair> pair;
    VideoRenderer renderer;
    QTimer painter;
};

TEST_F(VideoTest, ScreenSourcesListThePrimaryMonitorFirst) {
    auto sources = listScreenSources(xvfb->display());
    ASSERT_TRUE(sources.ok()) << sources.error;
    ASSERT_EQ(sources.value->size(), 2u);
    EXPECT_EQ((*sources.value)[0].id, "left");
    EXPECT_TRUE((*sources.value)[0].primary);
    EXPECT_EQ((*sources.value)[0].width, kLeftWidth);
    EXPECT_EQ((*sources.value)[1].id, "right");
    EXPECT_EQ((*sources.value)[1].x, kLeftWidth);

    DisplayCaptureOptions bad;
    bad.display = xvfb->display();
    bad.sourceId = "nowhere";
    EXPECT_FALSE(openDisplayCapture(bad).ok());
    bad.sourceId.clear();
    bad.frameRate = 0;
    EXPECT_FALSE(openDisplayCapture(bad).ok());
    EXPECT_FALSE(listScreenSources(":987").ok());
}

TEST_F(VideoTest, PicturesArriveAtTheSizeTheyAreShownAtNeverLarger) {
    ASSERT_TRUE(framesKeepComing(3, 20000));
    const QSize video(kLeftWidth, kScreenHeight);
    struct Case {
        QSize box;
        QSize expected;
    };
    // A box of another shape fits the picture in with its aspect kept; a box larger than the
    // video gets the video as decoded (drawing scales it up); an empty box means as decoded.
    for (const Case& c : {Case{{320, 300}, {320, 180}}, Case{{1000, 90}, {160, 90}},
                          Case{{1280, 720}, video}, Case{{}, video}}) {
        renderer.setShownSize(c.box);
        EXPECT_TRUE(waitUntil([&] { return renderer.currentFrame().size() == c.expected; }, 10000))
            << "box " << c.box.width() << "x" << c.box.height() << " gave "
            << renderer.currentFrame().width() << "x" << renderer.currentFrame().height();
        EXPECT_EQ(renderer.videoSize(), video);
    }
}

TEST_F(VideoTest, FramesOfTheCapturedMonitorReachTheRenderer) {
    ASSERT_TRUE(framesKeepComing(10, 20000));
    EXPECT_EQ(renderer.videoSize(), QSize(kLeftWidth, kScreenHeight));
    EXPECT_EQ(renderer.currentFrame().size(), QSize(kLeftWidth, kScreenHeight));
    EXPECT_EQ(pair->host().videoSender()->codecName(), "H264");
    EXPECT_NE(pair->lastAnswer.find("a=sendonly"), std::string::npos);

    spinFor(2000);
    auto stats = pair->client().getStats();
    ASSERT_TRUE(waitFor(stats, 5000));
    ASSERT_TRUE(stats.result().ok());
    bool inbound = false;
    const std::vector<StatsReport> reports = *stats.result().value;
    for (const auto& r : reports) {
        if (r.type != "inbound-rtp") continue;
        inbound = true;
        EXPECT_EQ(r.values.value(QStringLiteral("frameWidth")).toInt(), kLeftWidth);
        EXPECT_EQ(r.values.value(QStringLiteral("frameHeight")).toInt(), kScreenHeight);
        EXPECT_GT(r.values.value(QStringLiteral("framesPerSecond")).toInt(), 5);
        EXPECT_GT(r.values.value(QStringLiteral("bytesReceived")).toULongLong(), 1000u);
    }
    EXPECT_TRUE(inbound);
}

TEST_F(VideoTest, ReplacingTheSourceKeepsFramesFlowing) {
    ASSERT_TRUE(framesKeepComing(5, 20000));
    VideoSender* sender = pair->host().videoSender();

    DisplayCaptureOptions right;
    right.display = xvfb->display();
    right.sourceId = "right";
    right.showCursor = true;
    right.frameRate = 10;
    auto capture = openDisplayCapture(right);
    ASSERT_TRUE(capture.ok());
    ASSERT_TRUE(sender->replaceTrack(*capture.value).ok());
    ASSERT_TRUE(
        waitUntil([&] { return renderer.videoSize() == QSize(400, kScreenHeight); }, 10000));
    ASSERT_TRUE(framesKeepComing(5, 10000));

    // Back to the first monitor with the cursor off: same track, no new negotiation.
    DisplayCaptureOptions left = right;
    left.sourceId = "left";
    left.showCursor = false;
    left.frameRate = 15;
    ASSERT_TRUE(sender->replaceTrack(*openDisplayCapture(left).value).ok());
    ASSERT_TRUE(
        waitUntil([&] { return renderer.videoSize() == QSize(kLeftWidth, kScreenHeight); }, 10000));
    ASSERT_TRUE(framesKeepComing(5, 10000));
    EXPECT_EQ(pair->client().connectionState(), PeerConnectionState::connected);
}

TEST_F(VideoTest, SenderParametersScaleAndCapTheStream) {
    ASSERT_TRUE(framesKeepComing(5, 20000));
    VideoSender* sender = pair->host().videoSender();
    RtpSendParameters parameters = sender->parameters();
    ASSERT_EQ(parameters.encodings.size(), 1u);
    parameters.encodings[0].scaleResolutionDownBy = 2.0;
    parameters.encodings[0].maxBitrate = 250'000;
    parameters.encodings[0].minBitrate = 100'000;
    parameters.encodings[0].maxFramerate = 15;
    ASSERT_TRUE(sender->setParameters(parameters).ok());
    ASSERT_TRUE(waitUntil([&] { return renderer.videoSize() == QSize(320, 180); }, 10000));
    spinFor(1500);  // let the rate control settle
    const double capped = receivedBitsPerSecond(3000);
    EXPECT_GT(capped, 0.0);
    EXPECT_LT(capped, 250'000 * 1.5) << "measured " << capped << " bit/s";

    parameters.encodings[0].maxBitrate = 2'000'000;
    ASSERT_TRUE(sender->setParameters(parameters).ok());
    spinFor(1500);
    const double raised = receivedBitsPerSecond(3000);
    EXPECT_GT(raised, capped * 1.5) << "capped " << capped << " raised " << raised;

    RtpSendParameters invalid = parameters;
    invalid.encodings[0].scaleResolutionDownBy = 0.5;
    EXPECT_FALSE(sender->setParameters(invalid).ok());
    EXPECT_EQ(sender->parameters().encodings[0].maxBitrate, 2'000'000);
}

// Mean luma of a 16 x 16 square at (x, y) of the current frame; -1 when there is none.
int lumaAt(const VideoRenderer& renderer, int x, int y) {
    return meanLuma(renderer.currentFrame(), QRect(x, y, 16, 16));
}

TEST_F(VideoTest, AnUnchangedScreenIsHeldBackAndAChangeStillArrives) {
    ASSERT_TRUE(framesKeepComing(5, 20000));
    painter.stop();
    screen->fill(0, 0, kScreenWidth, kScreenHeight, 40);
    screen->flush();
    spinFor(1000);  // the last change and the frames after it go out
    // 15 frames a second are captured; an unchanged screen is refreshed about once a second.
    const auto idleStart = renderer.framesRendered();
    spinFor(3000);
    const auto idleFrames = renderer.framesRendered() - idleStart;
    EXPECT_LE(idleFrames, 6u);
    EXPECT_GE(idleFrames, 1u);

    // A single change after the pause reaches the client, whatever frame it fell between.
    for (int level : {220, 90}) {
        screen->fill(100, 100, 64, 64, level);
        screen->flush();
        EXPECT_TRUE(
            waitUntil([&] { return std::abs(lumaAt(renderer, 124, 124) - level) < 30; }, 5000))
            << "level " << level << ", shown " << lumaAt(renderer, 124, 124);
        spinFor(1500);
    }
    EXPECT_EQ(pair->client().connectionState(), PeerConnectionState::connected);
}

// Pointer motion is no screen damage, yet a drawn pointer must keep moving on the client.
TEST_F(VideoTest, AMovingDrawnPointerKeepsFramesComing) {
    ASSERT_TRUE(framesKeepComing(5, 20000));
    painter.stop();
    DisplayCaptureOptions withPointer;
    withPointer.display = xvfb->display();
    withPointer.showCursor = true;
    withPointer.frameRate = 15;
    auto capture = openDisplayCapture(withPointer);
    ASSERT_TRUE(capture.ok()) << capture.error;
    ASSERT_TRUE(pair->host().videoSender()->replaceTrack(*capture.value).ok());
    spinFor(1500);
    const auto idleStart = renderer.framesRendered();
    spinFor(2000);
    EXPECT_LE(renderer.framesRendered() - idleStart, 5u);

    int step = 0;
    QTimer mover;
    mover.setInterval(50);
    QObject::connect(&mover, &QTimer::timeout, [&] {
        ++step;
        screen->movePointer(100 + (step * 7) % 400, 100 + (step * 3) % 200);
        screen->flush();
    });
    mover.start();
    const auto movingStart = renderer.framesRendered();
    spinFor(2000);
    EXPECT_GE(renderer.framesRendered() - movingStart, 12u);
}

}  // namespace
}  // namespace pellora::webrtc

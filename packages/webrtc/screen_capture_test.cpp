// The host's screen capture: colour conversion, pictures only where and when the screen
// changed, and no picture waiting while the encoder is busy.

#include "webrtc/screen_capture.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "webrtc/gst_runtime.h"
#include "webrtc/screen_frame_convert.h"
#include "webrtc/screen_sources.h"
#include "webrtc/test_support/test_environment.h"
#include "webrtc/test_support/x_test_screen.h"

namespace pellora::webrtc {
namespace {

using namespace std::chrono_literals;
using testing::XTestScreen;
using testing::XvfbServer;

struct Rgb {
    int r, g, b;
};

// BT.709 in studio range, computed exactly.
double expectedY(Rgb c) {
    return 16 + 219 * (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255;
}
double expectedU(Rgb c) {
    return 128 + 224 * (-0.1146 * c.r - 0.3854 * c.g + 0.5 * c.b) / 255;
}
double expectedV(Rgb c) {
    return 128 + 224 * (0.5 * c.r - 0.4542 * c.g - 0.0458 * c.b) / 255;
}

TEST(ScreenFrameConvertTest, ConvertsEachTwoByTwoBlockToItsColourIncludingAnOddEdge) {
    const std::vector<Rgb> colours = {{0, 0, 0},       {255, 255, 255}, {255, 0, 0},
                                      {0, 255, 0},     {0, 0, 255},     {40, 40, 40},
                                      {230, 230, 230}, {18, 120, 200},  {250, 180, 10}};
    // One flat 2×2 block per colour in a row, and an odd last column and row of the same
    // colours, as at the right and bottom edge of an odd-sized screen.
    const int width = static_cast<int>(colours.size()) * 2 + 1;
    const int height = 3;
    const int stride = width * 4 + 8;  // rows padded, as X may deliver them
    std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(stride) * height, 0xEE);
    auto colourAt = [&](int x) { return colours[std::min<int>(x / 2, colours.size() - 1)]; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bgrx.data() + y * stride + x * 4;
            const Rgb c = colourAt(x);
            p[0] = static_cast<std::uint8_t>(c.b);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.r);
        }
    }
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(width) * height);
    std::vector<std::uint8_t> u(static_cast<std::size_t>(chromaWidth) * chromaHeight);
    std::vector<std::uint8_t> v(u.size());
    convertBgrxToI420(bgrx.data(), stride, width, height,
                      {y.data(), u.data(), v.data(), width, chromaWidth, chromaWidth});

    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            EXPECT_NEAR(y[row * width + x], expectedY(colourAt(x)), 1.0)
                << "luma " << x << "," << row;
        }
    }
    for (int row = 0; row < chromaHeight; ++row) {
        for (int cx = 0; cx < chromaWidth; ++cx) {
            const Rgb c = colourAt(cx * 2);
            EXPECT_NEAR(u[row * chromaWidth + cx], expectedU(c), 1.0) << "U " << cx << "," << row;
            EXPECT_NEAR(v[row * chromaWidth + cx], expectedV(c), 1.0) << "V " << cx << "," << row;
        }
    }
}

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A capture of a whole Xvfb screen feeding an appsink that the test reads from (or leaves
// full, as a busy encoder would).
class ScreenCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureGstreamer();
        std::string error;
        xvfb = XvfbServer::start(kWidth, kHeight, &error);
        ASSERT_NE(xvfb, nullptr) << error;
        screen = XTestScreen::open(xvfb->display());
        ASSERT_NE(screen, nullptr);
        screen->fill(0, 0, kWidth, kHeight, 40);
        screen->flush();

        track.display = xvfb->display();
        track.source = {"screen", "", 0, 0, kWidth, kHeight, true};
        track.frameRate = 30;
        capture = ScreenCapture::create(track, "capture");
        ASSERT_NE(capture, nullptr);
        pipeline = gst_pipeline_new(nullptr);
        sink = gst_element_factory_make("appsink", nullptr);
        // One picture held and none dropped: a sink not read from is an encoder that is busy.
        g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline), capture->element(), sink, nullptr);
        ASSERT_TRUE(gst_element_link(capture->element(), sink));
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        capture->start(track);
    }
    void TearDown() override {
        if (capture) capture->stop();
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }

    // The next picture within `limit`, as its luma plane; empty when none came.
    std::vector<std::uint8_t> nextPicture(std::chrono::milliseconds limit) {
        GstSample* sample = gst_app_sink_try_pull_sample(
            GST_APP_SINK(sink), static_cast<GstClockTime>(limit.count()) * GST_MSECOND);
        if (!sample) return {};
        GstVideoInfo info;
        std::vector<std::uint8_t> luma;
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
            const auto* data =
                static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            for (int row = 0; row < GST_VIDEO_INFO_HEIGHT(&info); ++row) {
                luma.insert(luma.end(), data + row * stride,
                            data + row * stride + GST_VIDEO_INFO_WIDTH(&info));
            }
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
        return luma;
    }
    static int lumaAt(const std::vector<std::uint8_t>& luma, int x, int y) {
        return luma[y * kWidth + x];
    }
    static int studio(int level) { return static_cast<int>(std::lround(16 + 219 * level / 255.0)); }

    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<XTestScreen> screen;
    DisplayCapture track;
    std::unique_ptr<ScreenCapture> capture;
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
};

TEST_F(ScreenCaptureTest, SendsWhatChangedWhenItChangesAndGrabsOnlyThoseRows) {
    const auto first = nextPicture(3000ms);
    ASSERT_EQ(first.size(), static_cast<std::size_t>(kWidth * kHeight));
    EXPECT_NEAR(lumaAt(first, 5, 5), studio(40), 2);
    EXPECT_EQ(capture->counters().rowsGrabbed, static_cast<unsigned long long>(kHeight));

    // A still screen sends nothing before its refresh.
    EXPECT_TRUE(nextPicture(400ms).empty());

    screen->fill(100, 101, 40, 40, 230);
    screen->flush();
    const auto changed = nextPicture(1000ms);
    ASSERT_FALSE(changed.empty());
    EXPECT_NEAR(lumaAt(changed, 120, 120), studio(230), 2);
    EXPECT_NEAR(lumaAt(changed, 5, 5), studio(40), 2);
    // Beside the box in its rows, and at its edges: exactly as on screen.
    for (const auto& [x, level] : {std::pair{5, 40}, std::pair{99, 40}, std::pair{100, 230},
                                   std::pair{139, 230}, std::pair{140, 40}, std::pair{300, 40}}) {
        EXPECT_NEAR(lumaAt(changed, x, 110), studio(level), 2) << "column " << x;
    }
    // The box's rows (rounded out to whole chroma rows), not the whole screen.
    EXPECT_LE(capture->counters().rowsGrabbed, static_cast<unsigned long long>(kHeight + 42));

    // A key frame request sends the unchanged screen at once.
    EXPECT_TRUE(nextPicture(200ms).empty());
    capture->requestFrame();
    const auto requested = nextPicture(500ms);
    ASSERT_FALSE(requested.empty());
    EXPECT_NEAR(lumaAt(requested, 120, 120), studio(230), 2);

    // And a still screen is sent again about once a second, so the picture heals.
    EXPECT_FALSE(nextPicture(1500ms).empty());
}

TEST_F(ScreenCaptureTest, TakesNoPictureWhileTheEncoderIsBusyAndSendsTheNewestAfter) {
    ASSERT_FALSE(nextPicture(3000ms).empty());
    // Whatever the first screen still had on its way is taken first, so that the count below
    // starts from an idle sink even on a loaded machine.
    while (!nextPicture(200ms).empty()) {
    }
    // The sink is not read for a while (a slow encoder) while the screen keeps changing.
    const auto before = capture->counters().frames;
    for (int i = 0; i < 20; ++i) {
        screen->fill(0, 0, kWidth, 20, 50 + i * 5);
        screen->flush();
        std::this_thread::sleep_for(25ms);
    }
    // One picture went into the idle sink; none were made while it was full.
    EXPECT_LE(capture->counters().frames - before, 2u);
    // The newest screen follows right behind the pictures already handed over.
    bool newest = false;
    for (int i = 0; i < 3 && !newest; ++i) {
        const auto picture = nextPicture(1000ms);
        if (picture.empty()) break;
        newest = std::abs(lumaAt(picture, 5, 5) - studio(50 + 19 * 5)) <= 2;
    }
    EXPECT_TRUE(newest);
}

}  // namespace
}  // namespace pellora::webrtc

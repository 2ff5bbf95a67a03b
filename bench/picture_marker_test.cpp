// The picture benchmark's instrument: reading the step from a strip of a (scaled, blurred)
// picture, matching sightings to painted steps, and the painter and poller on a real X screen.

#include "picture_marker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "scene_painter.h"
#include "screen_poller.h"
#include "test_support/xvfb_server.h"

// After Qt's headers: Xlib defines macros that clash with Qt's names.
#include <X11/Xlib.h>

namespace pellora::bench {
namespace {

using std::chrono::milliseconds;

constexpr MarkerTrack kBoxTrack{240, 12, 141};
constexpr MarkerTrack kBlockTrack{18, 18, 60};

// A strip as a client shows it: the track scaled by `scale`, starting `origin` pixels in, the
// marker's edges smeared over `blur` host pixels as lossy coding does.
std::vector<std::uint8_t> shownStrip(const MarkerTrack& track, double markerStart, double scale,
                                     double origin, double blur, int hostLength) {
    const int count = static_cast<int>(std::lround(origin + hostLength * scale)) + 4;
    std::vector<std::uint8_t> luma(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double host = (i + 0.5 - origin) / scale;
        const double inside = std::min(host - markerStart, markerStart + track.length - host);
        const double cover = blur > 0 ? std::clamp(0.5 + inside / blur, 0.0, 1.0) : (inside > 0);
        luma[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(30 + cover * 200);
    }
    return luma;
}

TEST(PictureMarker, ReadsTheStepFromScaledAndBlurredStrips) {
    struct Case {
        MarkerTrack track;
        int hostLength;
        int position;
        double scale;
        double origin;
        double blur;
    };
    const Case cases[] = {
        {kBoxTrack, 1920, 0, 1.0, 0, 0},      {kBoxTrack, 1920, 1, 1.0, 0, 4},
        {kBoxTrack, 1920, 70, 0.947, 0, 6},   {kBoxTrack, 1920, 140, 0.947, 0, 6},
        {kBoxTrack, 1920, 99, 0.5, 0, 2},     {kBoxTrack, 1920, 13, 1.0, 7, 3},
        {kBlockTrack, 1080, 0, 1.0, 0, 0},    {kBlockTrack, 1080, 59, 0.926, 0, 4},
        {kBlockTrack, 1080, 31, 0.926, 0, 8}, {kBlockTrack, 1080, 17, 1.0, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.track.length << " position " << c.position
                                        << " scale " << c.scale);
        const auto luma = shownStrip(c.track, c.position * c.track.spacing, c.scale, c.origin,
                                     c.blur, c.hostLength);
        const std::optional<int> read =
            decodeMarker(luma.data(), static_cast<int>(luma.size()), c.track, {c.origin, c.scale});
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, c.position);
    }
}

TEST(PictureMarker, RejectsStripsWithoutOneWholeMarkerAtAStep) {
    const StripView view{0, 1.0};
    // Nothing bright: the calibration colour's luma and the dark track.
    std::vector<std::uint8_t> dark(1920, 105);
    EXPECT_FALSE(decodeMarker(dark.data(), 1920, kBoxTrack, view));
    // A marker half drawn (too short), two markers run together (too long), and a whole one
    // halfway between two steps.
    MarkerTrack half = kBoxTrack;
    half.length = 120;
    auto luma = shownStrip(half, 24, 1.0, 0, 0, 1920);
    EXPECT_FALSE(decodeMarker(luma.data(), static_cast<int>(luma.size()), kBoxTrack, view));
    MarkerTrack doubled = kBoxTrack;
    doubled.length = 480;
    luma = shownStrip(doubled, 24, 1.0, 0, 0, 1920);
    EXPECT_FALSE(decodeMarker(luma.data(), static_cast<int>(luma.size()), kBoxTrack, view));
    luma = shownStrip(kBoxTrack, 30, 1.0, 0, 0, 1920);
    EXPECT_FALSE(decodeMarker(luma.data(), static_cast<int>(luma.size()), kBoxTrack, view));
}

TEST(PictureMarker, MatchesSightingsToTheNewestStepPaintedWithTheirPosition) {
    // Steps every 10 ms on a track of 10 positions, so positions repeat every 100 ms.
    Timeline timeline;
    timeline.positions = 10;
    const Clock::time_point zero = Clock::now();
    for (int s = 0; s < 100; ++s) timeline.painted.push_back(zero + milliseconds(10 * s));
    timeline.sightings = {
        {3, zero + milliseconds(45)},   // step 3, 15 ms late
        {5, zero + milliseconds(70)},   // step 5, 20 ms late (step 4 never shown)
        {4, zero + milliseconds(75)},   // older than what was shown: a misreading
        {2, zero + milliseconds(130)},  // wrapped: step 12, 10 ms late
        {9, zero + milliseconds(500)},  // step 49, 10 ms late
        {0, zero + milliseconds(990)},  // step 90 (window ends before it)
    };
    const PictureFigures all = summarize(timeline, zero, zero + milliseconds(1000));
    EXPECT_EQ(all.painted, 100);
    EXPECT_EQ(all.seen, 5);
    EXPECT_DOUBLE_EQ(all.shownPerSecond, 5.0);
    EXPECT_NEAR(all.medianMs, 15, 0.01);
    EXPECT_NEAR(all.p95Ms, 90, 0.01);  // step 90, seen at 990 ms

    // Only steps painted in the window count for latency; only first sightings in it for rate.
    const PictureFigures middle =
        summarize(timeline, zero + milliseconds(100), zero + milliseconds(500));
    EXPECT_EQ(middle.painted, 40);
    EXPECT_EQ(middle.seen, 2);
    EXPECT_NEAR(middle.shownPerSecond, 2.5, 0.01);  // step 12 at 130 ms; step 49 at 500 ms is out
}

// The painter and the poller on one screen: what is painted is read back within moments,
// every step decoded as the one painted.
TEST(PictureMarker, PainterAndPollerAgreeOnARealScreen) {
    XInitThreads();  // the painter and the poller each use Xlib on a thread of their own
    test_support::XvfbServer screen(1920, 1080);
    ASSERT_TRUE(screen.running());
    std::string error;
    auto painter = ScenePainter::open(screen.displayName().toStdString(), 1920, 1080, &error);
    ASSERT_TRUE(painter) << error;
    auto poller = ScreenPoller::open(screen.displayName().toStdString(), &error);
    ASSERT_TRUE(poller) << error;

    for (Scene scene : {Scene::box, Scene::stripes}) {
        const SceneInfo& info = sceneInfo(scene);
        SCOPED_TRACE(info.name);
        const QRect strip =
            info.alongRow ? QRect(0, info.crossAt, 1920, 1) : QRect(info.crossAt, 0, 1, 1080);
        poller->start(strip, info.track, {0, 1.0}, std::chrono::microseconds(1000));
        painter->start(scene);
        std::this_thread::sleep_for(milliseconds(3000));
        Timeline timeline{painter->stop(), poller->stop(), info.track.positions};
        ASSERT_GT(timeline.painted.size(), 20u);
        // Past the first wrap of the track, so a misread position would land on a step a
        // whole track earlier or later, far off any plausible delay.
        const PictureFigures figures =
            summarize(timeline, timeline.painted[5], timeline.painted.back());
        EXPECT_GE(figures.seen, figures.painted * 3 / 4);
        for (const Sighting& sighting : timeline.sightings) {
            const auto newer =
                std::upper_bound(timeline.painted.begin(), timeline.painted.end(), sighting.at);
            ASSERT_NE(newer, timeline.painted.begin());
            const long latest = static_cast<long>(newer - timeline.painted.begin()) - 1;
            // The newest step sent, or the one before while the newest is being drawn.
            const long n = info.track.positions;
            EXPECT_TRUE(sighting.residue == latest % n || sighting.residue == (latest + n - 1) % n)
                << "read " << sighting.residue << ", newest painted " << latest % n;
        }
    }
}

}  // namespace
}  // namespace pellora::bench

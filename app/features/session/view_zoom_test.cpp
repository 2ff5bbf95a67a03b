// Local zoom and pan: pinch limits and the snap back to fit, the pan kept inside the picture,
// the content under the fingers staying there, following a cursor near an edge, and the 1:1
// pixels view.
#include "features/session/view_zoom.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

const QSizeF kViewport(1000, 600);

TEST(ViewZoomTest, PinchStopsAtFourAndSnapsBackToFit) {
    ViewZoom z;
    for (double f : {1.5, 1.5, 1.5, 1.5}) z.pinch(f, {500, 300}, {}, kViewport);  // 5.06
    EXPECT_DOUBLE_EQ(z.zoom(), 4.0);
    z.pinch(0.5, {500, 300}, {}, kViewport);
    EXPECT_DOUBLE_EQ(z.zoom(), 2.0);
    EXPECT_TRUE(z.pinch(0.5049, {100, 100}, {}, kViewport));  // 1.0098 < 1.01
    EXPECT_DOUBLE_EQ(z.zoom(), 1.0);
    EXPECT_EQ(z.pan(), QPointF());
    EXPECT_FALSE(z.pinch(0.9, {100, 100}, {}, kViewport));  // already fit: nothing changes
    EXPECT_FALSE(z.pinch(2.0, {100, 100}, {}, QSizeF()));   // no layout yet
}

TEST(ViewZoomTest, ContentUnderTheFingersStaysThereAndPanIsClamped) {
    ViewZoom z;
    z.pinch(2.0, {400, 200}, {}, kViewport);
    // The content point under (400, 200) before is still there: (p − pan) / zoom = 400.
    EXPECT_EQ(z.pan(), QPointF(-400, -200));
    z.pinch(1.0, {400, 200}, {30, -10}, kViewport);  // the fingers moved
    EXPECT_EQ(z.pan(), QPointF(-370, -210));
    struct Case {
        QPointF pan;
        QPointF clamped;
    };
    for (const Case& c : {Case{{50, 50}, {0, 0}}, Case{{-5000, -5000}, {-1000, -600}},
                          Case{{-300, 20}, {-300, 0}}}) {
        EXPECT_EQ(ViewZoom::clampPan(c.pan, kViewport, 2.0), c.clamped);
    }
    EXPECT_EQ(ViewZoom::clampPan({-10, -10}, kViewport, 1.0), QPointF());
}

TEST(ViewZoomTest, FollowingTheCursorKeepsItFortyFourPixelsFromTheEdge) {
    ViewZoom z;
    EXPECT_FALSE(z.follow({990, 300}, kViewport));  // not zoomed: nothing
    z.zoomCentered(2.0, kViewport);
    EXPECT_EQ(z.pan(), QPointF(-500, -300));
    EXPECT_TRUE(z.follow({970, 300}, kViewport));  // 30 from the right edge
    EXPECT_EQ(z.pan(), QPointF(-514, -300));
    EXPECT_FALSE(z.follow({500, 300}, kViewport));
    EXPECT_TRUE(z.follow({10, 5}, kViewport));
    EXPECT_EQ(z.pan(), QPointF(-480, -261));
    // At the limit nothing moves any more.
    z.zoomCentered(2.0, kViewport);
    for (int i = 0; i < 100; ++i) z.follow({999, 300}, kViewport);
    EXPECT_EQ(z.pan().x(), -1000);
    EXPECT_FALSE(z.follow({999, 300}, kViewport));
}

TEST(ViewZoomTest, CtrlStepsZoomAboutAPointAndResetReturnsToFit) {
    ViewZoom z;
    z.zoomBy(ViewZoom::kKeyStep, {500, 300}, kViewport);
    EXPECT_DOUBLE_EQ(z.zoom(), 1.25);
    EXPECT_TRUE(z.zoomed());
    z.zoomBy(1.0 / ViewZoom::kKeyStep, {500, 300}, kViewport);
    EXPECT_DOUBLE_EQ(z.zoom(), 1.0);
    z.zoomBy(3.0, {0, 0}, kViewport);
    EXPECT_TRUE(z.reset());
    EXPECT_FALSE(z.reset());
    EXPECT_EQ(z.pan(), QPointF());
}

TEST(ViewZoomTest, PixelExactShowsOnePicturePixelPerDevicePixel) {
    ViewZoom z;
    // A 1920-pixel picture in a 960-wide box at ratio 1: zoom 2, centred.
    z.setPixelExact(true, 1920, 960, 1.0, kViewport);
    EXPECT_TRUE(z.pixelExact());
    EXPECT_DOUBLE_EQ(z.zoom(), 2.0);
    EXPECT_EQ(z.pan(), QPointF(-500, -300));
    // At ratio 2 the same box already shows the picture 1:1.
    z.refreshPixelExact(1920, 960, 2.0, kViewport);
    EXPECT_DOUBLE_EQ(z.zoom(), 1.0);
    // A pinch leaves the mode.
    z.refreshPixelExact(1920, 960, 1.0, kViewport);
    z.pinch(1.1, {500, 300}, {}, kViewport);
    EXPECT_FALSE(z.pixelExact());
    z.setPixelExact(true, 1920, 960, 1.0, kViewport);
    z.setPixelExact(false, 1920, 960, 1.0, kViewport);
    EXPECT_DOUBLE_EQ(z.zoom(), 1.0);
    EXPECT_FALSE(z.pixelExact());
}

}  // namespace
}  // namespace pellora

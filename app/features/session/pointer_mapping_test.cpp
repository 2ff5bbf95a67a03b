#include "features/session/pointer_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/input_protocol.h"

namespace pellora {
namespace {

ViewGeometry view(QSizeF viewport, QSizeF video) {
    ViewGeometry g;
    g.viewport = viewport;
    g.videoSize = video;
    return g;
}

TEST(NormalizeInRect, FractionsAreClampedAndInsideIncludesEdges) {
    struct Case {
        QPointF local;
        bool inside;
        double x, y;
    };
    const QSizeF size(200, 100);
    const Case cases[] = {
        {{0, 0}, true, 0.0, 0.0},      // top-left corner
        {{200, 100}, true, 1.0, 1.0},  // bottom-right corner
        {{50, 25}, true, 0.25, 0.25},
        {{-0.001, 50}, false, 0.0, 0.5},  // just left of the picture
        {{250, -10}, false, 1.0, 0.0},    // beyond two edges
        {{100, 100.5}, false, 0.5, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.local.x() << "," << c.local.y());
        const auto m = normalizeInRect(c.local, size);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->inside, c.inside);
        EXPECT_DOUBLE_EQ(m->norm.x, c.x);
        EXPECT_DOUBLE_EQ(m->norm.y, c.y);
    }
}

TEST(NormalizeInRect, EmptyOrBrokenInputMapsToNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(normalizeInRect({1, 1}, QSizeF(0, 100)));
    EXPECT_FALSE(normalizeInRect({1, 1}, QSizeF(100, -1)));
    EXPECT_FALSE(normalizeInRect({1, 1}, QSizeF(nan, 100)));
    EXPECT_FALSE(normalizeInRect({1, 1}, QSizeF(inf, 100)));
    EXPECT_FALSE(normalizeInRect({nan, 1}, QSizeF(100, 100)));
}

TEST(ViewGeometry, WideVideoInTallViewportHasBarsAboveAndBelow) {
    // 1920x1080 video in an 800x600 viewport: box 800x450 at y 75.
    const ViewGeometry g = view(QSizeF(800, 600), QSizeF(1920, 1080));
    EXPECT_EQ(g.videoBox(), QRectF(0, 75, 800, 450));

    const auto inBar = g.map({400, 40});
    ASSERT_TRUE(inBar);
    EXPECT_FALSE(inBar->inside);
    EXPECT_EQ(inBar->norm, (NormPoint{0.5, 0.0}));

    const auto lowerBar = g.map({800, 599});
    ASSERT_TRUE(lowerBar);
    EXPECT_FALSE(lowerBar->inside);
    EXPECT_EQ(lowerBar->norm, (NormPoint{1.0, 1.0}));

    const auto topEdge = g.map({0, 75});
    ASSERT_TRUE(topEdge);
    EXPECT_TRUE(topEdge->inside);
    EXPECT_EQ(topEdge->norm, (NormPoint{0.0, 0.0}));

    const auto bottomEdge = g.map({800, 525});
    ASSERT_TRUE(bottomEdge);
    EXPECT_TRUE(bottomEdge->inside);
    EXPECT_EQ(bottomEdge->norm, (NormPoint{1.0, 1.0}));

    const auto centre = g.map({400, 300});
    ASSERT_TRUE(centre);
    EXPECT_TRUE(centre->inside);
    EXPECT_EQ(centre->norm, (NormPoint{0.5, 0.5}));
}

TEST(ViewGeometry, TallVideoInWideViewportHasBarsLeftAndRight) {
    // 1000x1000 video in a 1600x800 viewport: box 800x800 at x 400.
    const ViewGeometry g = view(QSizeF(1600, 800), QSizeF(1000, 1000));
    EXPECT_EQ(g.videoBox(), QRectF(400, 0, 800, 800));
    const auto leftBar = g.map({399, 400});
    ASSERT_TRUE(leftBar);
    EXPECT_FALSE(leftBar->inside);
    EXPECT_EQ(leftBar->norm, (NormPoint{0.0, 0.5}));
    const auto quarter = g.map({600, 200});
    ASSERT_TRUE(quarter);
    EXPECT_TRUE(quarter->inside);
    EXPECT_EQ(quarter->norm, (NormPoint{0.25, 0.25}));
}

TEST(ViewGeometry, UnknownVideoSizeUses16By9) {
    const ViewGeometry g = view(QSizeF(1600, 1600), QSizeF(0, 0));
    EXPECT_DOUBLE_EQ(g.aspectRatio(), 16.0 / 9.0);
    EXPECT_EQ(g.videoBox(), QRectF(0, 350, 1600, 900));
    const ViewGeometry halfKnown = view(QSizeF(1600, 1600), QSizeF(1280, 0.5));
    EXPECT_DOUBLE_EQ(halfKnown.aspectRatio(), 16.0 / 9.0);
}

TEST(ViewGeometry, ZoomAndPanAreUndone) {
    // A 1000x500 viewport exactly filled by a 2:1 video, zoomed 2x and panned to show its
    // right half: the viewport's left edge then shows the picture's middle.
    ViewGeometry g = view(QSizeF(1000, 500), QSizeF(2000, 1000));
    g.zoom = 2.0;
    g.pan = QPointF(-1000, -250);
    const auto left = g.map({0, 250});
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->inside);
    EXPECT_EQ(left->norm, (NormPoint{0.5, 0.5}));
    const auto corner = g.map({1000, 500});
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->norm, (NormPoint{1.0, 0.75}));
}

TEST(ViewGeometry, NothingWithoutALaidOutViewportOrWithABadZoom) {
    EXPECT_FALSE((view(QSizeF(0, 600), QSizeF(1920, 1080)).map({1, 1})));
    EXPECT_FALSE((view(QSizeF(), QSizeF(1920, 1080)).map({1, 1})));
    ViewGeometry zero = view(QSizeF(800, 600), QSizeF(1920, 1080));
    zero.zoom = 0.0;
    EXPECT_FALSE(zero.map({1, 1}));
    zero.zoom = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(zero.map({1, 1}));
}

TEST(ViewGeometry, MappedPositionsGoOnTheWireWithFiveDecimals) {
    // A 1920-wide box: pixel 1 is 1/1920 = 0.000520833…, sent as 0.00052.
    const ViewGeometry g = view(QSizeF(1920, 1080), QSizeF(1920, 1080));
    const auto m = g.map({1, 1079});
    ASSERT_TRUE(m);
    const auto decoded =
        InputProtocol::decodeInput(InputProtocol::encodeMouseMove(0, 1, m->norm.x, m->norm.y));
    ASSERT_TRUE(decoded);
    const auto& move = std::get<MouseMove>(*decoded);
    EXPECT_DOUBLE_EQ(move.x, 0.00052);
    EXPECT_DOUBLE_EQ(move.y, 0.99907);
}

}  // namespace
}  // namespace pellora

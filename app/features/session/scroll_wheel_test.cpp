// The on-screen scroll wheel: held arrows repeat at their own pace, the track scrolls three
// times the drag, and the wheel's place within the free room.
#include "features/session/scroll_wheel.h"

#include <gtest/gtest.h>

#include <vector>

#include "features/session/manual_input_clock.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

struct Fixture {
    ManualInputClock clock;
    std::vector<double> sent;
    ScrollWheel wheel{[this](double dx, double dy) {
                          EXPECT_EQ(dx, 0.0);
                          sent.push_back(dy);
                      },
                      clock};
};

TEST(ScrollWheelTest, HoldingDownScrollsAtOnceThenEverySeventyMilliseconds) {
    Fixture f;
    f.wheel.startHold(-1);
    EXPECT_EQ(f.sent, (std::vector<double>{-120}));
    f.clock.advance(250ms);
    f.wheel.stopHold();
    EXPECT_EQ(f.sent, (std::vector<double>{-120, -65, -65, -65}));
    f.clock.advance(1s);
    EXPECT_EQ(f.sent.size(), 4u);
    EXPECT_EQ(f.wheel.holdDirection(), 0);
    // A second arrow replaces the first at once.
    f.sent.clear();
    f.wheel.startHold(1);
    f.wheel.startHold(-1);
    f.clock.advance(70ms);
    EXPECT_EQ(f.sent, (std::vector<double>{120, -120, -65}));
}

TEST(ScrollWheelTest, TrackDragScrollsThreeTimesTheTravelUpwardsPositive) {
    struct Case {
        const char* name;
        std::vector<double> steps;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"1 px up per event: every event", {-1, -1, -1}, {3, 3, 3}},
        {"0.25 px up: every second event", {-0.25, -0.25, -0.25, -0.25}, {1.5, 1.5}},
        {"down scrolls down", {2}, {-6}},
        {"a remainder of 0.75 goes out at the end", {-0.25}, {0.75}},
        {"a remainder below 0.5 is dropped", {-0.1}, {}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.wheel.trackStart();
        EXPECT_TRUE(f.wheel.trackDragging());
        for (double step : c.steps) f.wheel.trackUpdate(step);
        f.wheel.trackEnd();
        EXPECT_EQ(f.sent, c.expected) << c.name;
        EXPECT_EQ(f.wheel.gripOffset(), 0.0);
    }
    Fixture f;
    f.wheel.trackStart();
    for (int i = 0; i < 100; ++i) f.wheel.trackUpdate(5);
    EXPECT_EQ(f.wheel.gripOffset(), ScrollWheel::kMaxGripOffset);
}

TEST(ScrollWheelTest, PlacementAndHandleDrag) {
    const QSizeF viewport(800, 700);
    const auto withTop = ScrollWheel::placement(viewport, true, false);
    const auto noTop = ScrollWheel::placement(viewport, false, false);
    EXPECT_EQ(withTop.topLeft({1.0, 0.0}), QPointF(752, 62));
    EXPECT_EQ(noTop.topLeft({1.0, 0.0}), QPointF(752, 12));
    // Default place: right edge, vertically centred in the free room.
    EXPECT_EQ(noTop.topLeft({1.0, 0.5}), QPointF(752, 12 + (700 - 12 - 248 - 12) / 2.0));
    const auto bottom = ScrollWheel::placement(viewport, true, true);
    EXPECT_EQ(bottom.yRange, 700 - 64 - 248 - 62);
    // Dragged far left: x = 0, clamped.
    EXPECT_EQ(ScrollWheel::moved({1.0, 0.5}, {-5000, 0}, withTop), QPointF(0, 0.5));
    // A viewport too small for the wheel still gives a usable range.
    const auto tiny = ScrollWheel::placement({30, 100}, true, true);
    EXPECT_EQ(tiny.xRange, 1.0);
    EXPECT_EQ(tiny.yRange, 1.0);
}

}  // namespace
}  // namespace pellora

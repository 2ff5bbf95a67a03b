// The touch controller's gestures as tables of finger scripts: each step puts a finger down,
// moves or lifts it, or lets time pass, and the calls the controller made are compared with
// what the host should see (clicks, drags, scrolls, right clicks, pinches).
#include "features/session/touch_input_controller.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "features/session/manual_input_clock.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

std::string num(double v) {
    std::ostringstream out;
    out << std::round(v * 1000.0) / 1000.0;
    return out.str();
}

std::string at(NormPoint p) {
    return num(p.x) + "," + num(p.y);
}

// A 1000 × 500 logical-pixel picture at the window's origin: global (x, y) is norm
// (x / 1000, y / 500).
constexpr double kBoxW = 1000.0;
constexpr double kBoxH = 500.0;

struct Step {
    enum Kind { down, move, up, cancel, wait } kind;
    int id = 0;
    double x = 0.0;
    double y = 0.0;
    int ms = 0;
    double zoom = 1.0;
};

Step Down(int id, double x, double y) {
    return {Step::down, id, x, y};
}
Step Move(int id, double x, double y, double zoom = 1.0) {
    return {Step::move, id, x, y, 0, zoom};
}
Step Up(int id, double x, double y) {
    return {Step::up, id, x, y};
}
Step Cancel(int id) {
    return {Step::cancel, id};
}
Step Wait(int ms) {
    return {Step::wait, 0, 0, 0, ms};
}

class TouchHarness {
  public:
    explicit TouchHarness(TouchInputMode mode) {
        TouchInputController::Callbacks cb;
        cb.cursorChanged = [this](NormPoint p) { cursor = p; };
        cb.draggingChanged = [this](bool d) { log.push_back(d ? "drag+" : "drag-"); };
        cb.mouseDown = [this](NormPoint p, int b) {
            log.push_back("down" + std::to_string(b) + " " + at(p));
        };
        cb.mouseMove = [this](NormPoint p) { log.push_back("move " + at(p)); };
        cb.mouseUp = [this](NormPoint p, int b) {
            log.push_back("up" + std::to_string(b) + " " + at(p));
        };
        cb.pinchZoom = [this](double s, QPointF f, QPointF d) {
            log.push_back("pinch " + num(s) + " @" + num(f.x()) + "," + num(f.y()) + " +" +
                          num(d.x()) + "," + num(d.y()));
        };
        cb.scroll = [this](double dx, double dy) {
            log.push_back("scroll " + num(dx) + "," + num(dy));
        };
        touch = std::make_unique<TouchInputController>(mode, std::move(cb), clock);
    }

    std::vector<std::string> run(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            const std::optional<NormPoint> norm = NormPoint{s.x / kBoxW, s.y / kBoxH};
            switch (s.kind) {
                case Step::down:
                    touch->handlePointerDown({s.x, s.y}, norm, s.id);
                    break;
                case Step::move:
                    touch->handlePointerMove({s.x, s.y}, norm, s.id, {kBoxW, kBoxH}, s.zoom);
                    break;
                case Step::up:
                    touch->handlePointerUp({s.x, s.y}, norm, s.id);
                    break;
                case Step::cancel:
                    touch->handlePointerCancel(s.id);
                    break;
                case Step::wait:
                    clock.advance(std::chrono::milliseconds(s.ms));
                    break;
            }
        }
        return std::exchange(log, {});
    }

    ManualInputClock clock;
    std::unique_ptr<TouchInputController> touch;
    std::vector<std::string> log;
    NormPoint cursor{0.5, 0.5};
};

struct GestureCase {
    const char* name;
    TouchInputMode mode;
    bool rightClickMode;
    std::vector<Step> steps;
    std::vector<std::string> expected;
};

using V = std::vector<std::string>;
constexpr auto trackpad = TouchInputMode::trackpad;
constexpr auto touchpad = TouchInputMode::touchpad;

TEST(TouchInputControllerTest, GestureTable) {
    const std::vector<GestureCase> cases = {
        // ---- trackpad: relative cursor, taps at the cursor ----
        {"trackpad tap clicks at the cursor without moving it",
         trackpad,
         false,
         {Down(1, 100, 100), Wait(120), Up(1, 100, 100)},
         V{"move 0.5,0.5", "down0 0.5,0.5", "up0 0.5,0.5"}},
        {"trackpad long press drags from 350 ms",
         trackpad,
         false,
         {Down(1, 100, 100), Wait(349)},
         V{}},
        {"trackpad still touch of 400 ms presses at 350 ms, lifting releases",
         trackpad,
         false,
         {Down(1, 100, 100), Wait(400), Up(1, 100, 100)},
         V{"drag+", "move 0.5,0.5", "down0 0.5,0.5", "up0 0.5,0.5", "drag-"}},
        {"trackpad tap then touch-and-slide drags",
         trackpad,
         false,
         {Down(1, 100, 100), Wait(100), Up(1, 100, 100), Wait(100), Down(1, 110, 100),
          Move(1, 115, 100), Move(1, 125, 100), Up(1, 125, 100)},
         V{"move 0.5,0.5", "down0 0.5,0.5", "up0 0.5,0.5",
           // 5 px: not yet moved; the cursor moves 5 × (5/26 + 1.2) px
           "move 0.507,0.5",
           // past 10 px: the drag starts at the cursor, then the move
           "drag+", "move 0.507,0.5", "down0 0.507,0.5", "move 0.523,0.5", "up0 0.523,0.5",
           "drag-"}},
        {"trackpad double tap without slide: two clicks, then forgotten",
         trackpad,
         false,
         {Down(1, 100, 100), Up(1, 100, 100), Wait(100), Down(1, 105, 100), Up(1, 105, 100),
          Wait(100), Down(1, 105, 100), Move(1, 125, 100)},
         V{"move 0.5,0.5", "down0 0.5,0.5", "up0 0.5,0.5", "move 0.5,0.5", "down0 0.5,0.5",
           "up0 0.5,0.5",
           // a third touch is not armed: sliding moves without a drag (20 px × 1.97)
           "move 0.539,0.5"}},
        {"trackpad tap too far away does not arm the drag",
         trackpad,
         false,
         {Down(1, 100, 100), Up(1, 100, 100), Wait(100), Down(1, 200, 100), Move(1, 220, 100)},
         V{"move 0.5,0.5", "down0 0.5,0.5", "up0 0.5,0.5", "move 0.539,0.5"}},
        {"trackpad slow stroke of 5 px moves 6.96 px, half at zoom 2",
         trackpad,
         false,
         {Down(1, 100, 100), Move(1, 105, 100), Move(1, 110, 100, 2.0)},
         V{"move 0.507,0.5", "move 0.51,0.5"}},
        {"trackpad fast stroke gains at most 2.55",
         trackpad,
         false,
         {Down(1, 100, 100), Move(1, 200, 100)},
         V{"move 0.755,0.5"}},
        {"trackpad right-click mode taps with button 1",
         trackpad,
         true,
         {Down(1, 100, 100), Up(1, 100, 100)},
         V{"move 0.5,0.5", "down1 0.5,0.5", "up1 0.5,0.5"}},
        {"trackpad a slide is no click",
         trackpad,
         false,
         {Down(1, 100, 100), Move(1, 100, 120), Up(1, 100, 120)},
         V{"move 0.5,0.579"}},
        // ---- touchpad: direct touch ----
        {"touchpad tap clicks where the finger touched",
         touchpad,
         false,
         {Down(1, 250, 100), Wait(100), Up(1, 250, 100)},
         V{"move 0.25,0.2", "move 0.25,0.2", "down0 0.25,0.2", "up0 0.25,0.2"}},
        {"touchpad second tap snaps onto the first tap's point",
         touchpad,
         false,
         {Down(1, 250, 100), Up(1, 250, 100), Wait(200), Down(1, 260, 110), Up(1, 260, 110)},
         V{"move 0.25,0.2", "move 0.25,0.2", "down0 0.25,0.2", "up0 0.25,0.2", "move 0.25,0.2",
           "move 0.25,0.2", "down0 0.25,0.2", "up0 0.25,0.2"}},
        {"touchpad second tap too late clicks where it lands",
         touchpad,
         false,
         {Down(1, 250, 100), Up(1, 250, 100), Wait(450), Down(1, 260, 110), Up(1, 260, 110)},
         V{"move 0.25,0.2", "move 0.25,0.2", "down0 0.25,0.2", "up0 0.25,0.2", "move 0.26,0.22",
           "move 0.26,0.22", "down0 0.26,0.22", "up0 0.26,0.22"}},
        {"touchpad touch and slide presses at the touch point first",
         touchpad,
         false,
         {Down(1, 250, 100), Move(1, 270, 100), Move(1, 300, 100), Up(1, 300, 100)},
         V{"move 0.25,0.2", "drag+", "down0 0.25,0.2", "move 0.27,0.2", "move 0.3,0.2",
           "up0 0.3,0.2", "drag-"}},
        {"touchpad still for 150 ms presses without moving",
         touchpad,
         false,
         {Down(1, 250, 100), Wait(150), Up(1, 250, 100)},
         V{"move 0.25,0.2", "drag+", "down0 0.25,0.2", "up0 0.25,0.2", "drag-"}},
        // ---- two fingers ----
        {"two-finger quick tap right-clicks at the cursor (trackpad)",
         trackpad,
         false,
         {Down(1, 100, 100), Down(2, 200, 100), Wait(100), Up(2, 200, 100), Up(1, 100, 100)},
         V{"move 0.5,0.5", "down1 0.5,0.5", "up1 0.5,0.5"}},
        {"two-finger quick tap right-clicks under the second finger (touchpad)",
         touchpad,
         false,
         {Down(1, 100, 100), Down(2, 200, 300), Up(1, 100, 100), Up(2, 200, 300)},
         V{"move 0.1,0.2", "move 0.2,0.6", "down1 0.2,0.6", "up1 0.2,0.6"}},
        {"two-finger touch held too long is no right click",
         trackpad,
         false,
         {Down(1, 100, 100), Down(2, 200, 100), Wait(300), Up(2, 200, 100), Up(1, 100, 100)},
         V{}},
        {"two-finger swipe: nothing for 10 px, then every second half-pixel step",
         trackpad,
         false,
         // One finger moving 1 px per event moves the midpoint 0.5 px.
         {Down(1, 100, 100), Down(2, 200, 100), Move(2, 200, 110), Move(2, 200, 122),
          Move(2, 200, 123), Move(2, 200, 124), Move(2, 200, 125), Up(2, 200, 125),
          Up(1, 100, 100)},
         V{// travel 11 classifies (not scrolled); then 1.0, 2.0 (sent), 1.0
           "scroll 0,2",
           // the lifted finger flushes the remainder
           "scroll 0,1"}},
        {"pinch zooms about the midpoint",
         trackpad,
         false,
         {Down(1, 100, 100), Down(2, 200, 100), Move(2, 230, 100), Move(2, 260, 100),
          Up(2, 260, 100), Up(1, 100, 100)},
         // 30 px of spread classifies (not zoomed); the next 30 px zoom by 160 / 130
         V{"pinch 1.231 @180,100 +15,0"}},
        {"third finger releases a drag and makes the rest inert",
         trackpad,
         false,
         {Down(1, 100, 100), Wait(400), Down(2, 300, 100), Down(3, 400, 100), Move(1, 150, 150),
          Up(3, 400, 100), Up(2, 300, 100), Up(1, 150, 150)},
         V{"drag+", "move 0.5,0.5", "down0 0.5,0.5", "up0 0.5,0.5", "drag-"}},
        {"one finger left after two does nothing",
         trackpad,
         false,
         {Down(1, 100, 100), Down(2, 200, 100), Move(2, 200, 140), Up(2, 200, 140),
          Move(1, 160, 160), Wait(500), Up(1, 160, 160)},
         V{}},
        {"a quick three-finger tap is no right click",
         trackpad,
         false,
         {Down(1, 100, 100), Down(2, 200, 100), Down(3, 300, 100), Up(3, 300, 100), Up(2, 200, 100),
          Up(1, 100, 100)},
         V{}},
        {"moves of fingers that never went down are ignored",
         touchpad,
         false,
         {Move(7, 500, 250), Up(7, 500, 250)},
         V{}},
        {"a cancelled lone finger releases its drag",
         touchpad,
         false,
         {Down(1, 250, 100), Wait(200), Cancel(1)},
         V{"move 0.25,0.2", "drag+", "down0 0.25,0.2", "up0 0.25,0.2", "drag-"}},
    };
    for (const GestureCase& c : cases) {
        TouchHarness h(c.mode);
        h.touch->rightClickMode = c.rightClickMode;
        EXPECT_EQ(h.run(c.steps), c.expected) << c.name;
    }
}

TEST(TouchInputControllerTest, ModeChangeDuringDragReleasesTheButton) {
    TouchHarness h(touchpad);
    h.run({Down(1, 250, 100), Move(1, 300, 100)});
    h.touch->setMode(trackpad);
    EXPECT_EQ(h.log, (V{"up0 0.3,0.2", "drag-"}));
    EXPECT_EQ(h.touch->mode(), trackpad);
    EXPECT_FALSE(h.touch->dragging());
    h.log.clear();
    // The lift that follows sends nothing more.
    EXPECT_EQ(h.run({Up(1, 300, 100)}), V{});
}

TEST(TouchInputControllerTest, TouchpadWithoutMappingIgnoresTheFingerButTrackpadStillMoves) {
    for (const auto mode : {touchpad, trackpad}) {
        TouchHarness h(mode);
        h.touch->handlePointerDown({10, 10}, std::nullopt, 1);
        h.touch->handlePointerMove({40, 10}, std::nullopt, 1, {kBoxW, kBoxH}, 1.0);
        const bool moved = !h.log.empty();
        EXPECT_EQ(moved, mode == trackpad) << touchInputModeName(mode);
    }
}

TEST(TouchInputControllerTest, ResetCancelsThePendingPressAndKeepsTheLastTap) {
    TouchHarness h(touchpad);
    h.run({Down(1, 250, 100), Up(1, 250, 100), Down(2, 600, 100)});
    h.touch->reset();
    // The press the second finger was waiting for never comes.
    EXPECT_EQ(h.run({Wait(300)}), V{});
    EXPECT_EQ(h.clock.activeTimers(), 0);
    // The remembered tap (300 ms ago) still snaps a quick tap near it.
    EXPECT_EQ(h.run({Down(4, 255, 100), Up(4, 255, 100)}),
              (V{"move 0.25,0.2", "move 0.25,0.2", "down0 0.25,0.2", "up0 0.25,0.2"}));
}

}  // namespace
}  // namespace pellora

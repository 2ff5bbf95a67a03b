#include "features/session/pointer_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/session/manual_input_clock.h"
#include "features/session/testing/input_recorder.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::InputRecorder;
using ::testing::IsEmpty;

constexpr int kLeft = Qt::LeftButton;
constexpr int kRight = Qt::RightButton;
constexpr int kMiddle = Qt::MiddleButton;

PointerMapping in(double x, double y) {
    return {true, {x, y}};
}
PointerMapping out(double x, double y) {
    return {false, {x, y}};
}

class PointerInputTest : public ::testing::Test {
  protected:
    InputRecorder sink;
    ManualInputClock clock;
    RemoteKeyboard keyboard{testing::reliableSender(sink)};
    PointerInput input{sink, keyboard, clock};
};

TEST_F(PointerInputTest, FirstMoveGoesOutAtOnceWithSequenceOne) {
    sink.monitor = 2;
    input.pointerMove(in(0.25, 0.5), 0);
    EXPECT_THAT(sink.log(), ElementsAre("mm 0.25,0.5 q1 d2"));
    ASSERT_EQ(sink.sent.size(), 1u);
    EXPECT_FALSE(sink.sent[0].reliable);  // moves use the unreliable input channel
}

TEST_F(PointerInputTest, MovesWithinTheWindowCoalesceIntoOneWhenTheTimerFires) {
    input.pointerMove(in(0.1, 0.1), 0);  // sent at time 0
    sink.sent.clear();
    clock.advance(1200us);
    input.pointerMove(in(0.2, 0.2), 0);  // 1 whole ms passed: a 3 ms timer starts
    clock.advance(1000us);
    input.pointerMove(in(0.3, 0.3), 0);
    clock.advance(1000us);
    input.pointerMove(in(0.4, 0.4), 0);  // at 3.2 ms: replaces the pending position
    EXPECT_THAT(sink.log(), IsEmpty());
    clock.advance(900us);  // 4.1 ms: not yet
    EXPECT_THAT(sink.log(), IsEmpty());
    clock.advance(100us);  // 4.2 ms
    EXPECT_THAT(sink.take(), ElementsAre("mm 0.4,0.4 q2 d0"));
    clock.advance(100ms);
    EXPECT_THAT(sink.log(), IsEmpty());
}

TEST_F(PointerInputTest, AMoveAfterTheWindowGoesOutAtOnce) {
    input.pointerMove(in(0.1, 0.1), 0);
    clock.advance(4000us);
    input.pointerMove(in(0.2, 0.1), 0);
    EXPECT_THAT(sink.log(), ElementsAre("mm 0.1,0.1 q1 d0", "mm 0.2,0.1 q2 d0"));
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(PointerInputTest, APressWithinTheWindowDropsThePendingMove) {
    sink.connected = true;
    input.pointerMove(in(0.1, 0.1), 0);  // mm q1
    clock.advance(1ms);
    input.pointerMove(in(0.2, 0.2), 0);  // pending
    input.pointerDown(in(0.3, 0.3), kLeft);
    clock.advance(10ms);
    input.pointerMove(in(0.4, 0.4), kLeft);
    EXPECT_THAT(sink.log(), ElementsAre("mm 0.1,0.1 q1 d0", "md0 0.3,0.3 d0", "mm 0.4,0.4 q3 d0"));
}

TEST_F(PointerInputTest, JitterBelowTheThresholdIsNotSent) {
    input.pointerMove(in(0.5, 0.5), 0);
    clock.advance(10ms);
    input.pointerMove(in(0.50004, 0.5), 0);  // suppressed; time stamp unchanged
    clock.advance(1ms);
    input.pointerMove(in(0.50005, 0.5), 0);  // 11 ms after the last send: goes out at once
    EXPECT_THAT(sink.take(), ElementsAre("mm 0.5,0.5 q1 d0", "mm 0.50005,0.5 q2 d0"));

    InputRecorder other;
    PointerInput fromCorner{other, keyboard, clock};
    fromCorner.pointerMove(in(0.0, 0.0), 0);
    clock.advance(10ms);
    fromCorner.pointerMove(in(0.0, 0.00004), 0);
    clock.advance(10ms);
    fromCorner.pointerMove(in(0.0, 0.00005), 0);
    EXPECT_THAT(other.log(), ElementsAre("mm 0,0 q1 d0", "mm 0,5e-05 q2 d0"));
}

TEST_F(PointerInputTest, NoMovesWhileNotConnectedAndPendingMoveDroppedOnDisconnect) {
    sink.connected = false;
    input.pointerMove(in(0.5, 0.5), 0);
    EXPECT_THAT(sink.log(), IsEmpty());
    sink.connected = true;
    input.pointerMove(in(0.1, 0.1), 0);
    input.pointerMove(in(0.2, 0.2), 0);  // pending
    sink.connected = false;
    clock.advance(10ms);
    EXPECT_THAT(sink.log(), ElementsAre("mm 0.1,0.1 q1 d0"));
}

TEST_F(PointerInputTest, MovesOutsideThePictureGoOutAtTheEdge) {
    input.pointerMove(out(1.0, 0.3), 0);
    input.pointerMove(std::nullopt, 0);  // unmappable: dropped
    EXPECT_THAT(sink.log(), ElementsAre("mm 1,0.3 q1 d0"));
}

TEST_F(PointerInputTest, PressInTheBarIsNotSentUntilTheDragEntersThePicture) {
    EXPECT_TRUE(input.pointerDown(out(0.0, 0.5), kLeft));
    EXPECT_THAT(sink.log(), IsEmpty());
    input.pointerMove(in(0.01, 0.5), kLeft);  // the press carries the position: no move
    EXPECT_THAT(sink.take(), ElementsAre("md0 0.01,0.5 d0"));
    clock.advance(10ms);
    input.pointerMove(out(1.0, 0.7), kLeft);  // dragged out: still held, move at the edge
    input.pointerUp(out(1.0, 0.7), 0);
    EXPECT_THAT(sink.take(), ElementsAre("mm 1,0.7 q2 d0", "mu0 1,0.7 d0"));
    ASSERT_TRUE(input.lastSentNorm());
    EXPECT_EQ(*input.lastSentNorm(), (NormPoint{1.0, 0.7}));
}

TEST_F(PointerInputTest, TwoButtonsPressAndReleaseInMapOrder) {
    input.pointerDown(in(0.5, 0.5), kLeft | kRight);
    input.pointerUp(in(0.5, 0.5), 0);
    EXPECT_THAT(sink.log(), ElementsAre("md0 0.5,0.5 d0", "md1 0.5,0.5 d0", "mu0 0.5,0.5 d0",
                                        "mu1 0.5,0.5 d0"));
    for (const auto& s : sink.sent) EXPECT_TRUE(s.reliable);
}

TEST_F(PointerInputTest, ReleasingOneOfTwoButtonsKeepsTheOther) {
    input.pointerDown(in(0.5, 0.5), kLeft);
    input.pointerDown(in(0.5, 0.5), kLeft | kMiddle);
    input.pointerUp(in(0.5, 0.5), kMiddle);  // Qt reports what is still pressed
    EXPECT_THAT(sink.take(), ElementsAre("md0 0.5,0.5 d0", "md2 0.5,0.5 d0", "mu0 0.5,0.5 d0"));
    EXPECT_TRUE(input.buttons().isHeld(2));
    input.pointerUp(in(0.5, 0.5), 0);
    EXPECT_THAT(sink.take(), ElementsAre("mu2 0.5,0.5 d0"));
}

TEST_F(PointerInputTest, UnmappableReleaseGoesOutAtTheLastPositionOrTheCentre) {
    input.pointerDown(in(0.2, 0.3), kLeft);
    input.pointerUp(std::nullopt, 0);
    EXPECT_THAT(sink.take(), ElementsAre("md0 0.2,0.3 d0", "mu0 0.2,0.3 d0"));

    InputRecorder fresh;
    RemoteKeyboard kb{testing::reliableSender(fresh)};
    PointerInput other{fresh, kb, clock};
    other.pointerUp(std::nullopt, 0);  // nothing held: nothing sent
    EXPECT_THAT(fresh.log(), IsEmpty());
    other.pointerMove(out(0, 0), kLeft);  // a press outside is never made
    other.pointerCancel();
    EXPECT_THAT(fresh.take(), ElementsAre("mm 0,0 q1 d0"));
}

TEST_F(PointerInputTest, ReleasesGoOutAfterTheSessionLeftConnected) {
    input.pointerDown(in(0.5, 0.5), kLeft);
    sink.connected = false;
    input.pointerDown(in(0.5, 0.5), kLeft | kRight);  // ignored: not connected
    input.pointerCancel();
    EXPECT_THAT(sink.log(), ElementsAre("md0 0.5,0.5 d0", "mu0 0.5,0.5 d0"));
}

TEST_F(PointerInputTest, PointerDownReportsWhetherTheSessionIsLive) {
    EXPECT_TRUE(input.pointerDown(std::nullopt, kLeft));  // live, but unmappable: no press
    EXPECT_THAT(sink.log(), IsEmpty());
    sink.connected = false;
    EXPECT_FALSE(input.pointerDown(in(0.5, 0.5), kLeft));
}

TEST_F(PointerInputTest, StickyCtrlWrapsOneClickAndDisarms) {
    keyboard.toggleSticky(RemoteModifier::ctrl);
    input.pointerDown(in(0.5, 0.5), kLeft);
    input.pointerUp(in(0.5, 0.5), 0);
    EXPECT_THAT(sink.take(),
                ElementsAre("+controlleft{c}", "md0 0.5,0.5 d0", "mu0 0.5,0.5 d0", "-controlleft"));
    EXPECT_TRUE(keyboard.sticky().empty());
    input.pointerDown(in(0.5, 0.5), kLeft);  // the next click is plain
    input.pointerUp(in(0.5, 0.5), 0);
    EXPECT_THAT(sink.take(), ElementsAre("md0 0.5,0.5 d0", "mu0 0.5,0.5 d0"));
}

TEST_F(PointerInputTest, StickyModifiersStayDownUntilTheLastButtonOfTheClick) {
    keyboard.toggleSticky(RemoteModifier::shift);
    keyboard.toggleSticky(RemoteModifier::ctrl);
    input.pointerDown(in(0.5, 0.5), kLeft);
    input.pointerDown(in(0.5, 0.5), kLeft | kRight);
    input.pointerUp(in(0.5, 0.5), kRight);
    input.pointerUp(in(0.5, 0.5), 0);
    EXPECT_THAT(sink.log(),
                ElementsAre("+controlleft{c}", "+shiftleft{sc}", "md0 0.5,0.5 d0", "md1 0.5,0.5 d0",
                            "mu0 0.5,0.5 d0", "mu1 0.5,0.5 d0", "-shiftleft{c}", "-controlleft"));
}

TEST_F(PointerInputTest, ReleaseAllInputReleasesButtonsThenKeys) {
    input.pointerDown(in(0.6, 0.4), kRight | kLeft);
    keyboard.handleKeyEvent(
        {LocalKeyEvent::Type::press, 38, Qt::Key_A, QStringLiteral("a"), {}, false});
    sink.sent.clear();
    input.releaseAllInput();
    EXPECT_THAT(sink.take(), ElementsAre("mu0 0.6,0.4 d0", "mu1 0.6,0.4 d0", "-a"));
    input.releaseAllInput();  // nothing left
    EXPECT_THAT(sink.log(), IsEmpty());
}

TEST_F(PointerInputTest, ReleaseAllWithNothingSentUsesTheCentre) {
    input.touchMouseDown({0.5, 0.5}, 0);
    sink.sent.clear();
    input.releaseAllInput();
    EXPECT_THAT(sink.log(), ElementsAre("mu0 0.5,0.5 d0"));
}

TEST_F(PointerInputTest, TouchButtonsAreReleasedEvenAfterDisconnect) {
    keyboard.toggleSticky(RemoteModifier::alt);
    input.touchMouseDown({0.3, 0.3}, 0);
    sink.connected = false;
    input.touchMouseUp({0.4, 0.4}, 0);
    input.touchMouseUp({0.4, 0.4}, 1);  // never pressed, not connected: nothing
    EXPECT_THAT(sink.log(),
                ElementsAre("+altleft{a}", "md0 0.3,0.3 d0", "mu0 0.4,0.4 d0", "-altleft"));
}

TEST_F(PointerInputTest, WheelSendsTheNegatedScrollDeltaOnTheReliableChannel) {
    input.wheel(0, 40);
    input.wheel(-12.5, 0);
    EXPECT_THAT(sink.log(), ElementsAre("ms 0,-40", "ms 12.5,0"));
    EXPECT_TRUE(sink.sent[0].reliable);
    sink.connected = false;
    input.wheel(0, 40);
    EXPECT_EQ(sink.sent.size(), 2u);
}

TEST_F(PointerInputTest, QtWheelNotchesAndPixelDeltas) {
    // One notch down (angle -120): a scroll delta of +50 px, sent as dy -50.
    input.qtWheel(QPointF(0, -120), QPointF(), Qt::NoScrollPhase);
    // A high-resolution mouse reports a third of a notch.
    input.qtWheel(QPointF(0, 40), QPointF(), Qt::NoScrollPhase);
    // Pixel deltas win when present.
    input.qtWheel(QPointF(0, 120), QPointF(0, 7), Qt::NoScrollPhase);
    EXPECT_THAT(sink.log(), ElementsAre("ms 0,-50", "ms 0,16.6667", "ms 0,7"));
}

TEST_F(PointerInputTest, TrackpadPansAccumulateAndFlushTheRemainder) {
    input.panZoomStart();
    input.panZoomUpdate(0, 0.3);  // 0.45
    input.panZoomUpdate(0, 0.3);  // 0.9
    EXPECT_THAT(sink.log(), IsEmpty());
    input.panZoomUpdate(0, 0.3);  // 1.35: sent, same sign as the fingers
    input.panZoomUpdate(0, 0.4);  // 0.6
    input.panZoomEnd();           // remainder >= 0.5: sent
    EXPECT_THAT(sink.take(), ElementsAre("ms 0,1.35", "ms 0,0.6"));

    input.panZoomStart();
    input.panZoomUpdate(0.2, -0.2);  // 0.3 / -0.3
    input.panZoomUpdate(0.0667, 0);  // 0.4
    input.panZoomEnd();              // below 0.5: dropped
    EXPECT_THAT(sink.log(), IsEmpty());
}

TEST_F(PointerInputTest, QtPhasedWheelEventsArePans) {
    input.qtWheel(QPointF(), QPointF(0, 0.4), Qt::ScrollBegin);      // 0.6
    input.qtWheel(QPointF(), QPointF(0, 0.4), Qt::ScrollUpdate);     // 1.2: sent
    input.qtWheel(QPointF(), QPointF(0, -0.4), Qt::ScrollMomentum);  // -0.6
    input.qtWheel(QPointF(), QPointF(), Qt::ScrollEnd);
    EXPECT_THAT(sink.log(), ElementsAre("ms 0,1.2", "ms 0,-0.6"));
}

TEST_F(PointerInputTest, DestroyedInputNeverSendsItsPendingMove) {
    auto temporary = std::make_unique<PointerInput>(sink, keyboard, clock);
    temporary->pointerMove(in(0.1, 0.1), 0);
    temporary->pointerMove(in(0.2, 0.2), 0);
    temporary.reset();
    clock.advance(10ms);
    EXPECT_THAT(sink.log(), ElementsAre("mm 0.1,0.1 q1 d0"));
}

}  // namespace
}  // namespace pellora

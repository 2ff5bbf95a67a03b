#include "features/session/input_release_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/session/manual_input_clock.h"
#include "features/session/pointer_input.h"
#include "features/session/testing/input_recorder.h"

namespace pellora {
namespace {

using ::testing::ElementsAre;
using testing::InputRecorder;
using ::testing::IsEmpty;

TEST(InputReleaseGuard, ReleasesOnFocusLossDeactivationAndDisconnect) {
    int releases = 0;
    InputReleaseGuard guard(false, [&releases] { ++releases; });
    guard.focusChanged(false);  // never had focus
    EXPECT_EQ(releases, 0);
    guard.focusChanged(true);
    guard.focusChanged(true);
    guard.focusChanged(false);
    EXPECT_EQ(releases, 1);
    guard.focusChanged(false);
    EXPECT_EQ(releases, 1);

    guard.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(releases, 1);
    for (auto state : {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended})
        guard.applicationStateChanged(state);
    EXPECT_EQ(releases, 4);

    guard.connectedChanged(false);  // was not connected
    guard.connectedChanged(true);
    EXPECT_EQ(releases, 4);
    guard.connectedChanged(false);
    EXPECT_EQ(releases, 5);
}

TEST(InputReleaseGuard, SwitchingWindowsWhileAKeyAndAButtonAreHeldReleasesBoth) {
    InputRecorder sink;
    ManualInputClock clock;
    RemoteKeyboard keyboard{testing::reliableSender(sink)};
    PointerInput pointer{sink, keyboard, clock};
    InputReleaseGuard guard(true, [&pointer] { pointer.releaseAllInput(); });
    guard.focusChanged(true);

    pointer.pointerDown(PointerMapping{true, {0.2, 0.8}}, Qt::LeftButton);
    keyboard.handleKeyEvent({LocalKeyEvent::Type::press, 50, Qt::Key_Shift, QString(), {}, false});
    sink.sent.clear();
    guard.applicationStateChanged(Qt::ApplicationInactive);
    guard.focusChanged(false);  // the window lost focus too: nothing is left to release
    EXPECT_THAT(sink.log(), ElementsAre("mu0 0.2,0.8 d0", "-shiftleft"));
}

}  // namespace
}  // namespace pellora

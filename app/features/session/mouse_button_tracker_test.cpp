/*
 * Feeds sequences of button masks to the tracker and checks the reported changes and the held set
 * left behind.
 */
#include "features/session/mouse_button_tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pellora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Change = MouseButtonTracker::Change;

TEST(MouseButtonTracker, DiffsInMapOrderAndAlwaysReleases) {
    MouseButtonTracker t;
    EXPECT_THAT(t.update(1 | 2 | 4, true),
                ElementsAre(Change{0, true}, Change{1, true}, Change{2, true}));
    EXPECT_THAT(t.update(1 | 2 | 4, true), IsEmpty());  // already held
    // Only the right bit stays set, so left and middle are released even though presses are not
    // allowed.
    EXPECT_THAT(t.update(2, false), ElementsAre(Change{0, false}, Change{2, false}));
    EXPECT_TRUE(t.anyHeld());
    EXPECT_THAT(t.update(0, false), ElementsAre(Change{1, false}));
    EXPECT_FALSE(t.anyHeld());
}

TEST(MouseButtonTracker, PressesNeedPermissionAndOtherBitsAreIgnored) {
    MouseButtonTracker t;
    EXPECT_THAT(t.update(1, false), IsEmpty());
    EXPECT_FALSE(t.anyHeld());
    EXPECT_THAT(t.update(8 | 16 | 0x100, true), IsEmpty());  // back, forward, extra
    EXPECT_THAT(t.update(4 | 8, true), ElementsAre(Change{2, true}));
}

TEST(MouseButtonTracker, ReleaseAllIsAscendingAndEmpties) {
    MouseButtonTracker t;
    t.update(4, true);
    // Middle stays held and left joins it, so the order of pressing is 2, 0 while releaseAll()
    // must still return 0, 2.
    t.update(4 | 1, true);
    EXPECT_THAT(t.releaseAll(), ElementsAre(0, 2));
    EXPECT_FALSE(t.anyHeld());
    EXPECT_THAT(t.releaseAll(), IsEmpty());
}

}  // namespace
}  // namespace pellora

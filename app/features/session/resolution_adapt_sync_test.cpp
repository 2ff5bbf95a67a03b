// Keeping the host's resolution matched to the view: small size changes send nothing, larger
// ones send a new request after 350 ms of quiet, and nothing goes out without a touch, with
// the setting off or while not connected.
#include "features/session/resolution_adapt_sync.h"

#include <gtest/gtest.h>

#include <vector>

#include "features/session/manual_input_clock.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

struct Fixture {
    ManualInputClock clock;
    ResolutionAdaptSync::Conditions now{true, true, true};
    std::vector<MobileResolution> sent;
    ResolutionAdaptSync sync{[this] { return now; },
                             [this](MobileResolution r) { sent.push_back(r); }, clock};
};

TEST(ResolutionAdaptSyncTest, ResizesBeyondTwentyFourPixelsRequestAfterQuiet) {
    Fixture f;
    f.sync.switched(true, {390, 844});
    f.sync.schedule({390, 844}, 3.0);
    f.sync.schedule({410, 844}, 3.0);  // 20 px: nothing
    f.clock.advance(1s);
    EXPECT_TRUE(f.sent.empty());
    f.sync.schedule({420, 844}, 3.0);  // 30 px: a request after 350 ms
    f.clock.advance(349ms);
    EXPECT_TRUE(f.sent.empty());
    f.sync.schedule({844, 390}, 3.0);  // rotated before it went: only the last size counts
    f.clock.advance(349ms);
    EXPECT_TRUE(f.sent.empty());
    f.clock.advance(1ms);
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0], computeMobileTargetResolution(3.0, 390, 844));
}

TEST(ResolutionAdaptSyncTest, NothingWithoutTouchSettingOrConnection) {
    const ResolutionAdaptSync::Conditions off[] = {
        {false, true, true}, {true, false, true}, {true, true, false}};
    for (const auto& c : off) {
        Fixture f;
        f.now = c;
        f.sync.schedule({390, 844}, 3.0);
        f.clock.advance(1s);
        EXPECT_TRUE(f.sent.empty());
        EXPECT_FALSE(f.sync.active());
    }
    // Switched off (or disconnected) while the request waits: it is dropped.
    Fixture f;
    f.sync.schedule({390, 844}, 3.0);
    f.now.adaptOn = false;
    f.clock.advance(1s);
    EXPECT_TRUE(f.sent.empty());
}

}  // namespace
}  // namespace pellora

#include "protocol/auth_lockout.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/auth_lockout_state.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

class AuthLockoutTest : public ::testing::Test {
  protected:
    void advance(AuthLockout::Duration d) { now += d; }
    void fail(const std::string& peer, int times) {
        for (int i = 0; i < times; ++i) lockout.recordFailure(peer);
    }

    AuthLockout::TimePoint now{std::chrono::hours(1000)};
    AuthLockout lockout{[this] { return now; }};
};

TEST_F(AuthLockoutTest, PeerLockGrowsFromTheFifthFailureAndIsCapped) {
    fail("111111111", 4);
    EXPECT_EQ(lockout.lockedFor("111111111"), std::nullopt);

    // n-th failure -> lock length, counted from that failure.
    const std::pair<int, std::chrono::seconds> steps[] = {{5, 60s},    {6, 120s},   {7, 240s},
                                                          {8, 480s},   {9, 960s},   {10, 1800s},
                                                          {11, 1800s}, {12, 1800s}, {20, 1800s}};
    int failures = 4;
    for (const auto& [n, lock] : steps) {
        // Wait out the previous lock; the count is kept, so the next failure locks at once.
        advance(31min);
        while (failures < n) {
            lockout.recordFailure("111111111");
            ++failures;
        }
        EXPECT_EQ(lockout.lockedFor("111111111"), lock) << n;
        advance(lock - 1ms);
        EXPECT_EQ(lockout.lockedFor("111111111"), AuthLockout::Duration(1ms)) << n;
        advance(1ms);
        EXPECT_EQ(lockout.lockedFor("111111111"), std::nullopt) << n;
    }
}

TEST_F(AuthLockoutTest, SuccessResetsOnlyThatPeer) {
    fail("111111111", 3);
    fail("222222222", 3);
    lockout.recordSuccess("111111111");
    fail("111111111", 3);
    EXPECT_EQ(lockout.lockedFor("111111111"), std::nullopt);
    fail("222222222", 2);
    EXPECT_EQ(lockout.lockedFor("222222222"), AuthLockout::Duration(60s));

    // IDs are compared exactly as received.
    fail("333 333 333", 5);
    EXPECT_EQ(lockout.lockedFor("333333333"), std::nullopt);
    EXPECT_TRUE(lockout.lockedFor("333 333 333").has_value());

    lockout.recordSuccess("never seen");  // harmless
}

// What a client is told after a wrong password: the failures left before its own lock.
TEST_F(AuthLockoutTest, AttemptsBeforeLockCountDownToTheLock) {
    EXPECT_EQ(lockout.attemptsBeforeLock("111111111"), 5);
    for (int left = 4; left >= 0; --left) {
        lockout.recordFailure("111111111");
        EXPECT_EQ(lockout.attemptsBeforeLock("111111111"), left);
    }
    lockout.recordFailure("111111111");  // past the lock: still none
    EXPECT_EQ(lockout.attemptsBeforeLock("111111111"), 0);
    lockout.recordSuccess("111111111");
    EXPECT_EQ(lockout.attemptsBeforeLock("111111111"), 5);
}

TEST_F(AuthLockoutTest, TwentyFailuresInTheWindowLockEveryone) {
    for (int i = 0; i < 19; ++i) {
        lockout.recordFailure("peer" + std::to_string(i));
        advance(30s);
    }
    EXPECT_EQ(lockout.lockedFor("stranger"), std::nullopt);
    lockout.recordFailure("peer19");  // 20th within 570 s
    EXPECT_EQ(lockout.lockedFor("stranger"), AuthLockout::Duration(600s));
    EXPECT_EQ(lockout.lockedFor("peer0"), AuthLockout::Duration(600s));

    // A longer peer lock wins over the global one, and the other way round.
    advance(60s);
    fail("peer1", 9);  // 10 failures in all: 30 minutes
    EXPECT_EQ(lockout.lockedFor("peer1"), AuthLockout::Duration(1800s));
    fail("peer2", 5);  // 6 failures: 2 minutes, global has 9 left
    EXPECT_EQ(lockout.lockedFor("peer2"), AuthLockout::Duration(540s));

    advance(540s);
    EXPECT_EQ(lockout.lockedFor("stranger"), std::nullopt);
}

TEST_F(AuthLockoutTest, GlobalWindowSlidesAndRestartsAfterALock) {
    // Failures older than 600 s drop out: 19 at t0, then one at t0 + 601 s -> no lock.
    for (int i = 0; i < 19; ++i) lockout.recordFailure("p" + std::to_string(i));
    advance(601s);
    lockout.recordFailure("late");
    EXPECT_EQ(lockout.lockedFor("x"), std::nullopt);

    // Exactly 600 s old still counts.
    for (int i = 0; i < 18; ++i) lockout.recordFailure("q" + std::to_string(i));
    advance(600s);
    lockout.recordFailure("edge");  // 'late' + 18 + this one = 20
    EXPECT_EQ(lockout.lockedFor("x"), AuthLockout::Duration(600s));

    // The window was emptied: the next failure starts a new count.
    advance(1s);
    for (int i = 0; i < 19; ++i) lockout.recordFailure("r" + std::to_string(i));
    EXPECT_EQ(lockout.lockedFor("x"), AuthLockout::Duration(599s));  // still the old lock
    advance(600s);
    EXPECT_EQ(lockout.lockedFor("x"), std::nullopt);
    lockout.recordFailure("r19");
    EXPECT_EQ(lockout.lockedFor("x"), AuthLockout::Duration(600s));
}

// IDs cost nothing: failures under fresh ones lock strangers out, not a desk that signed in
// with the right password before. Such a desk is still held to its own lock.
TEST_F(AuthLockoutTest, TrustedPeersPassTheGlobalLockButNotTheirOwn) {
    lockout.recordSuccess("owner");
    EXPECT_TRUE(lockout.isTrusted("owner"));
    for (int i = 0; i < 20; ++i) lockout.recordFailure("fresh" + std::to_string(i));
    EXPECT_EQ(lockout.lockedFor("stranger"), AuthLockout::Duration(600s));
    EXPECT_EQ(lockout.globalLockRemaining(), AuthLockout::Duration(600s));
    EXPECT_EQ(lockout.lockedFor("owner"), std::nullopt);
    fail("owner", 5);
    EXPECT_EQ(lockout.lockedFor("owner"), AuthLockout::Duration(60s));

    // Only the most recent successes are remembered.
    for (std::size_t i = 0; i < AuthLockout::kMaxTrustedPeers; ++i) {
        lockout.recordSuccess("later" + std::to_string(i));
    }
    EXPECT_FALSE(lockout.isTrusted("owner"));
    EXPECT_EQ(lockout.lockedFor("owner"), AuthLockout::Duration(600s));
}

TEST_F(AuthLockoutTest, RecentFailuresCountTheWindowAndChangesAreAnnounced) {
    int changes = 0;
    lockout.setChangeListener([&] { ++changes; });
    fail("a", 2);
    advance(300s);
    fail("b", 1);
    EXPECT_EQ(lockout.recentFailures(), 3);
    advance(301s);
    EXPECT_EQ(lockout.recentFailures(), 1);
    lockout.recordSuccess("b");
    EXPECT_EQ(changes, 4);
}

TEST_F(AuthLockoutTest, FailingPeersAreBounded) {
    for (std::size_t i = 0; i <= AuthLockout::kMaxPeers; ++i) {
        lockout.recordFailure("p" + std::to_string(i));
        advance(1s);
    }
    const AuthLockout::Snapshot snapshot = lockout.snapshot();
    EXPECT_EQ(snapshot.peers.size(), AuthLockout::kMaxPeers);
    // The one that failed longest ago went.
    EXPECT_EQ(lockout.attemptsBeforeLock("p0"), 5);
    EXPECT_EQ(lockout.attemptsBeforeLock("p1"), 4);
}

// Stored with the settings: a restart neither lifts a lock nor forgets failures, and the time
// the program was not running counts.
TEST_F(AuthLockoutTest, StateSurvivesARestartAndTheTimeInBetweenCounts) {
    fail("peer", 5);
    for (int i = 0; i < 14; ++i) lockout.recordFailure("x" + std::to_string(i));
    lockout.recordSuccess("owner");
    const auto wallThen = std::chrono::system_clock::time_point(std::chrono::hours(500000));
    const std::string stored = encodeAuthLockoutState(lockout.snapshot(), {now, wallThen});

    // Ten seconds later, on a monotonic clock that started again from somewhere else.
    AuthLockout::TimePoint later{std::chrono::hours(3)};
    AuthLockout restarted{[&] { return later; }};
    const auto snapshot = decodeAuthLockoutState(stored, {later, wallThen + 10s});
    ASSERT_TRUE(snapshot.has_value());
    restarted.restore(*snapshot);
    EXPECT_EQ(restarted.lockedFor("peer"), AuthLockout::Duration(50s));
    EXPECT_EQ(restarted.attemptsBeforeLock("peer"), 0);
    EXPECT_EQ(restarted.recentFailures(), 19);
    EXPECT_TRUE(restarted.isTrusted("owner"));
    restarted.recordFailure("y");  // the 20th in the window
    EXPECT_EQ(restarted.lockedFor("stranger"), AuthLockout::Duration(600s));
    EXPECT_EQ(restarted.lockedFor("owner"), std::nullopt);

    // A wall clock set back far does not make a lock last longer than any lock can.
    const auto back = decodeAuthLockoutState(stored, {later, wallThen - std::chrono::hours(48)});
    ASSERT_TRUE(back.has_value());
    restarted.restore(*back);
    EXPECT_EQ(restarted.lockedFor("peer"), AuthLockout::Duration(AuthLockout::kMaxPeerLock));

    for (const char* damaged : {"", "{", "[]", "null", R"({"peers": 5})"}) {
        const auto decoded = decodeAuthLockoutState(damaged, {later, wallThen});
        if (decoded) {
            EXPECT_TRUE(decoded->peers.empty()) << damaged;
        }
    }
    EXPECT_FALSE(decodeAuthLockoutState("{", {later, wallThen}).has_value());
}

TEST(AuthLockout, ReasonText) {
    using D = AuthLockout::Duration;
    const std::string prefix =
        "Too many failed password attempts. Unattended access is locked; try again in ";
    const std::pair<D, const char*> cases[] = {
        {D(60s), "1 minute."},
        {D(59s) + D(1us), "1 minute."},
        {D(500ms), "1 minute."},
        {D(0s), "1 minute."},
        {D(-5s), "1 minute."},
        {D(61s), "2 minutes."},
        {D(119s) + D(999ms), "2 minutes."},
        {D(1800s), "30 minutes."},
        {D(600s), "10 minutes."},
        {D(60000s), "1000 minutes."},
        {D(60001s), "1000 minutes."},
        {D::max(), "1000 minutes."},
    };
    for (const auto& [duration, tail] : cases) {
        EXPECT_EQ(AuthLockout::reasonFor(duration), prefix + tail) << duration.count();
    }
    EXPECT_TRUE(AuthLockout::reasonFor(D(60s)).starts_with(kTooManyFailedAttempts));
}

TEST(AuthLockout, DefaultClockIsUsable) {
    AuthLockout lockout;
    for (int i = 0; i < 5; ++i) lockout.recordFailure("111111111");
    const auto remaining = lockout.lockedFor("111111111");
    ASSERT_TRUE(remaining.has_value());
    EXPECT_GT(*remaining, AuthLockout::Duration(0s));
    EXPECT_LE(*remaining, AuthLockout::Duration(60s));
}

}  // namespace
}  // namespace pellora

#pragma once
// Failed-attempt lockout for unattended access: counts wrong password proofs per peer device
// and across all peers, and says whether (and for how long) a peer must wait before it gets
// another challenge. State is in memory only; a restart clears every lock.
//
// Per peer: the 5th consecutive wrong proof locks the peer for 60 s, each further one locks
// it again for twice as long (120 s, 240 s, ...), never more than 1800 s; every lock counts
// from the failure that caused it. The count survives an expired lock and is only reset by
// recordSuccess. Globally: 20 wrong proofs from any peers within 600 s lock every peer for
// 600 s and start a new window.
//
// Not thread-safe: owned and used by the session manager on the event loop.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pellora {

// Start of every lockout text; a client recognizes a lockout rejection by it.
inline constexpr std::string_view kTooManyFailedAttempts = "Too many failed password attempts";

class AuthLockout {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;
    using Clock = std::function<TimePoint()>;

    static constexpr int kFailuresBeforeLock = 5;
    static constexpr std::chrono::seconds kBaseLock{60};
    static constexpr int kMaxLockDoublings = 10;
    static constexpr std::chrono::seconds kMaxPeerLock{1800};
    static constexpr std::chrono::seconds kGlobalWindow{600};
    static constexpr int kGlobalFailureLimit = 20;
    static constexpr std::chrono::seconds kGlobalLock{600};

    // `now` is the clock for every rule; an empty function means std::chrono::steady_clock
    // (monotonic, so changing the wall clock neither ends nor extends a lock).
    explicit AuthLockout(Clock now = {});

    // One wrong proof from `peerId` (the ID exactly as received: IDs that differ in spacing
    // are different peers).
    void recordFailure(std::string_view peerId);

    // A right proof from `peerId`: forgets its failures. The global window and lock stay.
    void recordSuccess(std::string_view peerId);

    // How many more wrong proofs `peerId` may send before its own lock starts (0 once it has
    // reached it); the global lock may come sooner.
    int attemptsBeforeLock(std::string_view peerId) const;

    // How much longer `peerId` must wait: the larger of its own and the global remaining
    // lock, or std::nullopt when it may try now.
    std::optional<Duration> lockedFor(std::string_view peerId) const;

    // The rejection text for a lock of `remaining`: "Too many failed password attempts.
    // Unattended access is locked; try again in N minute(s)." where N is the whole seconds
    // divided by 60 and rounded up, shown as at least 1 and at most 1000.
    static std::string reasonFor(Duration remaining);

  private:
    struct PeerState {
        std::uint32_t failures = 0;  // consecutive wrong proofs since the last success
        std::optional<TimePoint> lockedUntil;
    };

    Clock _now;
    std::map<std::string, PeerState, std::less<>> _peers;
    std::deque<TimePoint> _recentFailures;  // wrong proofs of any peer, oldest first
    std::optional<TimePoint> _globalLockedUntil;
};

}  // namespace pellora

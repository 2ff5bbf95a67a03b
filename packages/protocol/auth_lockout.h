#pragma once
// Failed-attempt lockout for unattended access: counts wrong password proofs (and challenges
// left unanswered) per peer device and across all peers, and says whether (and for how long) a
// peer must wait before it gets another challenge. snapshot() and restore() let the owner keep
// the state across restarts (see auth_lockout_state.h).
//
// Per peer: the 5th consecutive wrong proof locks the peer for 60 s, each further one locks
// it again for twice as long (120 s, 240 s, ...), never more than 1800 s; every lock counts
// from the failure that caused it. The count survives an expired lock and is only reset by
// recordSuccess. Globally: 20 wrong proofs from any peers within 600 s lock every peer for
// 600 s and start a new window, except the peers that signed in with the right password
// before (the most recent kMaxTrustedPeers): device IDs cost nothing, so failures under fresh
// IDs must not shut the desk's owner out. Such a peer is still held to its own lock.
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
#include <vector>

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
    static constexpr std::size_t kMaxTrustedPeers = 32;
    // Failing peers remembered; beyond it the one that failed longest ago is forgotten (fresh
    // IDs cost nothing, memory does).
    static constexpr std::size_t kMaxPeers = 1024;

    // `now` is the clock for every rule; an empty function means std::chrono::steady_clock
    // (monotonic, so changing the wall clock neither ends nor extends a lock).
    explicit AuthLockout(Clock now = {});

    // One wrong proof from `peerId` (the ID exactly as received: IDs that differ in spacing
    // are different peers).
    void recordFailure(std::string_view peerId);

    // A right proof from `peerId`: forgets its failures and trusts it from now on (the global
    // lock no longer applies to it). The global window and lock stay.
    void recordSuccess(std::string_view peerId);

    // Whether `peerId` signed in with the right password before.
    bool isTrusted(std::string_view peerId) const;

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

    // What the desk's user is shown: failures within the global window, and the remaining
    // global lock (std::nullopt when there is none).
    int recentFailures() const;
    std::optional<Duration> globalLockRemaining() const;

    // Called after every recordFailure and recordSuccess (to store and show the new state).
    void setChangeListener(std::function<void()> listener) { _changed = std::move(listener); }

    // The whole state, in this lockout's clock.
    struct Snapshot {
        struct Peer {
            std::string id;
            std::uint32_t failures = 0;
            std::optional<TimePoint> lockedUntil;
            TimePoint lastFailure;
        };
        std::vector<Peer> peers;
        std::vector<TimePoint> recentFailures;  // oldest first
        std::optional<TimePoint> globalLockedUntil;
        std::vector<std::string> trusted;  // least recent first
    };
    Snapshot snapshot() const;
    // Replaces the state (bounded as recordFailure bounds it); no change listener call.
    void restore(const Snapshot& snapshot);

  private:
    struct PeerState {
        std::uint32_t failures = 0;  // consecutive wrong proofs since the last success
        std::optional<TimePoint> lockedUntil;
        TimePoint lastFailure;
    };

    void _forgetOldestPeerBeyondLimit();
    void _trust(std::string_view peerId);
    void _notify() const {
        if (_changed) _changed();
    }

    Clock _now;
    std::map<std::string, PeerState, std::less<>> _peers;
    std::deque<TimePoint> _recentFailures;  // wrong proofs of any peer, oldest first
    std::optional<TimePoint> _globalLockedUntil;
    std::deque<std::string> _trusted;  // least recent first
    std::function<void()> _changed;
};

}  // namespace pellora

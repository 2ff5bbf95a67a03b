#include "protocol/auth_lockout.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace pellora {

AuthLockout::AuthLockout(Clock now)
    : _now(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {}

void AuthLockout::recordFailure(std::string_view peerId) {
    const TimePoint t = _now();

    auto it = _peers.find(peerId);
    if (it == _peers.end()) it = _peers.emplace(std::string(peerId), PeerState{}).first;
    PeerState& peer = it->second;
    if (peer.failures < std::numeric_limits<std::uint32_t>::max()) ++peer.failures;
    if (peer.failures >= kFailuresBeforeLock) {
        const int doublings = static_cast<int>(
            std::min<std::uint32_t>(peer.failures - kFailuresBeforeLock, kMaxLockDoublings));
        const Duration lock = std::min<Duration>(kBaseLock * (1 << doublings), kMaxPeerLock);
        peer.lockedUntil = t + lock;
    }

    _recentFailures.push_back(t);
    while (!_recentFailures.empty() && t - _recentFailures.front() > kGlobalWindow) {
        _recentFailures.pop_front();
    }
    if (_recentFailures.size() >= static_cast<std::size_t>(kGlobalFailureLimit)) {
        _globalLockedUntil = t + kGlobalLock;
        _recentFailures.clear();
    }
}

void AuthLockout::recordSuccess(std::string_view peerId) {
    if (auto it = _peers.find(peerId); it != _peers.end()) _peers.erase(it);
}

int AuthLockout::attemptsBeforeLock(std::string_view peerId) const {
    const auto it = _peers.find(peerId);
    const std::uint32_t failures = it == _peers.end() ? 0 : it->second.failures;
    return failures >= kFailuresBeforeLock ? 0 : kFailuresBeforeLock - static_cast<int>(failures);
}

std::optional<AuthLockout::Duration> AuthLockout::lockedFor(std::string_view peerId) const {
    const TimePoint t = _now();
    std::optional<Duration> remaining;
    const auto consider = [&](const std::optional<TimePoint>& until) {
        if (until && *until > t && (!remaining || *until - t > *remaining)) remaining = *until - t;
    };
    consider(_globalLockedUntil);
    if (auto it = _peers.find(peerId); it != _peers.end()) consider(it->second.lockedUntil);
    return remaining;
}

std::string AuthLockout::reasonFor(Duration remaining) {
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
    const long long minutes =
        std::clamp<long long>(seconds <= 0 ? 0 : (seconds + 59) / 60, 1, 1000);
    return std::string(kTooManyFailedAttempts) + ". Unattended access is locked; try again in " +
           std::to_string(minutes) + (minutes == 1 ? " minute." : " minutes.");
}

}  // namespace pellora

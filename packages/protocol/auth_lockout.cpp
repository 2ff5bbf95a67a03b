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
    peer.lastFailure = t;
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
    _forgetOldestPeerBeyondLimit();
    _notify();
}

void AuthLockout::recordSuccess(std::string_view peerId) {
    if (auto it = _peers.find(peerId); it != _peers.end()) _peers.erase(it);
    _trust(peerId);
    _notify();
}

bool AuthLockout::isTrusted(std::string_view peerId) const {
    return std::find(_trusted.begin(), _trusted.end(), peerId) != _trusted.end();
}

void AuthLockout::_trust(std::string_view peerId) {
    if (auto it = std::find(_trusted.begin(), _trusted.end(), peerId); it != _trusted.end()) {
        _trusted.erase(it);
    }
    _trusted.emplace_back(peerId);
    while (_trusted.size() > kMaxTrustedPeers) _trusted.pop_front();
}

void AuthLockout::_forgetOldestPeerBeyondLimit() {
    while (_peers.size() > kMaxPeers) {
        const auto oldest =
            std::min_element(_peers.begin(), _peers.end(), [](const auto& a, const auto& b) {
                return a.second.lastFailure < b.second.lastFailure;
            });
        _peers.erase(oldest);
    }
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
    if (!isTrusted(peerId)) consider(_globalLockedUntil);
    if (auto it = _peers.find(peerId); it != _peers.end()) consider(it->second.lockedUntil);
    return remaining;
}

int AuthLockout::recentFailures() const {
    const TimePoint t = _now();
    return static_cast<int>(std::count_if(_recentFailures.begin(), _recentFailures.end(),
                                          [&](TimePoint at) { return t - at <= kGlobalWindow; }));
}

std::optional<AuthLockout::Duration> AuthLockout::globalLockRemaining() const {
    const TimePoint t = _now();
    if (!_globalLockedUntil || *_globalLockedUntil <= t) return std::nullopt;
    return *_globalLockedUntil - t;
}

AuthLockout::Snapshot AuthLockout::snapshot() const {
    Snapshot snapshot;
    for (const auto& [id, peer] : _peers) {
        snapshot.peers.push_back({id, peer.failures, peer.lockedUntil, peer.lastFailure});
    }
    snapshot.recentFailures.assign(_recentFailures.begin(), _recentFailures.end());
    snapshot.globalLockedUntil = _globalLockedUntil;
    snapshot.trusted.assign(_trusted.begin(), _trusted.end());
    return snapshot;
}

void AuthLockout::restore(const Snapshot& snapshot) {
    _peers.clear();
    for (const Snapshot::Peer& peer : snapshot.peers) {
        _peers[peer.id] = PeerState{peer.failures, peer.lockedUntil, peer.lastFailure};
    }
    _forgetOldestPeerBeyondLimit();
    _recentFailures.assign(snapshot.recentFailures.begin(), snapshot.recentFailures.end());
    std::sort(_recentFailures.begin(), _recentFailures.end());
    while (_recentFailures.size() > static_cast<std::size_t>(kGlobalFailureLimit)) {
        _recentFailures.pop_front();
    }
    _globalLockedUntil = snapshot.globalLockedUntil;
    _trusted.clear();
    for (const std::string& id : snapshot.trusted) _trust(id);
}

std::string AuthLockout::reasonFor(Duration remaining) {
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
    const long long minutes =
        std::clamp<long long>(seconds <= 0 ? 0 : (seconds + 59) / 60, 1, 1000);
    return std::string(kTooManyFailedAttempts) + ". Unattended access is locked; try again in " +
           std::to_string(minutes) + (minutes == 1 ? " minute." : " minutes.");
}

}  // namespace pellora

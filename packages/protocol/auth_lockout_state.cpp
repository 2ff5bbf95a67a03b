/*
 * Turns a lockout snapshot into JSON text and back. Encoding writes each steady-clock time as
 * wall-clock milliseconds; decoding measures how far that lies from the current wall time and
 * applies the distance to the current steady time. The two readings in a LockoutClocks must belong
 * to the same moment, or every restored time shifts by the gap between them. Decoding rejects the
 * whole text only when it does not parse within the limits or is not an object; lesser damage
 * costs just the field or entry concerned.
 */
#include "protocol/auth_lockout_state.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "protocol/bounded_json.h"

namespace pellora {

namespace {

using std::chrono::milliseconds;
using Json = nlohmann::ordered_json;

// Stored peer IDs are device IDs as received; anything longer is not one.
constexpr std::size_t kMaxStoredIdLength = 64;

// Only the distance from steadyNow is meaningful outside this run of the clock: a lock ending 60 s
// after steadyNow is stored as wallNow plus 60000 ms.
std::int64_t toWallMs(AuthLockout::TimePoint at, LockoutClocks clocks) {
    const auto wall =
        clocks.wallNow +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(at - clocks.steadyNow);
    return std::chrono::duration_cast<milliseconds>(wall.time_since_epoch()).count();
}

Json timeOrNull(const std::optional<AuthLockout::TimePoint>& at, LockoutClocks clocks) {
    return at ? Json(toWallMs(*at, clocks)) : Json(nullptr);
}

// A stored time back in the lockout's clock; `latest` bounds how far ahead it may lie.
std::optional<AuthLockout::TimePoint> fromWallMs(const Json& value, LockoutClocks clocks,
                                                 AuthLockout::Duration latest) {
    if (!value.is_number_integer()) return std::nullopt;
    const std::int64_t nowMs =
        std::chrono::duration_cast<milliseconds>(clocks.wallNow.time_since_epoch()).count();
    // Far past times only need to stay in the past: a year is as good as a century.
    constexpr std::int64_t kYearMs = 365LL * 24 * 3600 * 1000;
    const std::int64_t stored = value.get<std::int64_t>();
    // Clamping before subtracting keeps the difference from overflowing, whatever number was
    // stored. A lock stored 48 hours ahead passes the clamp unchanged and is then cut by `latest`:
    // with 1800 s it ends half an hour after steadyNow.
    const std::int64_t offset =
        std::clamp<std::int64_t>(stored, nowMs - kYearMs, nowMs + kYearMs) - nowMs;
    return clocks.steadyNow + std::min<AuthLockout::Duration>(milliseconds(offset), latest);
}

}  // namespace

std::string encodeAuthLockoutState(const AuthLockout::Snapshot& snapshot, LockoutClocks clocks) {
    Json peers = Json::array();
    for (const AuthLockout::Snapshot::Peer& peer : snapshot.peers) {
        peers.push_back({{"id", peer.id},
                         {"failures", peer.failures},
                         {"lockedUntil", timeOrNull(peer.lockedUntil, clocks)},
                         {"lastFailure", toWallMs(peer.lastFailure, clocks)}});
    }
    Json recent = Json::array();
    for (AuthLockout::TimePoint at : snapshot.recentFailures)
        recent.push_back(toWallMs(at, clocks));
    const Json state = {{"peers", std::move(peers)},
                        {"recentFailures", std::move(recent)},
                        {"globalLockedUntil", timeOrNull(snapshot.globalLockedUntil, clocks)},
                        {"trusted", snapshot.trusted}};
    return state.dump();
}

std::optional<AuthLockout::Snapshot> decodeAuthLockoutState(std::string_view text,
                                                            LockoutClocks clocks) {
    // The state object, the peers array and a peer object nest three deep, so depth 4 leaves one
    // level spare. The member limit counts object keys, not array elements, which is why the peer
    // loop has its own bound.
    const std::optional<Json> parsed =
        parseBoundedJson(text, 4, std::max<std::size_t>(AuthLockout::kMaxPeers, 64));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& state = *parsed;
    const auto array = [&](const char* key) -> const Json* {
        const auto it = state.find(key);
        return it != state.end() && it->is_array() ? &*it : nullptr;
    };
    // As the bound for failure times, zero means no later than steadyNow: a failure cannot lie in
    // the future, even if the wall clock was set back since.
    const AuthLockout::Duration now{0};
    const AuthLockout::Duration longestLock =
        std::max<AuthLockout::Duration>(AuthLockout::kMaxPeerLock, AuthLockout::kGlobalLock);

    AuthLockout::Snapshot snapshot;
    if (const Json* peers = array("peers")) {
        for (const Json& peer : *peers) {
            if (snapshot.peers.size() >= AuthLockout::kMaxPeers) break;
            // operator[] on a const object needs the key to exist, so contains must come first. A
            // negative or fractional count is not unsigned and drops the peer.
            if (!peer.is_object() || !peer.contains("id") || !peer["id"].is_string() ||
                !peer.contains("failures") || !peer["failures"].is_number_unsigned()) {
                continue;
            }
            const std::string id = peer["id"].get<std::string>();
            if (id.empty() || id.size() > kMaxStoredIdLength) continue;
            // Capped, not truncated: 4294967296 would otherwise become 0 and lose the peer's
            // failures.
            const auto failures = std::min<std::uint64_t>(
                peer["failures"].get<std::uint64_t>(), std::numeric_limits<std::uint32_t>::max());
            const auto lastFailure = fromWallMs(peer.value("lastFailure", Json()), clocks, now);
            snapshot.peers.push_back({
                .id = id,
                .failures = static_cast<std::uint32_t>(failures),
                .lockedUntil = fromWallMs(peer.value("lockedUntil", Json()), clocks, longestLock),
                .lastFailure = lastFailure.value_or(clocks.steadyNow),
            });
        }
    }
    if (const Json* recent = array("recentFailures")) {
        for (const Json& at : *recent) {
            if (const auto time = fromWallMs(at, clocks, now))
                snapshot.recentFailures.push_back(*time);
        }
    }
    if (const auto it = state.find("globalLockedUntil"); it != state.end()) {
        snapshot.globalLockedUntil = fromWallMs(*it, clocks, longestLock);
    }
    if (const Json* trusted = array("trusted")) {
        for (const Json& id : *trusted) {
            if (id.is_string() && !id.get<std::string>().empty() &&
                id.get<std::string>().size() <= kMaxStoredIdLength) {
                snapshot.trusted.push_back(id.get<std::string>());
            }
        }
    }
    return snapshot;
}

}  // namespace pellora

#pragma once
// The failed-attempt lockout's state as stored with the settings, so that restarting the
// program neither lifts a lock nor forgets the failures counted so far. Times are stored as
// wall-clock milliseconds since the epoch and taken back into the lockout's monotonic clock,
// so the time the program was not running counts toward every lock.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/auth_lockout.h"

namespace pellora {

struct LockoutClocks {
    AuthLockout::TimePoint steadyNow;
    std::chrono::system_clock::time_point wallNow;
};

// JSON text: {"peers": [{"id", "failures", "lockedUntil", "lastFailure"}], "recentFailures":
// [...], "globalLockedUntil", "trusted": [ids]}; every time in epoch milliseconds, null for
// none.
std::string encodeAuthLockoutState(const AuthLockout::Snapshot& snapshot, LockoutClocks clocks);

// The snapshot stored by encodeAuthLockoutState, or nullopt when `text` is not such a state.
// A lock that reaches further ahead than any lock can last (the wall clock was set back) is
// cut to the longest lock; entries beyond the lockout's limits are dropped.
std::optional<AuthLockout::Snapshot> decodeAuthLockoutState(std::string_view text,
                                                            LockoutClocks clocks);

}  // namespace pellora

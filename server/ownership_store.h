#pragma once
// Who owns a device ID. The first registration of an ID claims it with the desk's secret;
// later registrations must bring the same secret. Implementations keep only salted hashes.

#include <functional>
#include <string>

namespace pellora {

enum class ClaimResult {
    claimed,       // the ID was free and now belongs to this secret
    verified,      // the ID already belonged to this secret
    ownedByOther,  // the ID belongs to another secret
    unavailable,   // the store failed; nothing was decided
};

class OwnershipStore {
  public:
    using ClaimCallback = std::function<void(ClaimResult)>;

    virtual ~OwnershipStore() = default;

    // Claims or checks `deviceId` (valid, normalized) for `secret` (64 hex digits). Returns at
    // once; `done` runs exactly once on the store's own thread, so it must only hand the result
    // on (post to a strand). Never blocks the caller on disk or network.
    virtual void claim(std::string deviceId, std::string secret, ClaimCallback done) = 0;
};

}  // namespace pellora

#pragma once
// Who owns a device ID. The first registration of an ID claims it with the desk's secret;
// later registrations must bring the same secret. Implementations keep only salted hashes.
// An ID whose desk has not been seen for the store's expiry (a registration, or a refresh
// while it stays connected) is forgotten and free to claim again.

#include <functional>
#include <string>
#include <vector>

namespace pellora {

enum class ClaimResult {
    claimed,       // the ID was free and now belongs to this secret
    verified,      // the ID already belonged to this secret
    ownedByOther,  // the ID belongs to another secret
    newIdRefused,  // the ID was free, but the caller may not claim new IDs now
    unavailable,   // the store failed; nothing was decided
};

class OwnershipStore {
  public:
    using ClaimCallback = std::function<void(ClaimResult)>;

    virtual ~OwnershipStore() = default;

    // Claims or checks `deviceId` (valid, normalized) for `secret` (64 hex digits); a free ID
    // is only claimed when `mayClaimNew`. A claimed or verified ID counts as seen now. Returns
    // at once; `done` runs exactly once on the store's own thread, so it must only hand the
    // result on (post to a strand). Never blocks the caller on disk or network.
    virtual void claim(std::string deviceId, std::string secret, bool mayClaimNew,
                       ClaimCallback done) = 0;

    // Marks the IDs of desks still connected as seen now, and forgets IDs unseen for longer
    // than the expiry. Returns at once; the work runs on the store's own thread.
    virtual void refresh(std::vector<std::string> connectedIds) = 0;
};

}  // namespace pellora

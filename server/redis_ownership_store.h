#pragma once
// Ownership kept in Redis, shared by every server node of a cluster. A record is the key
// "pellora:owner:<id>" holding "salt:hash"; it is written once with SET NX, so two nodes
// racing for a new ID agree on one winner. Expiry is Redis' own: each record lives for the
// expiry after its desk was last seen (registered, or refreshed while connected).

#include <chrono>

#include "ownership_store.h"
#include "redis_client.h"

namespace pellora {

class RedisOwnershipStore final : public OwnershipStore {
  public:
    // `redis` must outlive this store. `expiry` zero: records never expire.
    RedisOwnershipStore(RedisClient& redis, std::chrono::milliseconds expiry);

    void claim(std::string deviceId, std::string secret, bool mayClaimNew,
               ClaimCallback done) override;
    void refresh(std::vector<std::string> connectedIds) override;

  private:
    RedisClient& _redis;
    const std::chrono::milliseconds _expiry;
};

}  // namespace pellora

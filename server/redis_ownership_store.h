#pragma once
// Ownership kept in Redis, shared by every server node of a cluster. A record is the key
// "pellora:owner:<id>" holding "salt:hash"; it is written once with SET NX, so two nodes
// racing for a new ID agree on one winner.

#include "ownership_store.h"
#include "redis_client.h"

namespace pellora {

class RedisOwnershipStore final : public OwnershipStore {
  public:
    // `redis` must outlive this store.
    explicit RedisOwnershipStore(RedisClient& redis);

    void claim(std::string deviceId, std::string secret, ClaimCallback done) override;

  private:
    RedisClient& _redis;
};

}  // namespace pellora

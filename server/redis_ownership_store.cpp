#include "redis_ownership_store.h"

#include <hiredis/hiredis.h>

#include "secret_hash.h"
#include "server_log.h"

namespace pellora {

RedisOwnershipStore::RedisOwnershipStore(RedisClient& redis) : _redis(redis) {}

void RedisOwnershipStore::claim(std::string deviceId, std::string secret, ClaimCallback done) {
    SecretHash fresh = hashSecret(secret);
    // SET NX GET: one round trip that either stores our record (reply nil) or returns the
    // record that is already there.
    _redis.execute(
        {{"SET", "pellora:owner:" + deviceId, encodeSecretHash(fresh), "NX", "GET"}},
        [secret = std::move(secret), done = std::move(done)](std::vector<RedisReplyPtr> replies) {
            const redisReply* reply = replies.empty() ? nullptr : replies[0].get();
            if (reply == nullptr) {
                done(ClaimResult::unavailable);
            } else if (reply->type == REDIS_REPLY_NIL) {
                done(ClaimResult::claimed);
            } else if (reply->type == REDIS_REPLY_STRING) {
                auto stored = decodeSecretHash(std::string_view(reply->str, reply->len));
                if (!stored) {
                    serverLog(LogLevel::error, "unreadable ownership record in redis");
                    done(ClaimResult::unavailable);
                } else {
                    done(verifySecret(*stored, secret) ? ClaimResult::verified
                                                       : ClaimResult::ownedByOther);
                }
            } else {
                done(ClaimResult::unavailable);
            }
        });
}

}  // namespace pellora

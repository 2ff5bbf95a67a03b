/*
 * Stores and checks device ownership through Redis commands, leaving expiry to Redis itself. A
 * claim sends one command and finishes in the reply callback, which turns the reply into a
 * ClaimResult and restarts the record's lifetime after a verified match. A refresh sends one
 * PEXPIRE for each connected ID and ignores the outcome. Both build keys through ownerKey, so they
 * address the same record.
 */
#include "redis_ownership_store.h"

#include <hiredis/hiredis.h>

#include "secret_hash.h"
#include "server_log.h"

namespace pellora {
namespace {

std::string ownerKey(const std::string& deviceId) {
    return "pellora:owner:" + deviceId;
}

}  // namespace

RedisOwnershipStore::RedisOwnershipStore(RedisClient& redis, std::chrono::milliseconds expiry)
    : _redis(redis), _expiry(expiry) {}

void RedisOwnershipStore::claim(std::string deviceId, std::string secret, bool mayClaimNew,
                                ClaimCallback done) {
    // The key and the lifetime text are built here and copied into the callback, which needs them
    // later for PEXPIRE.
    const std::string key = ownerKey(deviceId);
    const std::string lifetime = std::to_string(_expiry.count());
    RedisClient::Command command;
    if (mayClaimNew) {
        // SET NX GET: one round trip that either stores our record (reply nil) or returns the
        // record that is already there.
        command = {"SET", key, encodeSecretHash(hashSecret(secret)), "NX", "GET"};
        // PX acts only if NX lets the SET through, so a claim with a wrong secret cannot prolong
        // an existing record.
        if (_expiry.count() > 0) command.insert(command.end(), {"PX", lifetime});
    } else {
        // A plain GET never writes, so a nil reply here means the ID is unknown and stays
        // unclaimed.
        command = {"GET", key};
    }
    _redis.execute(
        {std::move(command)},
        // Runs on the client's thread, possibly after this store is gone: holds only the client.
        [redis = &_redis, refreshes = _expiry.count() > 0, key, lifetime, mayClaimNew,
         secret = std::move(secret), done = std::move(done)](std::vector<RedisReplyPtr> replies) {
            const redisReply* reply = replies.empty() ? nullptr : replies[0].get();
            // No reply counts as a storage failure, never as a free ID.
            if (reply == nullptr) {
                done(ClaimResult::unavailable);
            } else if (reply->type == REDIS_REPLY_NIL) {
                // The same nil reply means "stored just now" after SET NX GET but "no such record"
                // after GET, so mayClaimNew decides.
                done(mayClaimNew ? ClaimResult::claimed : ClaimResult::newIdRefused);
            } else if (reply->type == REDIS_REPLY_STRING) {
                auto stored = decodeSecretHash(std::string_view(reply->str, reply->len));
                if (!stored) {
                    serverLog(LogLevel::error, "unreadable ownership record in redis");
                    done(ClaimResult::unavailable);
                } else if (!verifySecret(*stored, secret)) {
                    done(ClaimResult::ownedByOther);
                } else {
                    // Seen now: the record's lifetime starts again.
                    if (refreshes) redis->execute({{"PEXPIRE", key, lifetime}}, {});
                    // The result does not wait for the PEXPIRE reply.
                    done(ClaimResult::verified);
                }
            } else {
                // Any other reply type, such as a Redis error, leaves the ownership undecided.
                done(ClaimResult::unavailable);
            }
        });
}

void RedisOwnershipStore::refresh(std::vector<std::string> connectedIds) {
    // With expiry zero the records carry no lifetime, and PEXPIRE with 0 would delete them.
    if (_expiry.count() == 0 || connectedIds.empty()) return;
    const std::string lifetime = std::to_string(_expiry.count());
    std::vector<RedisClient::Command> commands;
    commands.reserve(connectedIds.size());
    // PEXPIRE on a key that is gone does nothing, so a refresh cannot recreate a lost record.
    for (const auto& id : connectedIds) commands.push_back({"PEXPIRE", ownerKey(id), lifetime});
    _redis.execute(std::move(commands), {});
}

}  // namespace pellora

#include "cluster_directory.h"

#include <hiredis/hiredis.h>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>
#include <set>

#include "connection.h"
#include "protocol/random_hex.h"
#include "registry.h"
#include "server_log.h"

namespace pellora {
namespace {

const std::string kDeskPrefix = "pellora:desk:";
const std::string kNodePrefix = "pellora:node:";

struct DeskLocation {
    std::string node;
    std::string token;
    bool unattended = false;
};

std::optional<DeskLocation> parseLocation(const redisReply* reply) {
    if (reply == nullptr || reply->type != REDIS_REPLY_STRING) return std::nullopt;
    std::string_view text(reply->str, reply->len);
    auto first = text.find('|');
    auto second = first == std::string_view::npos ? first : text.find('|', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return DeskLocation{std::string(text.substr(0, first)),
                        std::string(text.substr(first + 1, second - first - 1)),
                        text.substr(second + 1) == "1"};
}

// Deletes the desk key only while it still names this connection, so a successor's record
// (registered on any node) survives its predecessor's departure.
const char* kWithdrawScript =
    "local v = redis.call('GET', KEYS[1]) "
    "if v and string.sub(v, 1, string.len(ARGV[1])) == ARGV[1] then "
    "return redis.call('DEL', KEYS[1]) end return 0";

}  // namespace

ClusterDirectory::ClusterDirectory(RedisClient& redis, RedisEndpoint endpoint, Registry& registry,
                                   boost::asio::io_context& io, std::chrono::milliseconds heartbeat)
    : _redis(redis),
      _endpoint(std::move(endpoint)),
      _registry(registry),
      _nodeId(generateRandomHex(8)),
      _heartbeatInterval(heartbeat),
      _heartbeatTimer(io) {}

ClusterDirectory::~ClusterDirectory() = default;

bool ClusterDirectory::start(std::string& error) {
    if (!_redis.waitUntilReachable(std::chrono::milliseconds(5000), error)) return false;
    _subscriber = std::make_unique<RedisSubscriber>(_endpoint, kNodePrefix + _nodeId,
                                                    [this](std::string text) { onCommand(text); });
    if (!_subscriber->waitUntilSubscribed(std::chrono::milliseconds(5000))) {
        error = "subscription not confirmed";
        return false;
    }
    heartbeat();
    return true;
}

void ClusterDirectory::stop() {
    _heartbeatTimer.cancel();
    _redis.execute({{"DEL", kNodePrefix + _nodeId}}, nullptr);
    _subscriber.reset();
}

void ClusterDirectory::heartbeat() {
    auto ttl = std::to_string(_heartbeatInterval.count() * 3);
    _redis.execute({{"SET", kNodePrefix + _nodeId, "1", "PX", ttl}}, nullptr);
    _heartbeatTimer.expires_after(_heartbeatInterval);
    _heartbeatTimer.async_wait([this](boost::system::error_code ec) {
        if (!ec) heartbeat();
    });
}

void ClusterDirectory::announce(const std::string& deviceId, std::uint64_t token, bool unattended,
                                std::function<void()> done) {
    std::string record = _nodeId + "|" + std::to_string(token) + "|" + (unattended ? "1" : "0");
    _redis.execute(
        {{"SET", kDeskPrefix + deviceId, record, "GET"}},
        [this, deviceId, done = std::move(done)](std::vector<RedisReplyPtr> replies) {
            auto old = parseLocation(replies.empty() ? nullptr : replies[0].get());
            // A predecessor on this node was already told by the local registry.
            if (old && old->node != _nodeId) {
                nlohmann::json command{{"op", "replace"}, {"to", deviceId}, {"conn", old->token}};
                _redis.execute({{"PUBLISH", kNodePrefix + old->node, command.dump()}}, nullptr);
            }
            if (done) done();
        });
}

void ClusterDirectory::withdraw(const std::string& deviceId, std::uint64_t token) {
    _redis.execute({{"EVAL", kWithdrawScript, "1", kDeskPrefix + deviceId,
                     _nodeId + "|" + std::to_string(token) + "|"}},
                   nullptr);
}

void ClusterDirectory::route(const std::string& targetId, RelayDelivery delivery,
                             std::function<void()> onOffline) {
    _redis.execute({{"GET", kDeskPrefix + targetId}},
                   [this, targetId, delivery = std::move(delivery),
                    onOffline = std::move(onOffline)](std::vector<RedisReplyPtr> replies) mutable {
                       auto location = parseLocation(replies.empty() ? nullptr : replies[0].get());
                       // Listed on this node but not in the local registry: the desk just left.
                       if (!location || location->node == _nodeId) {
                           if (onOffline) onOffline();
                           return;
                       }
                       nlohmann::json command{{"op", "relay"},
                                              {"to", targetId},
                                              {"from", delivery.fromId},
                                              {"sid", delivery.sessionId},
                                              {"end", delivery.endsSession},
                                              {"msg", *delivery.text}};
                       _redis.execute(
                           {{"PUBLISH", kNodePrefix + location->node, command.dump()}},
                           [onOffline = std::move(onOffline)](std::vector<RedisReplyPtr> r) {
                               // Nobody subscribed: that node is gone.
                               bool delivered = !r.empty() && r[0] &&
                                                r[0]->type == REDIS_REPLY_INTEGER &&
                                                r[0]->integer > 0;
                               if (!delivered && onOffline) onOffline();
                           });
                   });
}

void ClusterDirectory::presence(std::vector<std::string> deviceIds,
                                std::function<void(std::vector<std::optional<bool>>)> done) {
    RedisClient::Command mget{"MGET"};
    for (const auto& id : deviceIds) mget.push_back(kDeskPrefix + id);
    _redis.execute({mget}, [this, count = deviceIds.size(),
                            done = std::move(done)](std::vector<RedisReplyPtr> replies) mutable {
        std::vector<std::optional<DeskLocation>> locations(count);
        const redisReply* array = replies.empty() ? nullptr : replies[0].get();
        if (array != nullptr && array->type == REDIS_REPLY_ARRAY && array->elements == count) {
            for (std::size_t i = 0; i < count; ++i) locations[i] = parseLocation(array->element[i]);
        }
        std::set<std::string> nodes;
        for (const auto& l : locations) {
            if (l && l->node != _nodeId) nodes.insert(l->node);
        }
        auto finish = [locations = std::move(locations), done = std::move(done),
                       self = _nodeId](const std::set<std::string>& alive) mutable {
            std::vector<std::optional<bool>> result(locations.size());
            for (std::size_t i = 0; i < locations.size(); ++i) {
                // A desk listed on this node but absent from its registry is not online.
                if (locations[i] && locations[i]->node != self && alive.count(locations[i]->node)) {
                    result[i] = locations[i]->unattended;
                }
            }
            done(std::move(result));
        };
        if (nodes.empty()) {
            finish({});
            return;
        }
        // Records of a node that stopped without cleaning up do not count as online.
        RedisClient::Command check{"MGET"};
        std::vector<std::string> order(nodes.begin(), nodes.end());
        for (const auto& n : order) check.push_back(kNodePrefix + n);
        _redis.execute({check}, [order = std::move(order),
                                 finish = std::move(finish)](std::vector<RedisReplyPtr> r) mutable {
            std::set<std::string> alive;
            const redisReply* a = r.empty() ? nullptr : r[0].get();
            if (a != nullptr && a->type == REDIS_REPLY_ARRAY && a->elements == order.size()) {
                for (std::size_t i = 0; i < order.size(); ++i) {
                    if (a->element[i]->type == REDIS_REPLY_STRING) alive.insert(order[i]);
                }
            }
            finish(alive);
        });
    });
}

void ClusterDirectory::onCommand(const std::string& text) {
    auto command = nlohmann::json::parse(text, nullptr, false);
    if (!command.is_object()) return;
    auto field = [&](const char* key) -> std::string {
        auto it = command.find(key);
        return it != command.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string op = field("op");
    auto target = _registry.find(field("to"));
    if (!target) return;  // the desk left this node meanwhile
    if (op == "relay") {
        RelayDelivery delivery;
        delivery.fromId = field("from");
        delivery.sessionId = field("sid");
        auto end = command.find("end");
        delivery.endsSession = end != command.end() && end->is_boolean() && end->get<bool>();
        delivery.text = std::make_shared<const std::string>(field("msg"));
        target->deliverRelay(std::move(delivery));
    } else if (op == "replace" && std::to_string(target->token()) == field("conn")) {
        target->replaceBy({});
    }
}

}  // namespace pellora

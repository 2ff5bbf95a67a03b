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
    : redis_(redis),
      endpoint_(std::move(endpoint)),
      registry_(registry),
      nodeId_(generateRandomHex(8)),
      heartbeatInterval_(heartbeat),
      heartbeatTimer_(io) {}

ClusterDirectory::~ClusterDirectory() = default;

bool ClusterDirectory::start(std::string& error) {
    if (!redis_.waitUntilReachable(std::chrono::milliseconds(5000), error)) return false;
    subscriber_ = std::make_unique<RedisSubscriber>(endpoint_, kNodePrefix + nodeId_,
                                                    [this](std::string text) { onCommand(text); });
    if (!subscriber_->waitUntilSubscribed(std::chrono::milliseconds(5000))) {
        error = "subscription not confirmed";
        return false;
    }
    heartbeat();
    return true;
}

void ClusterDirectory::stop() {
    heartbeatTimer_.cancel();
    redis_.execute({{"DEL", kNodePrefix + nodeId_}}, nullptr);
    subscriber_.reset();
}

void ClusterDirectory::heartbeat() {
    auto ttl = std::to_string(heartbeatInterval_.count() * 3);
    redis_.execute({{"SET", kNodePrefix + nodeId_, "1", "PX", ttl}}, nullptr);
    heartbeatTimer_.expires_after(heartbeatInterval_);
    heartbeatTimer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) heartbeat();
    });
}

void ClusterDirectory::announce(const std::string& deviceId, std::uint64_t token, bool unattended,
                                std::function<void()> done) {
    std::string record = nodeId_ + "|" + std::to_string(token) + "|" + (unattended ? "1" : "0");
    redis_.execute(
        {{"SET", kDeskPrefix + deviceId, record, "GET"}},
        [this, deviceId, done = std::move(done)](std::vector<RedisReplyPtr> replies) {
            auto old = parseLocation(replies.empty() ? nullptr : replies[0].get());
            // A predecessor on this node was already told by the local registry.
            if (old && old->node != nodeId_) {
                nlohmann::json command{{"op", "replace"}, {"to", deviceId}, {"conn", old->token}};
                redis_.execute({{"PUBLISH", kNodePrefix + old->node, command.dump()}}, nullptr);
            }
            if (done) done();
        });
}

void ClusterDirectory::withdraw(const std::string& deviceId, std::uint64_t token) {
    redis_.execute({{"EVAL", kWithdrawScript, "1", kDeskPrefix + deviceId,
                     nodeId_ + "|" + std::to_string(token) + "|"}},
                   nullptr);
}

void ClusterDirectory::route(const std::string& targetId, RelayDelivery delivery,
                             std::function<void()> onOffline) {
    redis_.execute({{"GET", kDeskPrefix + targetId}},
                   [this, targetId, delivery = std::move(delivery),
                    onOffline = std::move(onOffline)](std::vector<RedisReplyPtr> replies) mutable {
                       auto location = parseLocation(replies.empty() ? nullptr : replies[0].get());
                       // Listed on this node but not in the local registry: the desk just left.
                       if (!location || location->node == nodeId_) {
                           if (onOffline) onOffline();
                           return;
                       }
                       nlohmann::json command{{"op", "relay"},
                                              {"to", targetId},
                                              {"from", delivery.fromId},
                                              {"sid", delivery.sessionId},
                                              {"end", delivery.endsSession},
                                              {"msg", *delivery.text}};
                       redis_.execute(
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
    redis_.execute({mget}, [this, count = deviceIds.size(),
                            done = std::move(done)](std::vector<RedisReplyPtr> replies) mutable {
        std::vector<std::optional<DeskLocation>> locations(count);
        const redisReply* array = replies.empty() ? nullptr : replies[0].get();
        if (array != nullptr && array->type == REDIS_REPLY_ARRAY && array->elements == count) {
            for (std::size_t i = 0; i < count; ++i) locations[i] = parseLocation(array->element[i]);
        }
        std::set<std::string> nodes;
        for (const auto& l : locations) {
            if (l && l->node != nodeId_) nodes.insert(l->node);
        }
        auto finish = [locations = std::move(locations), done = std::move(done),
                       self = nodeId_](const std::set<std::string>& alive) mutable {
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
        redis_.execute({check}, [order = std::move(order),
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
    auto target = registry_.find(field("to"));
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

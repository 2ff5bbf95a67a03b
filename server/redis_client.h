#pragma once
// Redis access for the cluster mode, built on hiredis' blocking API kept on dedicated
// threads so no connection strand ever waits on Redis.
//
// RedisClient: one command thread; everything queued while it was busy goes out as one
// pipeline. RedisSubscriber: one thread holding a SUBSCRIBE to a single channel.
// Both reconnect on their own after a failure.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct redisContext;
struct redisReply;

namespace pellora {

struct RedisEndpoint {
    std::string host = "127.0.0.1";
    int port = 6379;
    std::string password;  // empty: no AUTH
    int database = 0;
};

// Parses "redis://[[user]:password@]host[:port][/db]"; nullopt when malformed.
std::optional<RedisEndpoint> parseRedisUrl(std::string_view url);

struct RedisReplyDeleter {
    void operator()(redisReply* reply) const;
};
using RedisReplyPtr = std::unique_ptr<redisReply, RedisReplyDeleter>;

struct RedisContextDeleter {
    void operator()(redisContext* context) const;
};
using RedisContextPtr = std::unique_ptr<redisContext, RedisContextDeleter>;

// Connects, authenticates and selects the database; null (with `error` set) on failure.
RedisContextPtr connectRedis(const RedisEndpoint& endpoint, std::chrono::milliseconds timeout,
                             std::string& error);

class RedisClient {
  public:
    using Command = std::vector<std::string>;
    // One reply per command, in order; a null reply means that command failed (connection
    // lost, or Redis answered with an error).
    using Callback = std::function<void(std::vector<RedisReplyPtr>)>;

    explicit RedisClient(RedisEndpoint endpoint);
    ~RedisClient();  // runs what is queued, then stops
    RedisClient(const RedisClient&) = delete;
    RedisClient& operator=(const RedisClient&) = delete;

    // Thread-safe. `done` runs on the command thread and must only hand results on; it may
    // queue further commands.
    void execute(std::vector<Command> commands, Callback done);

    // Blocks until Redis answered a PING or `timeout` passed. For start-up checks.
    bool waitUntilReachable(std::chrono::milliseconds timeout, std::string& error);

  private:
    struct Job {
        std::vector<Command> commands;
        Callback done;
    };
    void run();
    void runBatch(std::deque<Job>& batch);

    RedisEndpoint _endpoint;
    RedisContextPtr _context;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _jobs;
    bool _stopping = false;
    std::thread _thread;
};

class RedisSubscriber {
  public:
    using Handler = std::function<void(std::string message)>;

    // Subscribes to `channel`; `handler` runs on the subscriber thread for each message.
    RedisSubscriber(RedisEndpoint endpoint, std::string channel, Handler handler);
    ~RedisSubscriber();
    RedisSubscriber(const RedisSubscriber&) = delete;
    RedisSubscriber& operator=(const RedisSubscriber&) = delete;

    // Blocks until the subscription is confirmed or `timeout` passed.
    bool waitUntilSubscribed(std::chrono::milliseconds timeout);

  private:
    void run();

    RedisEndpoint _endpoint;
    std::string _channel;
    Handler _handler;
    std::mutex _mutex;
    std::condition_variable _subscribedChanged;
    bool _subscribed = false;
    int _fd = -1;  // of the live connection, so the destructor can unblock the read
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

}  // namespace pellora

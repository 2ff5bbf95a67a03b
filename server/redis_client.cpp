/*
 * Runs blocking hiredis calls on threads owned by two classes, which share the URL parser and the
 * connection set-up. The client's callers queue jobs under a mutex; its thread takes the whole
 * queue, sends it as one pipeline and hands each job its replies. The subscriber's thread loops
 * through connecting, subscribing and reading messages until told to stop. Both destructors join
 * their thread, so neither may run on that thread, for instance from a callback.
 */
#include "redis_client.h"

#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <charconv>

#include "server_log.h"

namespace pellora {

void RedisReplyDeleter::operator()(redisReply* reply) const {
    freeReplyObject(reply);
}
void RedisContextDeleter::operator()(redisContext* context) const {
    redisFree(context);
}

std::optional<RedisEndpoint> parseRedisUrl(std::string_view url) {
    constexpr std::string_view scheme = "redis://";
    if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
    url.remove_prefix(scheme.size());
    RedisEndpoint endpoint;
    if (auto slash = url.find('/'); slash != std::string_view::npos) {
        std::string_view db = url.substr(slash + 1);
        url = url.substr(0, slash);
        if (!db.empty()) {
            auto [ptr, ec] = std::from_chars(db.data(), db.data() + db.size(), endpoint.database);
            // The number must use up the whole text: "/2x" is refused, though from_chars would
            // read the 2.
            if (ec != std::errc() || ptr != db.data() + db.size() || endpoint.database < 0) {
                return std::nullopt;
            }
        }
    }
    // The last '@' ends the credentials and the first ':' inside them ends the user name, so a
    // password may contain both characters. Without a colon the whole part is the password; the
    // user name is dropped.
    if (auto at = url.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = url.substr(0, at);
        url = url.substr(at + 1);
        auto colon = userinfo.find(':');
        endpoint.password =
            std::string(colon == std::string_view::npos ? userinfo : userinfo.substr(colon + 1));
    }
    if (auto colon = url.rfind(':'); colon != std::string_view::npos) {
        std::string_view port = url.substr(colon + 1);
        auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), endpoint.port);
        if (ec != std::errc() || ptr != port.data() + port.size() || endpoint.port <= 0 ||
            endpoint.port > 65535) {
            return std::nullopt;
        }
        url = url.substr(0, colon);
    }
    if (!url.empty()) endpoint.host = std::string(url);
    return endpoint;
}

namespace {

// Sends one command and waits for its answer. Lengths go along with the pointers, so an argument
// such as a password may hold spaces or zero bytes.
bool runSetupCommand(redisContext* context, const std::vector<std::string>& args,
                     std::string& error) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const auto& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    RedisReplyPtr reply(static_cast<redisReply*>(
        redisCommandArgv(context, static_cast<int>(argv.size()), argv.data(), lengths.data())));
    // No reply means the connection itself failed; an error reply, checked next, means Redis
    // answered and refused.
    if (!reply) {
        error = context->errstr;
        return false;
    }
    if (reply->type == REDIS_REPLY_ERROR) {
        error = args[0] + " refused";  // the reply could echo credentials: say only which step
        return false;
    }
    return true;
}

// Splits milliseconds into whole seconds and microseconds: 2500 ms become 2 s and 500000 us.
timeval toTimeval(std::chrono::milliseconds ms) {
    return timeval{static_cast<time_t>(ms.count() / 1000),
                   static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

}  // namespace

RedisContextPtr connectRedis(const RedisEndpoint& endpoint, std::chrono::milliseconds timeout,
                             std::string& error) {
    RedisContextPtr context(
        redisConnectWithTimeout(endpoint.host.c_str(), endpoint.port, toTimeval(timeout)));
    if (!context) {
        error = "out of memory";
        return nullptr;
    }
    if (context->err) {
        error = context->errstr;
        return nullptr;
    }
    // The connect timeout covers only connecting; this one bounds each later read and write,
    // including the set-up commands below.
    redisSetTimeout(context.get(), toTimeval(timeout));
    if (!endpoint.password.empty() &&
        !runSetupCommand(context.get(), {"AUTH", endpoint.password}, error)) {
        return nullptr;
    }
    if (endpoint.database != 0 &&
        !runSetupCommand(context.get(), {"SELECT", std::to_string(endpoint.database)}, error)) {
        return nullptr;
    }
    return context;
}

// ---- RedisClient ----

RedisClient::RedisClient(RedisEndpoint endpoint)
    : _endpoint(std::move(endpoint)), _thread([this] { run(); }) {}

RedisClient::~RedisClient() {
    {
        // Setting the flag under the mutex keeps the thread from missing the wake-up between
        // testing its condition and going to sleep.
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_one();
    _thread.join();
}

void RedisClient::execute(std::vector<Command> commands, Callback done) {
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(Job{std::move(commands), std::move(done)});
    }
    _wake.notify_one();
}

// Uses connections of its own, so it never touches `_context`, which belongs to the command
// thread. The deadline is checked after an attempt: at least one is made, and the call can outlast
// `timeout` by that attempt.
bool RedisClient::waitUntilReachable(std::chrono::milliseconds timeout, std::string& error) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string attemptError;
        auto context = connectRedis(_endpoint, std::chrono::milliseconds(1000), attemptError);
        if (context && runSetupCommand(context.get(), {"PING"}, attemptError)) return true;
        error = attemptError;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void RedisClient::run() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
        // Tested on the queue, not on `_stopping`, so jobs still waiting at shutdown, and those
        // their callbacks add, run first.
        if (_jobs.empty()) return;  // stopping with nothing left
        std::deque<Job> batch;
        batch.swap(_jobs);
        // Unlocked while the batch runs, so callers can queue meanwhile and a callback can call
        // execute without deadlock.
        lock.unlock();
        runBatch(batch);
        lock.lock();
    }
}

// Appends every command of every job, then reads the replies back in the same order, which is all
// that matches a reply to its command. Two jobs of 2 and 1 commands read replies [0][0], [0][1],
// [1][0].
void RedisClient::runBatch(std::deque<Job>& batch) {
    std::vector<std::vector<RedisReplyPtr>> replies(batch.size());
    // All slots start null, so whatever is not filled below already reads as failed.
    for (std::size_t j = 0; j < batch.size(); ++j) replies[j].resize(batch[j].commands.size());

    if (!_context) {
        std::string error;
        _context = connectRedis(_endpoint, std::chrono::milliseconds(2000), error);
        if (!_context) serverLog(LogLevel::error, "redis connection failed: " + error);
    }
    if (_context) {
        std::vector<const char*> argv;
        std::vector<size_t> lengths;
        for (const Job& job : batch) {
            for (const Command& command : job.commands) {
                argv.clear();
                lengths.clear();
                for (const auto& a : command) {
                    argv.push_back(a.data());
                    lengths.push_back(a.size());
                }
                redisAppendCommandArgv(_context.get(), static_cast<int>(argv.size()), argv.data(),
                                       lengths.data());
            }
        }
        bool broken = false;
        for (std::size_t j = 0; j < batch.size() && !broken; ++j) {
            for (std::size_t c = 0; c < batch[j].commands.size(); ++c) {
                void* raw = nullptr;
                // The first call also flushes the appended commands to the socket.
                if (redisGetReply(_context.get(), &raw) != REDIS_OK || raw == nullptr) {
                    serverLog(LogLevel::error,
                              std::string("redis command failed: ") + _context->errstr);
                    broken = true;
                    break;
                }
                RedisReplyPtr reply(static_cast<redisReply*>(raw));
                if (reply->type == REDIS_REPLY_ERROR) {
                    serverLog(LogLevel::error,
                              "redis refused a " + batch[j].commands[c][0] +
                                  " command: " + std::string(reply->str, reply->len));
                    // A refusal still used up its reply, so the pipeline stays in step and only
                    // this slot remains null.
                    continue;
                }
                replies[j][c] = std::move(reply);
            }
        }
        if (broken) _context.reset();  // the pipeline is out of step: start over next batch
    }
    // Runs even without a connection, so each job's callback is called once, with nulls for what
    // failed.
    for (std::size_t j = 0; j < batch.size(); ++j) {
        if (batch[j].done) batch[j].done(std::move(replies[j]));
    }
}

// ---- RedisSubscriber ----

RedisSubscriber::RedisSubscriber(RedisEndpoint endpoint, std::string channel, Handler handler)
    : _endpoint(std::move(endpoint)),
      _channel(std::move(channel)),
      _handler(std::move(handler)),
      _thread([this] { run(); }) {}

RedisSubscriber::~RedisSubscriber() {
    _stopping = true;
    {
        std::lock_guard lock(_mutex);
        // Shutting down the socket makes the thread's blocked read return. The descriptor is not
        // closed here, as the thread's context owns it.
        if (_fd >= 0) ::shutdown(_fd, SHUT_RDWR);
    }
    _thread.join();
}

bool RedisSubscriber::waitUntilSubscribed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    // Reports the current state: after a lost connection it waits for the next confirmation.
    return _subscribedChanged.wait_for(lock, timeout, [this] { return _subscribed; });
}

void RedisSubscriber::run() {
    while (!_stopping) {
        std::string error;
        RedisContextPtr context = connectRedis(_endpoint, std::chrono::milliseconds(2000), error);
        if (context) {
            // The subscription waits for messages indefinitely.
            redisSetTimeout(context.get(), timeval{0, 0});
            std::lock_guard lock(_mutex);
            _fd = context->fd;
            // Covers a destructor that ran before `_fd` was set and so had nothing to shut down.
            // It sets `_stopping` before taking the mutex, so one side always sees the other.
            if (_stopping) ::shutdown(_fd, SHUT_RDWR);
        }
        if (context && redisAppendCommand(context.get(), "SUBSCRIBE %b", _channel.data(),
                                          _channel.size()) == REDIS_OK) {
            for (;;) {
                void* raw = nullptr;
                if (redisGetReply(context.get(), &raw) != REDIS_OK || raw == nullptr) break;
                RedisReplyPtr reply(static_cast<redisReply*>(raw));
                // Confirmations and messages both arrive as three elements: kind, channel, and a
                // count or the payload.
                if (reply->type != REDIS_REPLY_ARRAY || reply->elements != 3) continue;
                std::string_view kind(reply->element[0]->str, reply->element[0]->len);
                if (kind == "subscribe") {
                    std::lock_guard lock(_mutex);
                    _subscribed = true;
                    _subscribedChanged.notify_all();
                } else if (kind == "message" && reply->element[2]->type == REDIS_REPLY_STRING) {
                    _handler(std::string(reply->element[2]->str, reply->element[2]->len));
                }
            }
            if (!_stopping) serverLog(LogLevel::error, "redis subscription lost; reconnecting");
        } else if (!_stopping) {
            serverLog(LogLevel::error, "redis subscription failed: " + error);
        }
        {
            std::lock_guard lock(_mutex);
            // Cleared before the context closes the descriptor; otherwise the destructor could
            // shut down an unrelated socket that had been given the same number.
            _fd = -1;
            _subscribed = false;
        }
        context.reset();
        // Pauses about 200 ms before reconnecting, in slices of 20 ms so that shutdown is noticed
        // quickly.
        for (int i = 0; i < 10 && !_stopping; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

}  // namespace pellora

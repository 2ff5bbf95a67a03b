#pragma once
// Test support for the file transfer service: an in-process control channel between two
// services that behaves like a reliable, ordered data channel (messages arrive in order on
// later turns of the event loop; the sender's buffered amount grows with every send and drains
// as messages are delivered, a limited number of bytes per turn), plus helpers to finish
// coroutines from a test.

#include <QCoreApplication>
#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "protocol/input_protocol.h"
#include "services/bool_completer.h"
#include "services/file_transfer_service.h"
#include "services/testing/wait_until.h"

namespace pellora::test_support {

namespace detail {
template <typename T>
QCoro::Task<> storeResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
    *out = co_await std::move(task);
}
inline QCoro::Task<> markDone(QCoro::Task<> task, std::shared_ptr<bool> done) {
    co_await std::move(task);
    *done = true;
}
}  // namespace detail

// Runs the event loop until `task` has finished; its result, or nullopt after `limit`.
template <typename T>
std::optional<T> finish(QCoro::Task<T> task,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto out = std::make_shared<std::optional<T>>();
    QCoro::Task<> storing = detail::storeResult(std::move(task), out);
    waitUntil([&] { return out->has_value(); }, limit);
    return std::move(*out);
}

inline bool finish(QCoro::Task<> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto done = std::make_shared<bool>(false);
    QCoro::Task<> marking = detail::markDone(std::move(task), done);
    return waitUntil([&] { return *done; }, limit);
}

// Starts `task` and lets it run on by itself; the result is looked at through the services.
template <typename T>
void start(QCoro::Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    QCoro::Task<> storing = detail::storeResult(std::move(task), out);
}
inline void start(QCoro::Task<> task) {
    QCoro::Task<> marking = detail::markDone(std::move(task), std::make_shared<bool>(false));
}

// Two services back to back. The channel's state is shared with every coroutine that uses it,
// so a transfer still waiting on it when a test ends cannot reach freed memory.
class FileTransferLink {
  public:
    using Json = nlohmann::ordered_json;

    struct Options {
        // Bytes delivered per turn of the event loop, per direction.
        std::uint64_t bytesPerTurn = 256 * 1024;
        // waitForBufferLow waits while more than this is buffered ...
        std::uint64_t drainLimit = 1024 * 1024;
        // ... and fails with "Data channel is not draining" after this long.
        std::chrono::milliseconds drainTimeout{5000};
    };

    // One direction of the channel.
    struct Direction {
        QPointer<FileTransferService> to;
        std::deque<std::string> queue;
        std::uint64_t buffered = 0;
        std::uint64_t peakBuffered = 0;
        bool paused = false;  // nothing is delivered while set
        // Every message handed to the channel, as sent; "fc" without its "data" (its decoded
        // length is in "bytes" instead) so that large files are not kept.
        std::vector<Json> sent;
        // Applied to each message on its way; may change it.
        std::function<void(Json&)> tamper;
        std::vector<BoolCompleter*> drainWaiters;
        QTimer pump;
    };

    struct State {
        Options options;
        bool open = true;
        Direction ab;
        Direction ba;
    };

    // Connects `a` and `b` both ways.
    FileTransferLink(FileTransferService& a, FileTransferService& b, Options options)
        : _state(std::make_shared<State>()) {
        _state->options = options;
        _state->ab.to = &b;
        _state->ba.to = &a;
        bind(_state, a, _state->ab);
        bind(_state, b, _state->ba);
    }
    FileTransferLink(FileTransferService& a, FileTransferService& b)
        : FileTransferLink(a, b, Options{}) {}

    ~FileTransferLink() { setOpen(false); }

    Direction& aToB() { return _state->ab; }
    Direction& bToA() { return _state->ba; }

    // A closed link refuses every send (as a closed data channel does) and delivers nothing.
    void setOpen(bool open) {
        _state->open = open;
        if (open) return;
        for (Direction* d : {&_state->ab, &_state->ba}) {
            d->pump.stop();
            d->queue.clear();
            d->buffered = 0;
            wakeDrainWaiters(*d);
        }
    }
    void setPaused(Direction& d, bool paused) {
        d.paused = paused;
        if (!paused && !d.queue.empty()) d.pump.start(0);
    }

    // The messages of one type sent in a direction.
    static std::vector<Json> ofType(const Direction& d, std::string_view type) {
        std::vector<Json> out;
        for (const Json& m : d.sent) {
            if (m.value("t", std::string()) == type) out.push_back(m);
        }
        return out;
    }

  private:
    static void bind(const std::shared_ptr<State>& state, FileTransferService& from, Direction& d) {
        Direction* direction = &d;
        std::weak_ptr<State> weak = state;
        from.setSendControl([weak, direction](std::string text) {
            return send(weak.lock(), direction, std::move(text));
        });
        from.setWaitForBufferLow([weak, direction] { return waitLow(weak.lock(), direction); });
        d.pump.setSingleShot(true);
        QObject::connect(&d.pump, &QTimer::timeout, &d.pump, [weak, direction] {
            if (auto locked = weak.lock()) deliver(*locked, *direction);
        });
    }

    static QCoro::Task<bool> send(std::shared_ptr<State> state, Direction* d, std::string text) {
        if (!state || !state->open) co_return false;
        auto message = InputProtocol::tryDecode(text);
        if (message) {
            Json logged = *message;
            if (logged.value("t", std::string()) == "fc" && logged.contains("data") &&
                logged["data"].is_string()) {
                const auto& data = logged["data"].get_ref<const std::string&>();
                const auto decoded = QByteArray::fromBase64(
                    QByteArray(data.data(), static_cast<qsizetype>(data.size())));
                logged.erase("data");
                logged["bytes"] = decoded.size();
            }
            d->sent.push_back(std::move(logged));
        }
        d->buffered += text.size();
        d->peakBuffered = std::max(d->peakBuffered, d->buffered);
        d->queue.push_back(std::move(text));
        if (!d->paused) d->pump.start(0);
        co_return true;
    }

    static QCoro::Task<std::optional<QString>> waitLow(std::shared_ptr<State> state, Direction* d) {
        if (!state) co_return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + state->options.drainTimeout;
        while (state->open && d->buffered > state->options.drainLimit) {
            if (std::chrono::steady_clock::now() >= deadline) {
                co_return QStringLiteral("Data channel is not draining");
            }
            BoolCompleter drained;
            d->drainWaiters.push_back(&drained);
            QTimer poll;  // also wakes up to check the deadline
            poll.setSingleShot(true);
            QObject::connect(&poll, &QTimer::timeout, &poll, [d, &drained] {
                std::erase(d->drainWaiters, &drained);
                drained.complete(true);
            });
            poll.start(50);
            co_await drained;
            std::erase(d->drainWaiters, &drained);
        }
        co_return std::nullopt;
    }

    static void deliver(State& state, Direction& d) {
        std::uint64_t budget = state.options.bytesPerTurn;
        while (state.open && !d.paused && !d.queue.empty() && budget > 0) {
            std::string text = std::move(d.queue.front());
            d.queue.pop_front();
            d.buffered -= text.size();
            budget -= std::min<std::uint64_t>(budget, text.size());
            auto message = InputProtocol::tryDecode(text);
            if (!message || !d.to) continue;
            if (d.tamper) d.tamper(*message);
            const auto type = message->value("t", std::string());
            if (!InputProtocol::isFileTransferType(type)) continue;
            QCoro::Task<> handling = d.to->handleControlMessage(std::move(*message));
        }
        if (d.buffered <= state.options.drainLimit / 2) wakeDrainWaiters(d);
        if (!d.queue.empty() && !d.paused && state.open) d.pump.start(0);
    }

    static void wakeDrainWaiters(Direction& d) {
        const std::vector<BoolCompleter*> waiters = std::move(d.drainWaiters);
        d.drainWaiters.clear();
        for (BoolCompleter* w : waiters) w->complete(true);
    }

    std::shared_ptr<State> _state;
};

}  // namespace pellora::test_support

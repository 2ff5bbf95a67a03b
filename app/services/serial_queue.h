#pragma once
// SerialQueue: runs asynchronous tasks one at a time, in the order they were handed in.
//
// run(task) starts `task()` once every task handed in before it has finished, successfully or
// not, and completes with that task's own result or error; a failing task never stops the ones
// behind it. The host's captures and quality changes go through one queue so that two
// captures never overlap.
//
// Thread: the Qt main thread. The queue must outlive every run() that is still waiting or
// running; a waiting task whose queue is destroyed never starts (its coroutine is left
// suspended), so the owner destroys the queue only with the session manager.

#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <coroutine>
#include <deque>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace pellora {

class SerialQueue {
  public:
    SerialQueue() = default;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // `task` is a callable returning QCoro::Task<T>; it is called when the task's turn comes.
    template <typename Callable>
    auto run(Callable task) -> std::invoke_result_t<Callable&> {
        using Result = typename std::invoke_result_t<Callable&>::value_type;
        co_await Turn{this};
        std::exception_ptr failure;
        if constexpr (std::is_void_v<Result>) {
            try {
                co_await task();
            } catch (...) {
                failure = std::current_exception();
            }
            _release();
            if (failure) std::rethrow_exception(failure);
        } else {
            std::optional<Result> result;
            try {
                result.emplace(co_await task());
            } catch (...) {
                failure = std::current_exception();
            }
            _release();
            if (failure) std::rethrow_exception(failure);
            co_return std::move(*result);
        }
    }

    // True while a task runs or waits.
    bool busy() const { return _busy; }
    // Tasks waiting for their turn (the running one not counted).
    std::size_t waiting() const { return _waiters.size(); }

  private:
    struct Turn {
        SerialQueue* queue;
        bool await_ready() const noexcept {
            if (queue->_busy) return false;
            queue->_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { queue->_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    // Hands the turn to the next waiter (the queue stays busy) or frees the queue. The waiter
    // resumes on a later turn of the event loop, so the finishing task completes first.
    void _release() {
        if (_waiters.empty()) {
            _busy = false;
            return;
        }
        const std::coroutine_handle<> next = _waiters.front();
        _waiters.pop_front();
        QTimer::singleShot(0, &_context, [next] { next.resume(); });
    }

    bool _busy = false;
    std::deque<std::coroutine_handle<>> _waiters;
    QObject _context;  // scheduled resumptions die with the queue
};

}  // namespace pellora

#pragma once
// BoolCompleter: a one-shot boolean result that one coroutine can co_await.
//
// complete() sets the result once (later calls are ignored) and resumes the waiting
// coroutine on a later turn of the event loop, never inside complete() itself: the code
// that completes it (a message handler, a destructor) finishes its own step first.
//
// Thread: the Qt main thread. The completer lives in the frame of the coroutine that
// awaits it; whoever else holds a pointer to it must drop that pointer before the awaiting
// coroutine can resume (i.e. when it completes it, or by removing it from its list).

#include <QTimer>
#include <coroutine>
#include <optional>

namespace pellora {

class BoolCompleter {
  public:
    BoolCompleter() = default;
    BoolCompleter(const BoolCompleter&) = delete;
    BoolCompleter& operator=(const BoolCompleter&) = delete;

    bool isCompleted() const { return _value.has_value(); }

    void complete(bool value) {
        if (_value) return;
        _value = value;
        if (_awaiting) {
            const std::coroutine_handle<> handle = _awaiting;
            _awaiting = {};
            QTimer::singleShot(0, [handle] { handle.resume(); });
        }
    }

    // `co_await completer` gives the result (at once when already completed). The awaiter
    // refers to the completer, which is never copied.
    class Awaiter {
      public:
        explicit Awaiter(BoolCompleter& completer) : _completer(&completer) {}
        bool await_ready() const noexcept { return _completer->_value.has_value(); }
        void await_suspend(std::coroutine_handle<> awaiting) noexcept {
            _completer->_awaiting = awaiting;
        }
        bool await_resume() const noexcept { return _completer->_value.value_or(false); }

      private:
        BoolCompleter* _completer;
    };
    Awaiter operator co_await() { return Awaiter(*this); }

  private:
    std::optional<bool> _value;
    std::coroutine_handle<> _awaiting;
};

}  // namespace pellora

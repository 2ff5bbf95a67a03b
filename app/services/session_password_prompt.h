#pragma once
// SessionPasswordPrompt: the client's open password prompt, completed once with the password
// the user typed or with nothing (cancelled, or the session ended).
//
// complete() keeps the first answer and resumes the waiting coroutine on a later turn of the
// event loop, never inside complete() itself. The prompt lives in the frame of the coroutine
// that awaits it; whoever holds a pointer to it (the session manager) drops that pointer when
// it completes it.
//
// Thread: the Qt main thread.

#include <QString>
#include <QTimer>
#include <coroutine>
#include <optional>

namespace pellora {

class SessionPasswordPrompt {
  public:
    SessionPasswordPrompt() = default;
    SessionPasswordPrompt(const SessionPasswordPrompt&) = delete;
    SessionPasswordPrompt& operator=(const SessionPasswordPrompt&) = delete;

    bool isCompleted() const { return _done; }

    void complete(std::optional<QString> password) {
        if (_done) return;
        _done = true;
        _password = std::move(password);
        if (_awaiting) {
            const std::coroutine_handle<> handle = _awaiting;
            _awaiting = {};
            QTimer::singleShot(0, [handle] { handle.resume(); });
        }
    }

    // co_await prompt.answer(): the password, or nullopt when cancelled.
    struct Awaiter {
        SessionPasswordPrompt* prompt;
        bool await_ready() const noexcept { return prompt->_done; }
        void await_suspend(std::coroutine_handle<> awaiting) noexcept {
            prompt->_awaiting = awaiting;
        }
        std::optional<QString> await_resume() const { return prompt->_password; }
    };
    Awaiter answer() { return Awaiter{this}; }

  private:
    bool _done = false;
    std::optional<QString> _password;
    std::coroutine_handle<> _awaiting;
};

}  // namespace pellora

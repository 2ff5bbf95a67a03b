#pragma once
// The one way to start a coroutine that nobody waits for: from a button, a signal handler, a
// timer, or a step that must not hold up its caller.

#include <QCoroTask>
#include <QString>

namespace pellora {

// Runs `task` to its end on the event loop without waiting for it. An exception it throws
// is logged as "Pellora: <what> failed: <error>" and goes no further.
void startDetached(QCoro::Task<> task, QString what);

// The same, for a task whose result nobody needs.
template <typename T>
void startDetached(QCoro::Task<T> task, QString what);

}  // namespace pellora

namespace pellora::detail {
template <typename T>
QCoro::Task<> discardResult(QCoro::Task<T> task) {
    co_await task;
}
}  // namespace pellora::detail

template <typename T>
void pellora::startDetached(QCoro::Task<T> task, QString what) {
    startDetached(detail::discardResult(std::move(task)), std::move(what));
}

#pragma once
// Test support: runs a coroutine to completion on a nested event loop and returns its
// result, rethrowing what it threw. (QCoro::waitFor of QCoro 0.8 never returns when the
// task throws, so tests use this instead.)

#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>

namespace pellora::test_support {

namespace detail {

// Everything it refers to lives in runTask's frame, which blocks until `done` is set.
template <typename T, typename Result>
QCoro::Task<> awaitInto(QCoro::Task<T>& task, Result& result, std::exception_ptr& error, bool& done,
                        QEventLoop& loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            result.emplace(co_await task);
        }
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

}  // namespace detail

template <typename T>
T runTask(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    using Result = std::conditional_t<std::is_void_v<T>, std::optional<bool>, std::optional<T>>;
    Result result;
    QCoro::Task<> runner = detail::awaitInto(task, result, error, done, loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace pellora::test_support

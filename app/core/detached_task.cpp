#include "features/shell/detached_task.h"

#include <exception>

#include "features/shell/ui_log.h"

namespace pellora {

namespace {

QCoro::Task<> runGuarded(QCoro::Task<> task, QString what) {
    try {
        co_await task;
    } catch (const std::exception& error) {
        qCWarning(lcUi, "Pellora: %s failed: %s", qUtf8Printable(what), error.what());
    } catch (...) {
        qCWarning(lcUi, "Pellora: %s failed: unknown error", qUtf8Printable(what));
    }
}

}  // namespace

void startDetached(QCoro::Task<> task, QString what) {
    // The wrapper owns the task until it finishes; the returned task runs on by itself.
    QCoro::Task<> running = runGuarded(std::move(task), std::move(what));
}

}  // namespace pellora

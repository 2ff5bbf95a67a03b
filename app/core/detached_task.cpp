#include "core/detached_task.h"

#include <QLoggingCategory>
#include <exception>

namespace pellora {

namespace {

Q_LOGGING_CATEGORY(lcTasks, "pellora.tasks")

QCoro::Task<> runGuarded(QCoro::Task<> task, QString what) {
    try {
        co_await task;
    } catch (const std::exception& error) {
        qCWarning(lcTasks, "Pellora: %s failed: %s", qUtf8Printable(what), error.what());
    } catch (...) {
        qCWarning(lcTasks, "Pellora: %s failed: unknown error", qUtf8Printable(what));
    }
}

}  // namespace

void startDetached(QCoro::Task<> task, QString what) {
    // The wrapper owns the task until it finishes; the returned task runs on by itself.
    QCoro::Task<> running = runGuarded(std::move(task), std::move(what));
}

}  // namespace pellora

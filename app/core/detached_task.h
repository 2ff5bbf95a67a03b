#pragma once
// Starting a coroutine from a button or a signal handler, where nobody can wait for it.

#include <QCoroTask>
#include <QString>

namespace pellora {

// Runs `task` to its end on the event loop without waiting for it. An exception it throws
// is logged as "Pellora: <what> failed: <error>" and goes no further.
void startDetached(QCoro::Task<> task, QString what);

}  // namespace pellora

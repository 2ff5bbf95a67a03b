#pragma once
// Test support: runs the Qt event loop until a condition holds or a limit passes.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>

namespace pellora::test_support {

// Processes events until `done()` is true or `limit` has passed; returns `done()`.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return done();
}

// Processes events for `span`.
inline void spinFor(std::chrono::milliseconds span) {
    waitUntil([] { return false; }, span);
}

}  // namespace pellora::test_support

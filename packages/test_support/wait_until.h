#pragma once
// Waiting in tests and benchmarks: runs the Qt event loop of the calling thread until a
// condition holds or a limit passes. Between rounds of events it sleeps 2 ms, so a long wait
// leaves the CPU to the peers, servers and X servers the test is waiting for.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>

namespace pellora::test_support {

// Processes events until `done()` is true or `limit` has passed; returns `done()`.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Processes events for `span`.
inline void spinFor(std::chrono::milliseconds span) {
    waitUntil([] { return false; }, span);
}

}  // namespace pellora::test_support

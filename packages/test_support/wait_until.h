#pragma once
// Waiting in tests and benchmarks: runs the Qt event loop of the calling thread until a
// condition holds or a limit passes. Between rounds of events it sleeps 2 ms, so a long wait
// leaves the CPU to the peers, servers and X servers the test is waiting for.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QtGlobal>
#include <algorithm>
#include <chrono>

namespace pellora::test_support {

// How many times longer every waitUntil limit is: PELLORA_TEST_WAIT_SCALE, which the sanitizer
// run sets because everything there runs several times slower; 1 otherwise.
inline int waitScale() {
    static const int scale = std::max(1, qEnvironmentVariableIntValue("PELLORA_TEST_WAIT_SCALE"));
    return scale;
}

// Processes events until `done()` is true or `limit` (times waitScale()) has passed; returns
// `done()`.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const qint64 limitMs = limit.count() * waitScale();
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Processes events for `span` (not scaled: a span is how long to let things happen).
inline void spinFor(std::chrono::milliseconds span) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < span.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

}  // namespace pellora::test_support

#pragma once
// A GoogleTest listener for the programs' main(): after each test, what the test left queued on
// the Qt event loop runs (answers to calls it did not wait for, deferred deletions, the last
// steps of tasks it started). In the program the loop would run them; left undelivered, their
// coroutine frames and objects would outlive the test and read as leaks at exit in the
// sanitizer run.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

namespace pellora::test_support {

class DrainEventLoopAfterEachTest : public ::testing::EmptyTestEventListener {
  public:
    // Appends one to the running GoogleTest program's listeners.
    static void install() {
        ::testing::UnitTest::GetInstance()->listeners().Append(new DrainEventLoopAfterEachTest);
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        // Each round may queue the next step (a task resumed by an answer sends another call).
        for (int round = 0; round < 10; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
};

}  // namespace pellora::test_support

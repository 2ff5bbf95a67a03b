// SerialQueue: one task at a time, in order, a failure reaching only its own caller.

#include "services/serial_queue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/testing/run_task.h"
#include "services/bool_completer.h"
#include "services/testing/wait_until.h"

namespace pellora {
namespace {

using test_support::runTask;

// A step that logs its start, waits for its gate, logs its end and then fails or returns.
QCoro::Task<int> gatedStep(std::vector<std::string>& log, std::string name, BoolCompleter& gate,
                           bool fail, int value) {
    log.push_back(name + " start");
    co_await gate;
    log.push_back(name + " end");
    if (fail) throw std::runtime_error(name + " failed");
    co_return value;
}

QCoro::Task<> collect(QCoro::Task<int> task, std::vector<std::string>& outcomes) {
    try {
        const int value = co_await task;
        outcomes.push_back("value " + std::to_string(value));
    } catch (const std::exception& error) {
        outcomes.push_back(std::string("error ") + error.what());
    }
}

TEST(SerialQueueTest, TasksRunOneAtATimeAndAFailureOnlyReachesItsCaller) {
    SerialQueue queue;
    std::vector<std::string> log;
    std::vector<std::string> outcomes;
    BoolCompleter gateA, gateB, gateC;

    QCoro::Task<> a =
        collect(queue.run([&] { return gatedStep(log, "a", gateA, false, 1); }), outcomes);
    QCoro::Task<> b =
        collect(queue.run([&] { return gatedStep(log, "b", gateB, true, 2); }), outcomes);
    QCoro::Task<> c =
        collect(queue.run([&] { return gatedStep(log, "c", gateC, false, 3); }), outcomes);
    EXPECT_EQ(log, std::vector<std::string>{"a start"});
    EXPECT_EQ(queue.waiting(), 2u);

    gateB.complete(true);  // b may finish at once, but it has not started yet
    test_support::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(log, std::vector<std::string>{"a start"});

    gateA.complete(true);
    ASSERT_TRUE(test_support::waitUntil([&] { return log.size() == 5; }));
    EXPECT_EQ(log, (std::vector<std::string>{"a start", "a end", "b start", "b end", "c start"}));

    gateC.complete(true);
    ASSERT_TRUE(test_support::waitUntil([&] { return outcomes.size() == 3; }));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"value 1", "error b failed", "value 3"}));
    EXPECT_FALSE(queue.busy());
}

TEST(SerialQueueTest, AnIdleQueueStartsAtOnceAndVoidTasksWork) {
    SerialQueue queue;
    int runs = 0;
    auto step = [&runs]() -> QCoro::Task<> {
        ++runs;
        co_return;
    };
    runTask(queue.run(step));
    runTask(queue.run(step));
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(queue.busy());
    EXPECT_THROW(runTask(queue.run([]() -> QCoro::Task<> {
                     throw std::logic_error("boom");
                     co_return;
                 })),
                 std::logic_error);
    EXPECT_FALSE(queue.busy());
}

}  // namespace
}  // namespace pellora

#include "features/session/input_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "features/session/manual_input_clock.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(ManualInputClock, FiresDueTimersInDeadlineOrderAtTheirDeadline) {
    ManualInputClock clock(0);
    auto a = clock.createTimer();
    auto b = clock.createTimer();
    auto c = clock.createTimer();
    std::vector<std::pair<char, std::int64_t>> fired;
    a->start(5ms, [&] { fired.push_back({'a', clock.nowMicros()}); });
    b->start(2ms, [&] {
        fired.push_back({'b', clock.nowMicros()});
        b->start(1ms, [&] { fired.push_back({'B', clock.nowMicros()}); });  // restarts itself
    });
    c->start(3ms, [&] { fired.push_back({'c', clock.nowMicros()}); });
    c->stop();
    EXPECT_EQ(clock.activeTimers(), 2);
    clock.advance(10ms);
    EXPECT_THAT(fired, ElementsAre(std::pair<char, std::int64_t>{'b', 2000},
                                   std::pair<char, std::int64_t>{'B', 3000},
                                   std::pair<char, std::int64_t>{'a', 5000}));
    EXPECT_EQ(clock.nowMicros(), 10000);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(SystemInputClock, TimersFireOnTheEventLoopAndStopCancels) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    InputClock& clock = systemInputClock();
    const std::int64_t start = clock.nowMicros();
    auto fires = clock.createTimer();
    auto stopped = clock.createTimer();
    bool fired = false;
    bool stoppedFired = false;
    QEventLoop loop;
    fires->start(5ms, [&] {
        fired = true;
        loop.quit();
    });
    stopped->start(1ms, [&] { stoppedFired = true; });
    stopped->stop();
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);  // a safety net, not a timing check
    loop.exec();
    EXPECT_TRUE(fired);
    EXPECT_FALSE(stoppedFired);
    EXPECT_FALSE(fires->isActive());
    EXPECT_GE(clock.nowMicros() - start, 5000);
}

}  // namespace
}  // namespace pellora

#include "services/file_transfer_send_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace pellora {
namespace {

using namespace std::chrono_literals;
using Clock = FileSendWindow::Clock;
using Seconds = std::chrono::duration<double>;

constexpr qint64 kChunk = 32768;

// A link as the window sees it: a fixed path (half of `base` each way) and one queue that serves
// `bytesPerSecond`. The receiver reports as soon as `reportEvery` bytes arrived since its last
// report.
struct Link {
    Clock::duration base;
    double bytesPerSecond;
};

struct Outcome {
    qint64 window = 0;
    double meanQueueSeconds = 0;  // over the second half of the run
    // The sender waited for a report that the receiver never sends.
    bool stalled = false;
};

// A file sent through a window over links that can change between runs.
class Transfer {
  public:
    FileSendWindow window;
    qint64 reportEvery = kChunk;
    // The user's input meanwhile: one event each `inputEvery`; none when zero.
    Clock::duration inputEvery{};

    Outcome run(const Link& link, Clock::duration span) {
        const Clock::time_point start = _now;
        const Clock::duration half = link.base / 2;
        const auto service =
            std::chrono::duration_cast<Clock::duration>(Seconds(kChunk / link.bytesPerSecond));
        double queued = 0;
        int counted = 0;
        while (_now - start < span) {
            if (inputEvery > Clock::duration{} && _now >= _nextInput) {
                window.inputSeen(_now);
                _nextInput = _now + inputEvery;
            }
            while (_sent - _written < window.bytes(_now)) {
                const Clock::time_point arrives = _now + half;
                const Clock::time_point begins = std::max(_queueFree, arrives);
                _queueFree = begins + service;
                _sent += kChunk;
                window.sent(_sent, _now);
                _onTheWay.push_back({_sent, _queueFree + half});
                if (_now - start > span / 2) {
                    queued += Seconds(begins - arrives).count();
                    ++counted;
                }
            }
            // Up to the next report; the receiver writes what arrives before it silently.
            while (!_onTheWay.empty() && _onTheWay.front().endOffset - _written < reportEvery) {
                _onTheWay.pop_front();
            }
            if (_onTheWay.empty()) return {window.bytes(), 0, true};
            _now = std::max(_now, _onTheWay.front().reportAt);
            _written = _onTheWay.front().endOffset;
            _onTheWay.pop_front();
            window.reported(_written, _now);
        }
        return {window.bytes(), counted > 0 ? queued / counted : 0, false};
    }

  private:
    struct OnTheWay {
        qint64 endOffset;
        Clock::time_point reportAt;
    };
    std::deque<OnTheWay> _onTheWay;
    Clock::time_point _now = Clock::time_point{} + 1h;
    Clock::time_point _queueFree = _now;
    Clock::time_point _nextInput = _now;
    qint64 _sent = 0;
    qint64 _written = 0;
};

TEST(FileSendWindow, SettlesAtTheLinksRoundTripPlusTheTargetQueueWithinItsBounds) {
    struct Case {
        const char* link;
        Link model;
        qint64 expected;
    };
    const double target = Seconds(FileSendWindow::kTargetQueueDelay).count();
    const auto settled = [target](const Link& l) {
        const double bytes = l.bytesPerSecond * (Seconds(l.base).count() + target);
        return std::clamp(static_cast<qint64>(bytes), FileSendWindow::kMinBytes,
                          FileSendWindow::kMaxBytes);
    };
    const Link loopback{300us, 80e6};
    const Link lan{2ms, 60e6};
    const Link longPath{30ms, 12.5e6};
    const Link fastLongPath{30ms, 125e6};
    const Link slowLink{20ms, 0.5e6};
    const Case cases[] = {
        {"loopback", loopback, settled(loopback)},
        {"a LAN", lan, settled(lan)},
        {"100 Mbit/s over 30 ms", longPath, settled(longPath)},
        {"1 Gbit/s over 30 ms: the largest window", fastLongPath, FileSendWindow::kMaxBytes},
        {"4 Mbit/s: the smallest window", slowLink, FileSendWindow::kMinBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        Transfer transfer;
        const Outcome outcome = transfer.run(c.model, 20s);
        EXPECT_GE(outcome.window, FileSendWindow::kMinBytes);
        EXPECT_LE(outcome.window, FileSendWindow::kMaxBytes);
        // Within two chunks: the window moves in steps of what each report acknowledged.
        EXPECT_NEAR(static_cast<double>(outcome.window), static_cast<double>(c.expected),
                    2.0 * kChunk);
        // The queue swings by about a chunk around the target.
        if (c.expected > FileSendWindow::kMinBytes) {
            EXPECT_LT(outcome.meanQueueSeconds, target + kChunk / c.model.bytesPerSecond);
        }
    }
}

TEST(FileSendWindow, LearnsAPathThatGotLongerForGoodAndAFasterOneAtOnce) {
    Transfer transfer;
    const qint64 onLoopback = transfer.run({300us, 80e6}, 5s).window;
    // A new route: every round trip 20 ms longer. The window takes the longer path for a queue
    // at first; once the next probe measured the path, it grows to the path's size.
    const Outcome longer = transfer.run({20ms, 10e6}, FileSendWindow::kProbeInterval + 5s);
    EXPECT_GT(longer.window, onLoopback);
    EXPECT_NEAR(static_cast<double>(longer.window), 10e6 * 0.021, 2.0 * kChunk);
    // Back to the short path: the faster round trip counts at once and the window shrinks.
    const Outcome shorter = transfer.run({300us, 80e6}, 5s);
    EXPECT_NEAR(static_cast<double>(shorter.window), static_cast<double>(onLoopback), 2.0 * kChunk);
}

TEST(FileSendWindow, GivesWayToInputWithOneReportsWorthOnTheWayAndThenGoesBackToItsWindow) {
    const Link loopback{300us, 80e6};
    const double oneChunk = kChunk / loopback.bytesPerSecond;
    struct Case {
        const char* receiver;
        qint64 reportEvery;
    };
    const Case cases[] = {
        {"reports every chunk", kChunk},
        {"reports every 64 KiB", 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receiver);
        Transfer transfer;
        transfer.reportEvery = c.reportEvery;
        const Outcome alone = transfer.run(loopback, 5s);
        ASSERT_FALSE(alone.stalled);

        // A pointer move every 10 ms: the file keeps the receiver's report step on the way, so
        // hardly any of it waits in the queue, and the window is kept for later.
        transfer.inputEvery = 10ms;
        const Outcome withInput = transfer.run(loopback, FileSendWindow::kProbeInterval + 2s);
        ASSERT_FALSE(withInput.stalled);
        EXPECT_LT(withInput.meanQueueSeconds,
                  oneChunk * static_cast<double>(c.reportEvery / kChunk));
        EXPECT_EQ(transfer.window.aloneBytes(), c.reportEvery);
        EXPECT_EQ(withInput.window, alone.window);

        // Input stopped: past the yield, the window and its queue are back, the probe that fell
        // due meanwhile included.
        transfer.inputEvery = {};
        const Outcome after = transfer.run(loopback, FileSendWindow::kProbeInterval + 5s);
        ASSERT_FALSE(after.stalled);
        EXPECT_NEAR(static_cast<double>(after.window), static_cast<double>(alone.window),
                    2.0 * kChunk);
        EXPECT_NEAR(after.meanQueueSeconds, alone.meanQueueSeconds, oneChunk);
    }
}

TEST(FileSendWindow, StaysPutWithoutReportsAndIgnoresOnesThatDoNotMoveForward) {
    FileSendWindow window;
    const Clock::time_point t = Clock::time_point{} + 1h;
    for (qint64 offset = kChunk; offset <= 8 * kChunk; offset += kChunk) window.sent(offset, t);
    EXPECT_EQ(window.bytes(), FileSendWindow::kStartBytes);
    window.reported(2 * kChunk, t + 1ms);
    const qint64 after = window.bytes();
    window.reported(2 * kChunk, t + 50ms);
    window.reported(kChunk, t + 60ms);
    EXPECT_EQ(window.bytes(), after);
}

}  // namespace
}  // namespace pellora

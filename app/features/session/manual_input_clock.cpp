/*
 * Implements a clock driven by hand, with timers that run synchronously inside advance(). Timers
 * enter themselves in the clock's list when constructed and leave it when destroyed, so the clock
 * holds plain pointers and owns none of them.
 */
#include "features/session/manual_input_clock.h"

#include <algorithm>

namespace pellora {

class ManualInputClock::Timer final : public InputTimer {
  public:
    explicit Timer(ManualInputClock& clock) : _clock(clock) { _clock._timers.push_back(this); }
    ~Timer() override { std::erase(_clock._timers, this); }

    void start(std::chrono::milliseconds delay, std::function<void()> onFire) override {
        // The deadline is fixed from the clock's present time, in microseconds: a delay of 4 ms
        // adds 4000. Starting again replaces the earlier deadline and callback.
        _deadline = _clock._now + std::chrono::microseconds(delay).count();
        _onFire = std::move(onFire);
        _active = true;
    }
    void stop() override {
        _active = false;
        _onFire = nullptr;
    }
    bool isActive() const override { return _active; }

    ManualInputClock& _clock;
    std::int64_t _deadline = 0;
    bool _active = false;
    std::function<void()> _onFire;
};

ManualInputClock::~ManualInputClock() = default;

std::unique_ptr<InputTimer> ManualInputClock::createTimer() {
    return std::make_unique<Timer>(*this);
}

void ManualInputClock::advance(std::chrono::microseconds by) {
    const std::int64_t target = _now + by.count();
    for (;;) {
        Timer* next = nullptr;
        // The list is searched afresh each round because a callback may have changed it. On equal
        // deadlines the timer created first wins.
        for (Timer* t : _timers)
            if (t->_active && t->_deadline <= target && (!next || t->_deadline < next->_deadline))
                next = t;
        if (!next) break;
        _now = std::max(_now, next->_deadline);
        next->_active = false;
        // Moved into a local so that the callback survives if it destroys or restarts its own
        // timer.
        auto onFire = std::move(next->_onFire);
        next->_onFire = nullptr;
        if (onFire) onFire();  // may start, stop or destroy timers
    }
    _now = target;
}

int ManualInputClock::activeTimers() const {
    return static_cast<int>(
        std::count_if(_timers.begin(), _timers.end(), [](const Timer* t) { return t->_active; }));
}

}  // namespace pellora

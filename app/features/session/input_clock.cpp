#include "features/session/input_clock.h"

#include <QTimer>

namespace pellora {
namespace {

class QtInputTimer final : public InputTimer {
  public:
    QtInputTimer() {
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);  // the move window is 4 ms
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            // Moved out first: the callback may restart this timer.
            auto onFire = std::move(_onFire);
            _onFire = nullptr;
            if (onFire) onFire();
        });
    }
    void start(std::chrono::milliseconds delay, std::function<void()> onFire) override {
        _onFire = std::move(onFire);
        _timer.start(delay);
    }
    void stop() override {
        _timer.stop();
        _onFire = nullptr;
    }
    bool isActive() const override { return _timer.isActive(); }

  private:
    QTimer _timer;
    std::function<void()> _onFire;
};

class SteadyInputClock final : public InputClock {
  public:
    std::int64_t nowMicros() const override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::unique_ptr<InputTimer> createTimer() override { return std::make_unique<QtInputTimer>(); }
};

}  // namespace

InputClock& systemInputClock() {
    static SteadyInputClock clock;
    return clock;
}

}  // namespace pellora

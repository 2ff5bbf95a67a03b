#pragma once
// ResolutionAdaptSync: keeps the host's display matched to this view while resolution adapt
// is on. Every layout reports the viewport size; a change of more than 24 logical pixels on
// either axis (rotation, split view, a resized window) asks the host again for a matching
// resolution once the size has been quiet for 350 ms. Nothing is asked before a touch has
// been seen, while the setting is off, or while the session is not connected.
//
// Thread: the Qt main thread. `clock` must outlive this object; destroying it cancels a
// pending request.

#include <QSizeF>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "features/session/input_clock.h"
#include "protocol/mobile_resolution.h"

namespace pellora {

class ResolutionAdaptSync {
  public:
    static constexpr double kTolerance = 24.0;
    static constexpr std::chrono::milliseconds kDebounce{350};

    struct Conditions {
        bool touchUsed = false;
        bool adaptOn = false;  // the setting
        bool connected = false;
    };

    // `conditions` is read again when the timer fires; `request` sends "ra" (on, no setting
    // change) with the target for the size.
    ResolutionAdaptSync(std::function<Conditions()> conditions,
                        std::function<void(MobileResolution)> request, InputClock& clock);
    ~ResolutionAdaptSync();

    // The view's logical size and device pixel ratio, on every layout.
    void schedule(QSizeF size, double devicePixelRatio);
    // The user switched adapt on for `size` (the request went with the switch) or off.
    void switched(bool on, QSizeF size);
    void cancel();

    bool active() const { return _active; }
    bool pending() const { return _timer->isActive(); }

  private:
    std::function<Conditions()> _conditions;
    std::function<void(MobileResolution)> _request;
    std::unique_ptr<InputTimer> _timer;
    bool _active = false;
    std::optional<QSizeF> _size;
};

}  // namespace pellora

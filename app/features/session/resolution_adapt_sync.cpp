#include "features/session/resolution_adapt_sync.h"

#include <cmath>

namespace pellora {

ResolutionAdaptSync::ResolutionAdaptSync(std::function<Conditions()> conditions,
                                         std::function<void(MobileResolution)> request,
                                         InputClock& clock)
    : _conditions(std::move(conditions)),
      _request(std::move(request)),
      _timer(clock.createTimer()) {}

ResolutionAdaptSync::~ResolutionAdaptSync() = default;

void ResolutionAdaptSync::schedule(QSizeF size, double devicePixelRatio) {
    const Conditions now = _conditions();
    if (!now.touchUsed || !now.adaptOn || !now.connected || !(size.width() > 0.0) ||
        !(size.height() > 0.0)) {
        _active = false;
        return;
    }
    if (_active && _size && std::abs(_size->width() - size.width()) <= kTolerance &&
        std::abs(_size->height() - size.height()) <= kTolerance)
        return;  // nothing changed enough
    _active = true;
    _size = size;
    _timer->start(kDebounce, [this, size, devicePixelRatio] {
        const Conditions then = _conditions();
        if (!then.touchUsed || !then.adaptOn || !then.connected) return;
        _request(computeMobileTargetResolution(devicePixelRatio, size.height(), size.width()));
    });
}

void ResolutionAdaptSync::switched(bool on, QSizeF size) {
    _active = on;
    if (on)
        _size = size;
    else
        _size.reset();
}

void ResolutionAdaptSync::cancel() {
    _timer->stop();
}

}  // namespace pellora

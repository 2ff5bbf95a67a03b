#include "services/file_transfer_send_window.h"

#include <algorithm>

namespace pellora {

void FileSendWindow::sent(qint64 endOffset, Clock::time_point at) {
    _sent.push_back({endOffset, at});
    if (_lastProbe == Clock::time_point{}) _lastProbe = at;
}

void FileSendWindow::reported(qint64 written, Clock::time_point at) {
    if (written <= _written) return;
    const qint64 acknowledged = written - _written;
    _written = written;
    _reportStep = std::max(_reportStep.value_or(0), acknowledged);
    // The round trip of the last byte reported: from when the chunk that ends with it went out.
    std::optional<Clock::time_point> sentAt;
    while (!_sent.empty() && _sent.front().endOffset <= written) {
        sentAt = _sent.front().at;
        _sent.pop_front();
    }
    if (!sentAt) return;
    const Clock::duration roundTrip = at - *sentAt;

    if (_probeStart) {
        // Chunks sent before the probe began waited behind the queue it drains: they say nothing
        // of the path. The first one sent since had no more than one report's worth ahead.
        if (*sentAt < *_probeStart) return;
        _fastest = roundTrip;
        _probeStart.reset();
        _lastProbe = at;
        return;
    }
    _fastest = std::min(_fastest.value_or(roundTrip), roundTrip);
    if (_yieldingToInput(at)) return;

    // LEDBAT's rule: grow or shrink in proportion to how far the queue is from the target, by
    // up to kStepBytes per round trip (each report moves it by its share of the window).
    const double queue = std::chrono::duration<double>(roundTrip - *_fastest).count();
    const double target = std::chrono::duration<double>(kTargetQueueDelay).count();
    const double offTarget = std::clamp((target - queue) / target, -1.0, 1.0);
    const auto change =
        static_cast<qint64>(offTarget * static_cast<double>(acknowledged) *
                            static_cast<double>(kStepBytes) / static_cast<double>(_bytes));
    _bytes = std::clamp(_bytes + change, kMinBytes, kMaxBytes);

    if (at - _lastProbe >= kProbeInterval) _probeStart = at;
}

}  // namespace pellora

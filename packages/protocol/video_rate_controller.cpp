#include "protocol/video_rate_controller.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pellora {

namespace {

// The frame rate at each step down, as a fraction of the ceiling's, and the scale-down at
// each step, as a multiple of the ceiling's (1080 lines become 720, then 540).
constexpr std::array<double, 4> kFrameRateSteps = {1.0, 2.0 / 3.0, 1.0 / 2.0, 1.0 / 3.0};
constexpr std::array<double, 3> kScaleSteps = {1.0, 1.5, 2.0};
constexpr int kMinFrameRate = 5;

// Above this loss the link is overrun; below the lower one it counts as clean. Between the two
// (a lossy radio link) the bit rate holds: lowering it would not save those packets.
constexpr double kOverrunLoss = 0.10;
constexpr double kCleanLoss = 0.02;
// A fall on loss goes at least to what got through, less this margin, and at most halves.
constexpr double kDeliveredMargin = 0.95;
// A round trip this far above its baseline (and rising) means a queue is building up.
constexpr double kDelayMarginSeconds = 0.025;
constexpr double kDelayMarginFraction = 0.25;
constexpr double kDelayBackoff = 0.85;
// The baseline follows a rising round trip only slowly (a longer path after a route change).
constexpr double kBaselineDrift = 0.02;
// The bit rate rises only while it is below this multiple of what the encoder sends: a
// picture that needs less (a still screen, or an encoder that undershoots) says nothing
// about whether the link carries more, and an allowance far above what is sent would
// overrun the link all at once when the picture starts to move.
constexpr double kRiseHeadroom = 2.0;
// Near the rate at which the link last overran (from this fraction of it up to kForgetLimit
// times it), the bit rate probes only linearly, a quarter of the usual rise of that rate a
// second, so that it finds the limit again without overrunning it by much; past that the
// link has become faster, the old limit is forgotten, and the rise is geometric again.
constexpr double kNearLimit = 0.9;
constexpr double kForgetLimit = 1.5;
constexpr double kProbeShare = 0.25;

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

VideoRateController::VideoRateController(VideoRateTuning tuning, Clock now)
    : _tuning(tuning),
      _now(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {
    reset();
}

void VideoRateController::reset() {
    _target = _ceiling.maxBitrate;
    _frameLevel = 0;
    _scaleLevel = 0;
    _sentAverage = -1;
    _lastSample.reset();
    _lastReport.reset();
    _lastDecrease.reset();
    _lastStep.reset();
    _linkClean = true;
    _heldByLink = false;
    _resendLosses = true;
    _baseRoundTrip = -1;
    _lastRoundTrip = -1;
    _linkLimit = -1;
    _clampToCeiling();
}

void VideoRateController::setCeiling(const VideoCeiling& ceiling) {
    _ceiling = ceiling;
    _ceiling.maxBitrate = std::max(1, _ceiling.maxBitrate);
    _ceiling.frameRate = std::max(1, _ceiling.frameRate);
    _ceiling.scaleDown = std::max(1.0, _ceiling.scaleDown);
    // Not held back by the link: a higher preset's bit rate is taken at once.
    if (!_heldByLink) _target = _ceiling.maxBitrate;
    _clampToCeiling();
}

bool VideoRateController::adapting() const {
    return _limits.bitrate < _ceiling.maxBitrate || _frameLevel > 0 || _scaleLevel > 0;
}

const VideoLimits& VideoRateController::onSample(double sentBitsPerSecond,
                                                 const std::optional<ReceiverReport>& report) {
    const TimePoint now = _now();
    if (sentBitsPerSecond >= 0) {
        _sentAverage =
            _sentAverage < 0 ? sentBitsPerSecond : 0.5 * _sentAverage + 0.5 * sentBitsPerSecond;
    }
    _rise(now);
    if (report) _onReport(*report, now);
    _resendLosses = !_lastDecrease || now - *_lastDecrease >= _tuning.holdAfterDecrease;
    _lastSample = now;
    _stepFrameRateOrScale(now);
    _clampToCeiling();
    return _limits;
}

void VideoRateController::_onReport(const ReceiverReport& report, TimePoint now) {
    _lastReport = now;
    const double loss = std::clamp(report.fractionLost, 0.0, 1.0);
    bool delayGrowing = false;
    if (report.roundTripSeconds > 0) {
        const double rtt = report.roundTripSeconds;
        if (_baseRoundTrip < 0 || rtt < _baseRoundTrip) {
            _baseRoundTrip = rtt;
        } else {
            _baseRoundTrip += (rtt - _baseRoundTrip) * kBaselineDrift;
        }
        const double margin = std::max(kDelayMarginSeconds, kDelayMarginFraction * _baseRoundTrip);
        delayGrowing =
            rtt > _baseRoundTrip + margin && _lastRoundTrip >= 0 && rtt >= _lastRoundTrip;
        _lastRoundTrip = rtt;
    }
    if (loss > kOverrunLoss) {
        double next = _target * (1.0 - 0.5 * loss);
        if (_sentAverage > 0) {
            // What got through is the best guess of what the link carries.
            next = std::min(next, _sentAverage * (1.0 - loss) * kDeliveredMargin);
        }
        // What got through is also where the link ends: the next rise slows down there.
        _linkLimit = (_sentAverage > 0 ? _sentAverage : _target) * (1.0 - loss);
        _target = std::max(next, _target * 0.5);
        _lastDecrease = now;
        _heldByLink = true;
    } else if (delayGrowing) {
        _target *= kDelayBackoff;
        _lastDecrease = now;
        _heldByLink = true;
    }
    _linkClean = loss <= kCleanLoss && !delayGrowing;
    _target = std::clamp(_target, static_cast<double>(_tuning.minBitrate),
                         static_cast<double>(_ceiling.maxBitrate));
}

void VideoRateController::_rise(TimePoint now) {
    if (!_lastSample || !_linkClean) return;
    if (!_lastReport || now - *_lastReport > _tuning.reportStale) return;
    if (_lastDecrease && now - *_lastDecrease < _tuning.holdAfterDecrease) return;
    if (_sentAverage >= 0 && _target >= kRiseHeadroom * _sentAverage) return;
    const double elapsed = seconds(now - *_lastSample);
    if (elapsed <= 0) return;
    if (_linkLimit > 0 && _target > kForgetLimit * _linkLimit) _linkLimit = -1;
    if (_linkLimit > 0 && _target >= kNearLimit * _linkLimit) {
        _target += _tuning.increasePerSecond * kProbeShare * _linkLimit * elapsed;
    } else {
        _target = _target * std::pow(1.0 + _tuning.increasePerSecond, elapsed);
    }
    if (_target >= _ceiling.maxBitrate) {
        _target = _ceiling.maxBitrate;
        _heldByLink = false;
    }
}

double VideoRateController::_bitsPerPixel(const VideoLimits& limits) const {
    const double width = _ceiling.width / limits.scaleDown;
    const double height = _ceiling.height / limits.scaleDown;
    const double pixelsPerSecond = std::max(1.0, width * height * limits.frameRate);
    return limits.bitrate / pixelsPerSecond;
}

VideoLimits VideoRateController::_withLevels(int frameLevel, int scaleLevel) const {
    VideoLimits limits;
    limits.bitrate = static_cast<int>(std::lround(_target));
    const double rate = _ceiling.frameRate * kFrameRateSteps[static_cast<std::size_t>(frameLevel)];
    limits.frameRate =
        std::min(_ceiling.frameRate, std::max(kMinFrameRate, static_cast<int>(std::lround(rate))));
    limits.scaleDown = _ceiling.scaleDown * kScaleSteps[static_cast<std::size_t>(scaleLevel)];
    return limits;
}

bool VideoRateController::_stepDown() {
    const bool canFrame = _frameLevel + 1 < static_cast<int>(kFrameRateSteps.size()) &&
                          _withLevels(_frameLevel + 1, _scaleLevel).frameRate <
                              _withLevels(_frameLevel, _scaleLevel).frameRate;
    const bool canScale = _scaleLevel + 1 < static_cast<int>(kScaleSteps.size());
    if (_ceiling.keepFrameRate ? canScale : !canFrame) {
        if (!canScale) return false;
        ++_scaleLevel;
        return true;
    }
    if (canFrame) {
        ++_frameLevel;
        return true;
    }
    if (!canScale) return false;
    ++_scaleLevel;
    return true;
}

bool VideoRateController::_stepUp() {
    // The reverse of the way down: what was given up last comes back first.
    const bool scaleFirst = !_ceiling.keepFrameRate;
    const double needed = 1.5 * _tuning.lowBitsPerPixel;
    auto tryScale = [&] {
        if (_scaleLevel == 0 || _bitsPerPixel(_withLevels(_frameLevel, _scaleLevel - 1)) < needed)
            return false;
        --_scaleLevel;
        return true;
    };
    auto tryFrame = [&] {
        if (_frameLevel == 0 || _bitsPerPixel(_withLevels(_frameLevel - 1, _scaleLevel)) < needed)
            return false;
        --_frameLevel;
        return true;
    };
    if (scaleFirst) {
        if (_scaleLevel > 0) return tryScale();
        return tryFrame();
    }
    if (_frameLevel > 0) return tryFrame();
    return tryScale();
}

void VideoRateController::_stepFrameRateOrScale(TimePoint now) {
    const bool spaced = !_lastStep || now - *_lastStep >= _tuning.stepSpacing;
    if (!spaced) return;
    if (_bitsPerPixel(_withLevels(_frameLevel, _scaleLevel)) < _tuning.lowBitsPerPixel) {
        if (_stepDown()) _lastStep = now;
        return;
    }
    if ((_frameLevel > 0 || _scaleLevel > 0) && _linkClean &&
        (!_lastStep || now - *_lastStep >= _tuning.stepUpDelay) && _stepUp()) {
        _lastStep = now;
    }
}

void VideoRateController::_clampToCeiling() {
    _target = std::clamp(
        _target,
        std::min(static_cast<double>(_tuning.minBitrate), static_cast<double>(_ceiling.maxBitrate)),
        static_cast<double>(_ceiling.maxBitrate));
    _limits = _withLevels(_frameLevel, _scaleLevel);
}

}  // namespace pellora

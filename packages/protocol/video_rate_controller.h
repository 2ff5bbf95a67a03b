#pragma once
// VideoRateController: fits the host's video to what the link carries, within the session's
// preset. It reads what the link reports (the receiver's RTCP reports: fraction lost, round
// trip, jitter) and what the sender sends, and answers with the encoder's limits: a bit rate,
// a frame rate and a scale-down, never above the preset's.
//
// The bit rate falls at once when the receiver reports loss (above 10 %, to what got through)
// or a round trip that grows past its baseline (a queue building up), holds while loss is
// moderate, and rises slowly (a fixed fraction a second) once the link has been clean for a
// while, and only while the encoder uses a good part of what it is allowed; near the rate at
// which the link last overran it creeps up linearly instead. When the bit rate left is too little
// for the picture (too few bits per pixel and frame), the frame rate goes down, then the resolution
// (or the other way round for a preset that keeps its frame rate); they come back in the reverse
// order when the bit rate can carry them again, each step after a settling time, so the picture
// does not flip back and forth.
//
// Pure logic with an injectable clock; not thread-safe (one owner calls it).

#include <chrono>
#include <functional>
#include <optional>

namespace pellora {

// What the preset allows and what is captured: the ceiling of every limit.
struct VideoCeiling {
    int maxBitrate = 6'000'000;  // bit/s
    int frameRate = 30;
    double scaleDown = 1.0;      // >= 1
    int width = 1920;            // the captured picture, before scaling
    int height = 1080;           //
    bool keepFrameRate = false;  // give up resolution before frame rate
    bool operator==(const VideoCeiling&) const = default;
};

// The encoder's limits now.
struct VideoLimits {
    int bitrate = 0;  // bit/s
    int frameRate = 0;
    double scaleDown = 1.0;
    bool operator==(const VideoLimits&) const = default;
};

// One receiver report on the video the host sends.
struct ReceiverReport {
    double fractionLost = 0;      // 0..1, over the interval the report covers
    double roundTripSeconds = 0;  // 0 when the report gave none
    double jitterSeconds = 0;
};

// The controller's time constants and thresholds; tests shrink the times.
struct VideoRateTuning {
    // No rise for this long after a fall.
    std::chrono::milliseconds holdAfterDecrease{2'000};
    // The rise on a clean link, as a fraction of the bit rate per second.
    double increasePerSecond = 0.08;
    // Frame-rate and resolution steps are at least this far apart.
    std::chrono::milliseconds stepSpacing{1'000};
    // A step back up waits this long after the last step (in either direction).
    std::chrono::milliseconds stepUpDelay{4'000};
    // No rise while the last report is older than this (the reports stopped coming).
    std::chrono::milliseconds reportStale{3'000};
    // The bit rate never goes below this, whatever the link (a link that carries less loses
    // the picture in any case; the frame rate and resolution have been lowered by then).
    int minBitrate = 200'000;
    // Bits per pixel and frame below which the picture is too starved to keep its frame rate
    // or resolution; a step back up needs 1.5 times this after the step.
    double lowBitsPerPixel = 0.02;
};

class VideoRateController {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    // `now` is the clock (empty: std::chrono::steady_clock). Starts at the ceiling.
    explicit VideoRateController(VideoRateTuning tuning = {}, Clock now = {});

    // A new ceiling (preset or capture changed): every limit is clamped to it; what was
    // learned of the link stays.
    void setCeiling(const VideoCeiling& ceiling);
    const VideoCeiling& ceiling() const { return _ceiling; }

    // Back to the ceiling with nothing known of the link (a new session).
    void reset();

    // What the sender sent since the previous call, in bit/s, and a receiver report when a
    // new one came since then. Call regularly (a few times a second); returns the limits.
    const VideoLimits& onSample(double sentBitsPerSecond,
                                const std::optional<ReceiverReport>& report);

    const VideoLimits& limits() const { return _limits; }
    // Some limit is below the ceiling.
    bool adapting() const;
    // Whether the packets the receiver reports lost are worth sending again. Not while the
    // link overruns (the bit rate fell within holdAfterDecrease): then the loss is the link's
    // cap, every packet sent again adds to the overrun and is lost in turn, and the picture
    // needs the bit rate to come down, not more of it.
    bool resendLosses() const { return _resendLosses; }

  private:
    void _onReport(const ReceiverReport& report, TimePoint now);
    void _rise(TimePoint now);
    void _stepFrameRateOrScale(TimePoint now);
    bool _stepDown();
    bool _stepUp();
    VideoLimits _withLevels(int frameLevel, int scaleLevel) const;
    double _bitsPerPixel(const VideoLimits& limits) const;
    void _clampToCeiling();

    VideoRateTuning _tuning;
    Clock _now;
    VideoCeiling _ceiling;
    VideoLimits _limits;
    double _target = 0;   // bit/s, unrounded
    int _frameLevel = 0;  // steps below the ceiling's frame rate
    int _scaleLevel = 0;  // steps below the ceiling's resolution
    double _sentAverage = -1;
    std::optional<TimePoint> _lastSample;
    std::optional<TimePoint> _lastReport;
    std::optional<TimePoint> _lastDecrease;
    std::optional<TimePoint> _lastStep;
    bool _linkClean = true;    // the last report showed neither loss nor a growing delay
    bool _heldByLink = false;  // the bit rate is below the ceiling because of the link
    bool _resendLosses = true;
    double _baseRoundTrip = -1;
    double _lastRoundTrip = -1;
    double _linkLimit = -1;  // bit/s that got through when the link last overran; -1: none
};

}  // namespace pellora

#pragma once
// HostVideoAdaptation: the host's video follows the link. While a host session is connected it
// samples the peer connection's statistics a few times a second (what the video sender sent,
// and the client's receiver reports: fraction lost, round trip), feeds them to a
// VideoRateController whose ceiling is the session's preset, writes the limits it answers to
// the video sender (bit rate live, frame rate through the rate cap, resolution through the
// scale-down), and tells the client ("va") when they change.
//
// HostCaptureController owns it: it sets the ceiling whenever it applies a preset or opens a
// capture, and passes every set of sender parameters through limit().
//
// Thread: the Qt main thread. The session view must outlive this object; the peer connection
// it returns is only used until the next wait.

#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <optional>

#include "protocol/quality_preset.h"
#include "protocol/video_rate_controller.h"
#include "services/host_session_view.h"
#include "webrtc/screen_sources.h"
#include "webrtc/video_sender.h"

namespace pellora {

struct HostVideoAdaptationOptions {
    VideoRateTuning tuning{};
    // How often the statistics are sampled while connected.
    std::chrono::milliseconds sampleInterval{250};
    // The client hears of a changed bit rate at most this often (a change of frame rate,
    // resolution or of adapting at all goes at once).
    std::chrono::milliseconds statusInterval{1'000};
    // False: the statistics are still sampled (sentKbps), but the limits stay the preset's.
    bool followLink = true;
};

class HostVideoAdaptation : public QObject {
    Q_OBJECT
  public:
    explicit HostVideoAdaptation(HostSessionView& session, HostVideoAdaptationOptions options = {},
                                 QObject* parent = nullptr);

    // Sampling starts (the session became connected) or stops and everything learned of the
    // link is forgotten (the session ended).
    void start();
    void reset();

    // The preset and the capture now in force: the ceiling of every limit.
    void setCeiling(QualityPreset preset, const webrtc::DisplayCapture& capture);
    // `parameters` (a preset's) with the limits the link allows now.
    webrtc::RtpSendParameters limit(webrtc::RtpSendParameters parameters) const;

    const VideoLimits& limits() const { return _controller.limits(); }
    bool adapting() const { return _controller.adapting(); }
    // What the video sender sent over the last sample, kbit/s (0 before the first).
    int sentKbps() const { return _sentKbps; }
    // The video sender's key-frame requests (the client's PLI) and key frames made, as of the
    // last sample.
    unsigned long long keyFrameRequests() const { return _keyFrameRequests; }
    unsigned long long keyFramesMade() const { return _keyFramesMade; }
    // Video packets the client reported lost and the sender sent again, as of the last sample.
    unsigned long long packetsResent() const { return _packetsResent; }

  Q_SIGNALS:
    void changed();

  private:
    void _sample();
    QCoro::Task<> _sampleTask();
    void _apply();
    void _sendStatus();

    HostSessionView& _session;
    HostVideoAdaptationOptions _options;
    VideoRateController _controller;
    QTimer _timer;
    bool _sampling = false;  // a statistics request is on its way
    std::uint64_t _generation = 0;
    // The previous sample, to turn counters into rates and to tell a new report from one seen.
    std::optional<std::chrono::steady_clock::time_point> _lastAt;
    double _lastBytesSent = -1;
    std::optional<ReceiverReport> _lastReport;
    double _lastPacketsLost = -1;
    double _lastLossWindow = -1;
    int _sentKbps = 0;
    unsigned long long _keyFrameRequests = 0;
    unsigned long long _keyFramesMade = 0;
    unsigned long long _packetsResent = 0;
    // What the client was last told.
    std::optional<VideoLimits> _told;
    bool _toldAdapting = false;
    std::optional<std::chrono::steady_clock::time_point> _toldAt;
};

}  // namespace pellora

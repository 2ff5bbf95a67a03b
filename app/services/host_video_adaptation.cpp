/*
 * Turns periodic transport statistics into sender limits and client messages. A timer tick passes
 * the guards in _sample(), and a detached coroutine then waits for the statistics, derives a send
 * rate and a possibly new loss report, and hands both to the rate controller. Changed limits go to
 * the video sender, and _sendStatus() decides whether the client hears of them. The generation
 * number ties each request to its session: an answer that arrives after reset() is dropped. A
 * ceiling should be set before samples are worth acting on.
 */
#include "services/host_video_adaptation.h"

#include <QCoroFuture>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "core/detached_task.h"
#include "protocol/input_protocol.h"
#include "services/host_capture_plan.h"
#include "webrtc/peer_connection.h"

namespace pellora {

namespace {

std::optional<double> numberOf(const QVariantMap& values, const char* key) {
    const QVariant value = values.value(QString::fromLatin1(key));
    if (!value.isValid() || !value.canConvert<double>()) return std::nullopt;
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// What the statistics say of the video this host sends: the bytes sent so far, and the
// client's latest receiver report on it.
struct SenderReading {
    std::optional<double> bytesSent;
    std::optional<ReceiverReport> report;
    double packetsLost = -1;
    // Which of the peer's loss windows the report's loss is over; -1 when not known.
    double lossWindow = -1;
};

// Entries are matched by kind and type, and a later match overwrites an earlier one. A remote
// report without fractionLost is skipped whole; a missing round trip or jitter becomes 0, while
// missing loss counters stay -1, meaning not known.
SenderReading readSender(const std::vector<webrtc::StatsReport>& reports) {
    SenderReading reading;
    for (const webrtc::StatsReport& r : reports) {
        const bool video =
            r.values.value(QStringLiteral("kind")).toString() == QStringLiteral("video");
        if (!video) continue;
        if (r.type == "outbound-rtp") {
            reading.bytesSent = numberOf(r.values, "bytesSent");
        } else if (r.type == "remote-inbound-rtp") {
            const auto lost = numberOf(r.values, "fractionLost");
            if (!lost) continue;
            ReceiverReport report;
            report.fractionLost = *lost;
            report.roundTripSeconds = numberOf(r.values, "roundTripTime").value_or(0);
            report.jitterSeconds = numberOf(r.values, "jitter").value_or(0);
            reading.report = report;
            reading.packetsLost = numberOf(r.values, "packetsLost").value_or(-1);
            reading.lossWindow = numberOf(r.values, "lossWindow").value_or(-1);
        }
    }
    return reading;
}

bool sameReport(const ReceiverReport& a, const ReceiverReport& b) {
    return a.fractionLost == b.fractionLost && a.roundTripSeconds == b.roundTripSeconds &&
           a.jitterSeconds == b.jitterSeconds;
}

}  // namespace

HostVideoAdaptation::HostVideoAdaptation(HostSessionView& session,
                                         HostVideoAdaptationOptions options, QObject* parent)
    : QObject(parent), _session(session), _options(options), _controller(options.tuning) {
    _timer.setInterval(_options.sampleInterval);
    connect(&_timer, &QTimer::timeout, this, &HostVideoAdaptation::_sample);
}

void HostVideoAdaptation::start() {
    _generation = _session.generation();
    if (!_timer.isActive()) _timer.start();
}

// _sampling is left as it is: a request still on its way clears it when its answer comes.
void HostVideoAdaptation::reset() {
    _timer.stop();
    _controller.reset();
    _lastAt.reset();
    _lastBytesSent = -1;
    _lastReport.reset();
    _lastPacketsLost = -1;
    _sentKbps = 0;
    _keyFrameRequests = 0;
    _keyFramesMade = 0;
    _told.reset();
    _toldAdapting = false;
    _toldAt.reset();
    ++_generation;  // a statistics request on its way is for the session that ended
}

// Stores the ceiling in the controller without touching the sender. The frame rate is the lower of
// the two: a preset of 60 over a capture of 30 gives 30.
void HostVideoAdaptation::setCeiling(QualityPreset preset, const webrtc::DisplayCapture& capture) {
    const QualityPresetInfo& info = qualityPresetInfo(preset);
    VideoCeiling ceiling;
    ceiling.maxBitrate = info.maxKbps * 1000;
    ceiling.frameRate = std::min(info.frameRate, capture.frameRate);
    ceiling.scaleDown = info.scaleResolutionDownBy;
    ceiling.width = capture.source.width;
    ceiling.height = capture.source.height;
    ceiling.keepFrameRate = info.degradationPreference == "maintain-framerate";
    _controller.setCeiling(ceiling);
}

// Tightens and never loosens: values already stricter than the link's limits stay. Without
// encodings there is nothing to limit.
webrtc::RtpSendParameters HostVideoAdaptation::limit(webrtc::RtpSendParameters parameters) const {
    if (parameters.encodings.empty()) return parameters;
    const VideoLimits& limits = _controller.limits();
    webrtc::RtpEncodingParameters& e = parameters.encodings.front();
    e.maxBitrate = std::min(e.maxBitrate.value_or(limits.bitrate), limits.bitrate);
    // The minimum must not exceed the lowered maximum: with a minimum of 4,000,000 and a maximum
    // cut to 3,000,000, both become 3,000,000.
    if (e.minBitrate) e.minBitrate = std::min(*e.minBitrate, *e.maxBitrate);
    e.maxFramerate =
        std::min(e.maxFramerate.value_or(limits.frameRate), static_cast<double>(limits.frameRate));
    // A larger divisor means a smaller picture, so the stricter value here is the maximum.
    e.scaleResolutionDownBy = std::max(e.scaleResolutionDownBy.value_or(1.0), limits.scaleDown);
    return parameters;
}

void HostVideoAdaptation::_sample() {
    if (_sampling) return;  // the previous request is still on its way
    if (_session.generation() != _generation || _session.role() != SessionRole::host ||
        _session.phase() != SessionPhase::connected) {
        return;
    }
    startDetached(_sampleTask(), QStringLiteral("video adaptation"));
}

QCoro::Task<> HostVideoAdaptation::_sampleTask() {
    webrtc::PeerConnection* peer = _session.peerConnection();
    if (!peer || !peer->videoSender() || !peer->videoSender()->isAttached()) co_return;
    QPointer<HostVideoAdaptation> self(this);
    const std::uint64_t generation = _generation;
    // Set after the early return above, which would otherwise leave the flag set and block every
    // later tick.
    _sampling = true;
    auto stats = peer->getStats();
    const auto result = co_await stats;
    // The object may have been destroyed during the wait, so this check comes before any member is
    // used.
    if (!self) co_return;
    // Cleared before the generation check, so that a stale or failed answer does not stop
    // sampling.
    _sampling = false;
    if (_generation != generation || !result.ok()) co_return;

    const SenderReading reading = readSender(*result.value);
    const auto now = std::chrono::steady_clock::now();
    double sentBps = -1;
    if (reading.bytesSent) {
        // A rate needs an earlier sample and a counter that has not gone backwards; otherwise
        // sentBps stays -1 and this sample just becomes the new baseline. Example: 62,500 more
        // bytes in 0.25 s are 2,000,000 bit/s, stored below as 2000 kbit/s.
        if (_lastAt && _lastBytesSent >= 0 && *reading.bytesSent >= _lastBytesSent) {
            const double elapsed = std::chrono::duration<double>(now - *_lastAt).count();
            if (elapsed > 0) sentBps = (*reading.bytesSent - _lastBytesSent) * 8.0 / elapsed;
        }
        _lastBytesSent = *reading.bytesSent;
        _lastAt = now;
    }
    // The statistics repeat the latest report until the next comes: only a changed one counts.
    // The peer reports more often than it measures loss (every window of some 400 ms); the
    // round trip changes with every report, but a window's loss counts once, or a cap would
    // cut the bit rate for the same loss again and again.
    std::optional<ReceiverReport> fresh;
    // With a known loss window, its number alone decides. Without one, a report is new if it is
    // the first or if any of its figures or the lost-packet count differs.
    const bool newReport =
        reading.report &&
        (reading.lossWindow >= 0 ? reading.lossWindow != _lastLossWindow
                                 : !_lastReport || !sameReport(*reading.report, *_lastReport) ||
                                       reading.packetsLost != _lastPacketsLost);
    if (newReport) {
        fresh = reading.report;
        _lastReport = reading.report;
        _lastPacketsLost = reading.packetsLost;
        _lastLossWindow = reading.lossWindow;
    }
    if (sentBps >= 0) _sentKbps = static_cast<int>(std::lround(sentBps / 1000.0));
    // Fetched again, as the pointer from before the wait may no longer be valid.
    if (webrtc::PeerConnection* now = _session.peerConnection(); now && now->videoSender()) {
        _keyFrameRequests = now->videoSender()->keyFrameRequests();
        _keyFramesMade = now->videoSender()->keyFramesMade();
        _packetsResent = now->videoSender()->packetsResent();
    }
    // The controller gets no samples here, so its limits do not move and the client is told
    // nothing.
    if (!_options.followLink) {
        Q_EMIT changed();
        co_return;
    }
    const VideoLimits before = _controller.limits();
    _controller.onSample(sentBps, fresh);
    if (!(before == _controller.limits())) _apply();
    if (webrtc::PeerConnection* now = _session.peerConnection(); now && now->videoSender()) {
        now->videoSender()->setResending(_controller.resendLosses());
    }
    _sendStatus();
    Q_EMIT changed();
}

// limit() can only tighten, so the preset's values are laid over the sender's current parameters
// first; otherwise a bit rate once lowered could not rise again.
void HostVideoAdaptation::_apply() {
    webrtc::PeerConnection* peer = _session.peerConnection();
    webrtc::VideoSender* sender = peer ? peer->videoSender() : nullptr;
    if (!sender) return;
    // The preset's limits, with the link's on top.
    sender->setParameters(limit(parametersForPreset(sender->parameters(), _session.quality())));
}

void HostVideoAdaptation::_sendStatus() {
    const VideoLimits& limits = _controller.limits();
    const bool adapting = _controller.adapting();
    const auto now = std::chrono::steady_clock::now();
    const bool shapeChanged = !_told || adapting != _toldAdapting ||
                              limits.frameRate != _told->frameRate ||
                              limits.scaleDown != _told->scaleDown;
    const bool rateChanged = _told && limits.bitrate != _told->bitrate;
    const bool due = !_toldAt || now - *_toldAt >= _options.statusInterval;
    // A bit rate change that comes too early is held back, not lost: _told keeps the old value, so
    // later samples compare against it again. With the default interval, a change 250 ms after the
    // last message goes out with the first sample at least 1000 ms after it, unless the rate has
    // returned to the told value by then.
    if (!shapeChanged && !(rateChanged && due)) return;
    _told = limits;
    _toldAdapting = adapting;
    _toldAt = now;
    _session.sendControlText(InputProtocol::encodeVideoAdaptation(
        adapting, static_cast<int>(std::lround(limits.bitrate / 1000.0)), limits.frameRate));
}

}  // namespace pellora

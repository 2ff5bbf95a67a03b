#pragma once
// The pure rules of host capture: the monitor list built from the screen sources, the capture
// options tried in order, and the video sender parameters a quality preset asks for.
// Plain functions; any thread.

#include <string>
#include <vector>

#include "protocol/quality_preset.h"
#include "protocol/remote_monitor_info.h"
#include "webrtc/screen_sources.h"
#include "webrtc/video_sender.h"

namespace pellora {

// One entry per source, in the sources' order: index i, the source's id, its name or
// "Monitor <i + 1>" when the name is empty.
std::vector<RemoteMonitorInfo> monitorsFromSources(
    const std::vector<webrtc::ScreenSource>& sources);

// `wanted` clamped to the sources (0 when there are none).
int clampMonitorIndex(int wanted, std::size_t sourceCount);

// The capture options to try, best first, for a source (empty: none known), the cursor option
// and the frame rate: with a source, (source, cursor, rate), then (source, no cursor, rate),
// then (source, no cursor, the capture's default rate); without one, (first source, cursor,
// rate), then (first source, no cursor, default rate). `display` goes into every entry.
std::vector<webrtc::DisplayCaptureOptions> captureAttempts(const std::string& display,
                                                           const std::string& sourceId,
                                                           bool showCursor, int frameRate);

// `current` with the preset applied: its first encoding (or a new one) made active with the
// preset's maximum and minimum bit rate (kbit/s x 1000), frame rate and scale-down, as the
// only encoding, and the degradation preference mapped from the preset's name
// ("maintain-framerate", "maintain-resolution", anything else balanced).
webrtc::RtpSendParameters parametersForPreset(webrtc::RtpSendParameters current,
                                              QualityPreset preset);

}  // namespace pellora

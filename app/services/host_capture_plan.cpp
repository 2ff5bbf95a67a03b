/*
 * Turns screen sources, a wanted monitor index and capture settings into plain values, keeping no
 * state between calls. The monitor list and the clamped index both count from 0 in source order,
 * so an index clamped against the same sources picks an entry of that list whenever there is one.
 * The capture attempts and the sender parameters are only built here: running the attempts in turn
 * and handing the parameters to a sender is left to the caller.
 */
#include "services/host_capture_plan.h"

#include <algorithm>

namespace pellora {

std::vector<RemoteMonitorInfo> monitorsFromSources(
    const std::vector<webrtc::ScreenSource>& sources) {
    std::vector<RemoteMonitorInfo> monitors;
    monitors.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        RemoteMonitorInfo info;
        info.index = static_cast<int>(i);
        info.id = sources[i].id;
        info.name = sources[i].name.empty() ? "Monitor " + std::to_string(i + 1) : sources[i].name;
        monitors.push_back(std::move(info));
    }
    return monitors;
}

int clampMonitorIndex(int wanted, std::size_t sourceCount) {
    // With no sources the upper bound below would be -1, and std::clamp is undefined when the high
    // bound lies under the low one.
    if (sourceCount == 0) return 0;
    // With two sources the range is 0 to 1, so 5 becomes 1 and -3 becomes 0.
    return std::clamp(wanted, 0, static_cast<int>(sourceCount) - 1);
}

std::vector<webrtc::DisplayCaptureOptions> captureAttempts(const std::string& display,
                                                           const std::string& sourceId,
                                                           bool showCursor, int frameRate) {
    // Read from a default-constructed options object, so the last attempt follows the library's
    // own default rate.
    const int defaultRate = webrtc::DisplayCaptureOptions{}.frameRate;
    auto attempt = [&](bool cursor, int rate) {
        webrtc::DisplayCaptureOptions options;
        options.display = display;
        options.sourceId = sourceId;
        options.showCursor = cursor;
        options.frameRate = rate;
        return options;
    };
    if (!sourceId.empty()) {
        return {attempt(showCursor, frameRate), attempt(false, frameRate),
                attempt(false, defaultRate)};
    }
    return {attempt(showCursor, frameRate), attempt(false, defaultRate)};
}

webrtc::RtpSendParameters parametersForPreset(webrtc::RtpSendParameters current,
                                              QualityPreset preset) {
    const QualityPresetInfo& info = qualityPresetInfo(preset);
    // Starting from the first encoding keeps the fields that the preset does not overwrite.
    webrtc::RtpEncodingParameters encoding =
        current.encodings.empty() ? webrtc::RtpEncodingParameters{} : current.encodings.front();
    encoding.active = true;
    encoding.maxBitrate = info.maxKbps * 1000;
    encoding.minBitrate = info.minKbps * 1000;
    encoding.maxFramerate = info.frameRate;
    encoding.scaleResolutionDownBy = info.scaleResolutionDownBy;
    current.encodings = {encoding};
    if (info.degradationPreference == "maintain-framerate") {
        current.degradationPreference = webrtc::DegradationPreference::maintainFramerate;
    } else if (info.degradationPreference == "maintain-resolution") {
        current.degradationPreference = webrtc::DegradationPreference::maintainResolution;
    } else {
        current.degradationPreference = webrtc::DegradationPreference::balanced;
    }
    return current;
}

}  // namespace pellora

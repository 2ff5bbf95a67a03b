#pragma once
// The X screen's monitors as capture sources, and opening a display capture of one of them.
// Any thread (each call opens its own X connection).

#include <string>
#include <vector>

#include "webrtc/rtc_types.h"

namespace pellora::webrtc {

// One capturable monitor: a rectangle of the X screen.
struct ScreenSource {
    std::string id;    // the RandR monitor name ("DP-1"), or "screen" for the whole screen
    std::string name;  // shown to users; may be empty
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
};

// The monitors of `display` ("" = $DISPLAY), primary first, then in RandR order. A screen
// without RandR monitors gives one source "screen" covering the whole root window. Fails when
// the display cannot be opened.
RtcResult<std::vector<ScreenSource>> listScreenSources(const std::string& display = {});

struct DisplayCaptureOptions {
    std::string display;   // X display name, "" = $DISPLAY
    std::string sourceId;  // "" = the first source (the primary monitor)
    bool showCursor = false;
    int frameRate = 30;  // 1..120
};

// What a video sender captures: a resolved monitor rectangle, the cursor option and the rate.
// A plain value: it holds no X or GStreamer resources, so there is nothing to stop.
struct DisplayCapture {
    std::string display;
    ScreenSource source;
    bool showCursor = false;
    int frameRate = 30;
};

// Checks the options against the display's current monitors. Fails with a clear message when
// the display cannot be opened, the source id is unknown, the frame rate is out of range or
// the capture's GStreamer element (appsrc) is not installed.
RtcResult<DisplayCapture> openDisplayCapture(const DisplayCaptureOptions& options);

}  // namespace pellora::webrtc

#pragma once
// The X screen's monitors as capture sources, and opening a display capture of one of them;
// the same for the streams of a desktop portal's screen cast (Wayland). The X functions run on
// any thread (each call opens its own X connection); the portal's on the Qt main thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/rtc_types.h"

namespace pellora::webrtc {

class PortalScreenCast;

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
//
// A capture of a portal's stream holds the screen cast, which stays open (and its PipeWire
// connection with it) while any copy of the capture exists; `display` is then empty and the
// source's rectangle is the stream's picture.
struct DisplayCapture {
    std::string display;
    ScreenSource source;
    bool showCursor = false;
    int frameRate = 30;
    std::shared_ptr<PortalScreenCast> portalCast;  // null for an X screen
    std::uint32_t pipeWireNode = 0;                // the cast's stream read
};

// Checks the options against the display's current monitors. Fails with a clear message when
// the display cannot be opened, the source id is unknown, the frame rate is out of range or
// the capture's GStreamer element (appsrc) is not installed.
RtcResult<DisplayCapture> openDisplayCapture(const DisplayCaptureOptions& options);

// The monitors of a running screen cast, in the portal's order: ids are the streams' ids,
// names are empty, the first is primary.
std::vector<ScreenSource> portalScreenSources(const PortalScreenCast& cast);

// The capture of the cast's stream `sourceId` ("" = the first), at `frameRate`. The cursor
// option is the cast's. Fails when the stream is unknown, its size is unknown, the frame rate
// is out of range or GStreamer's pipewiresrc is not installed (gstreamer1.0-pipewire).
RtcResult<DisplayCapture> openPortalCapture(std::shared_ptr<PortalScreenCast> cast,
                                            const std::string& sourceId, int frameRate);

}  // namespace pellora::webrtc

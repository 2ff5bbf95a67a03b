/*
 * Finds out what can be captured and builds the DisplayCapture that describes one choice. For X,
 * the monitors are listed through XRandR, with the whole root window as the fallback, and
 * openDisplayCapture() picks from that list. For the desktop portal, the streams of an existing
 * cast take the place of the monitors. Both open functions check the frame rate and the needed
 * GStreamer element before they choose a source, and they report problems as failed results.
 */
#include "webrtc/screen_sources.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "webrtc/gst_runtime.h"
#include "webrtc/portal_screen_cast.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace pellora::webrtc {
namespace {

// These deleters free what Xlib hands out on every return path. In listScreenSources() the
// connection is declared before the monitors and atom names, so it is closed after they are freed.
struct DisplayClose {
    void operator()(Display* d) const {
        if (d) XCloseDisplay(d);
    }
};
struct MonitorsFree {
    void operator()(XRRMonitorInfo* m) const {
        if (m) XRRFreeMonitors(m);
    }
};
struct XFreeDeleter {
    void operator()(char* p) const {
        if (p) XFree(p);
    }
};

}  // namespace

// A successful result holds at least one source, with a primary monitor at the front when there is
// one. openDisplayCapture() relies on both when no source is named.
RtcResult<std::vector<ScreenSource>> listScreenSources(const std::string& display) {
    using Result = RtcResult<std::vector<ScreenSource>>;
    const char* name = display.empty() ? nullptr : display.c_str();
    std::unique_ptr<Display, DisplayClose> dpy(XOpenDisplay(name));
    if (!dpy) {
        const char* env = std::getenv("DISPLAY");
        return Result::failure("cannot open X display \"" +
                               (display.empty() ? std::string(env ? env : "") : display) + "\"");
    }
    const Window root = DefaultRootWindow(dpy.get());
    std::vector<ScreenSource> sources;
    int eventBase = 0;
    int errorBase = 0;
    if (XRRQueryExtension(dpy.get(), &eventBase, &errorBase)) {
        int count = 0;
        std::unique_ptr<XRRMonitorInfo, MonitorsFree> monitors(
            XRRGetMonitors(dpy.get(), root, True, &count));
        for (int i = 0; monitors && i < count; ++i) {
            const XRRMonitorInfo& m = monitors.get()[i];
            if (m.width <= 0 || m.height <= 0) continue;
            ScreenSource source;
            std::unique_ptr<char, XFreeDeleter> atom(
                m.name != None ? XGetAtomName(dpy.get(), m.name) : nullptr);
            // A monitor without a name gets an id from its place in XRandR's list, such as
            // "monitor-1" for the second. Skipped monitors still count, and the later reordering
            // does not change the id.
            source.id = atom ? atom.get() : "monitor-" + std::to_string(i);
            source.name = atom ? atom.get() : "";
            source.x = m.x;
            source.y = m.y;
            source.width = m.width;
            source.height = m.height;
            source.primary = m.primary != 0;
            sources.push_back(std::move(source));
        }
        // Moves primary monitors to the front and keeps XRandR's order otherwise: A, B (primary),
        // C becomes B, A, C.
        std::stable_partition(sources.begin(), sources.end(),
                              [](const ScreenSource& s) { return s.primary; });
    }
    // Reached without XRandR, without a monitor list, or when no monitor has a usable size. The
    // root window's full area then stands as a single primary source.
    if (sources.empty()) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(dpy.get(), root, &attributes);
        sources.push_back({"screen", "", 0, 0, attributes.width, attributes.height, true});
    }
    return Result::success(std::move(sources));
}

// The X connection used for listing is closed again by the time this returns; the result carries
// only the display's name, the chosen rectangle and the settings.
RtcResult<DisplayCapture> openDisplayCapture(const DisplayCaptureOptions& options) {
    using Result = RtcResult<DisplayCapture>;
    if (options.frameRate < 1 || options.frameRate > 120) {
        return Result::failure("frame rate " + std::to_string(options.frameRate) +
                               " is outside 1..120");
    }
    if (!hasElement("appsrc")) {
        return Result::failure("GStreamer element appsrc is missing (gstreamer1.0-plugins-base)");
    }
    auto sources = listScreenSources(options.display);
    if (!sources.ok()) return Result::failure(sources.error);
    const auto& list = *sources.value;
    auto it = list.begin();
    // An empty id means the first source, while an unknown id is an error and does not fall back
    // to another screen.
    if (!options.sourceId.empty()) {
        it = std::find_if(list.begin(), list.end(),
                          [&](const ScreenSource& s) { return s.id == options.sourceId; });
        if (it == list.end()) {
            return Result::failure("no screen source \"" + options.sourceId + "\"");
        }
    }
    DisplayCapture capture;
    capture.display = options.display;
    capture.source = *it;
    capture.showCursor = options.showCursor;
    capture.frameRate = options.frameRate;
    return Result::success(std::move(capture));
}

std::vector<ScreenSource> portalScreenSources(const PortalScreenCast& cast) {
    std::vector<ScreenSource> sources;
    for (const PortalStream& stream : cast.streams()) {
        // sources.empty() is read before the push, so only the first stream is marked primary.
        sources.push_back(
            {stream.id, "", stream.x, stream.y, stream.width, stream.height, sources.empty()});
    }
    return sources;
}

// `cast` must not be null. An empty id picks the first stream, as with X sources.
RtcResult<DisplayCapture> openPortalCapture(std::shared_ptr<PortalScreenCast> cast,
                                            const std::string& sourceId, int frameRate) {
    using Result = RtcResult<DisplayCapture>;
    if (frameRate < 1 || frameRate > 120) {
        return Result::failure("frame rate " + std::to_string(frameRate) + " is outside 1..120");
    }
    if (!hasElement("pipewiresrc")) {
        return Result::failure("GStreamer element pipewiresrc is missing (gstreamer1.0-pipewire)");
    }
    const std::vector<PortalStream>& streams = cast->streams();
    auto it = streams.begin();
    if (!sourceId.empty()) {
        it = std::find_if(streams.begin(), streams.end(),
                          [&](const PortalStream& s) { return s.id == sourceId; });
    }
    // Catches an unknown id and also a cast without streams, where begin() already equals end().
    if (it == streams.end()) return Result::failure("no screen-cast stream \"" + sourceId + "\"");
    if (it->width <= 0 || it->height <= 0) {
        return Result::failure("the desktop portal did not say the size of its screen cast");
    }
    DisplayCapture capture;
    capture.source = {it->id, "", it->x, it->y, it->width, it->height, it == streams.begin()};
    capture.showCursor = cast->showsCursor();
    capture.frameRate = frameRate;
    capture.pipeWireNode = it->node;
    // Moved last, because the lines above still reach the streams and the cursor setting through
    // `cast`. The capture then shares ownership, which keeps the cast object alive as long as the
    // capture holds it.
    capture.portalCast = std::move(cast);
    return Result::success(std::move(capture));
}

}  // namespace pellora::webrtc

/*
 * Lists displays and reads or changes their modes through RandR. displays() yields the ids the
 * other methods take, and a mode id from modes() is what setMode() looks up again. Each call asks
 * the server anew, so no ids or geometry are kept between calls. Replies sit in unique_ptr
 * wrappers with the matching free function, and setMode() adds a server grab around its queries
 * and changes.
 */
#include "host_bridge/platform/x11/display_configuration_x11.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cmath>

// X headers last: they define macros (Bool, Status) that clash with Qt's.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace pellora {

Q_DECLARE_LOGGING_CATEGORY(lcHostBridgePlugin)

namespace {

struct ResourcesDeleter {
    void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct OutputInfoDeleter {
    void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct CrtcInfoDeleter {
    void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
// XRRGetMonitors returns the whole array as one block, so freeing the first element's pointer
// releases every monitor.
struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* m) const { XRRFreeMonitors(m); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesDeleter>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputInfoDeleter>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcInfoDeleter>;
using Monitors = std::unique_ptr<XRRMonitorInfo, MonitorsDeleter>;

// Makes sure a server grab is released on every path.
class ServerGrab {
  public:
    explicit ServerGrab(Display* d) : _d(d) { XGrabServer(_d); }
    ~ServerGrab() {
        XUngrabServer(_d);
        // The ungrab is only buffered until the sync sends it; without that, other clients would
        // stay blocked until later traffic on this connection.
        XSync(_d, False);
    }
    // A copy would ungrab the server a second time, or earlier than intended.
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

  private:
    Display* _d;
};

bool isSideways(Rotation rotation) {
    // Rotation is a bit mask that can also hold reflection bits, hence the mask test: RR_Rotate_90
    // with RR_Reflect_X still counts as sideways.
    return (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
}

DisplayMode toMode(const XRRModeInfo& info, Rotation rotation) {
    DisplayMode mode;
    mode.id = info.id;
    // RandR gives mode sizes unrotated. A 1920x1080 mode on a CRTC turned by 90 degrees becomes
    // 1080x1920 here, matching the area it covers on the screen.
    mode.width = static_cast<int>(isSideways(rotation) ? info.height : info.width);
    mode.height = static_cast<int>(isSideways(rotation) ? info.width : info.height);
    mode.pixelWidth = mode.width;
    mode.pixelHeight = mode.height;
    if (info.hTotal != 0 && info.vTotal != 0) {
        // Pixel clock divided by the pixels of a full frame, blanking included: 148500000 / (2200
        // * 1125) gives 60 Hz. With a zero total the refresh keeps the default of DisplayMode.
        mode.refresh = double(info.dotClock) / (double(info.hTotal) * double(info.vTotal));
    }
    // Interlaced and double-scan modes stay in the list and are only flagged.
    mode.usableForDesktop = (info.modeFlags & (RR_Interlace | RR_DoubleScan)) == 0;
    return mode;
}

// The result points into `res` and is valid only while that is alive; an id not in the table gives
// nullptr.
const XRRModeInfo* findMode(const XRRScreenResources* res, RRMode id) {
    for (int i = 0; i < res->nmode; ++i) {
        if (res->modes[i].id == id) return &res->modes[i];
    }
    return nullptr;
}

}  // namespace

X11DisplayConfiguration::X11DisplayConfiguration(std::shared_ptr<X11Connection> connection)
    : _x(std::move(connection)) {}

std::vector<DisplayInfo> X11DisplayConfiguration::displays() {
    Display* d = _x->display();
    int count = 0;
    // True limits the answer to active monitors.
    Monitors monitors(XRRGetMonitors(d, _x->root(), True, &count));
    std::vector<DisplayInfo> list;
    if (!monitors) {
        // No RandR 1.5: the whole screen is one display.
        list.push_back(
            {0, QStringLiteral("screen"),
             QRect(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)))});
        return list;
    }
    // The "Current" variant returns what the server already knows, without the slow probing of
    // outputs that XRRGetScreenResources can cause.
    Resources res(XRRGetScreenResourcesCurrent(d, _x->root()));
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors.get()[i];
        DisplayInfo info;
        info.bounds = QRect(m.x, m.y, m.width, m.height);
        if (m.noutput > 0 && res) {
            info.id = static_cast<std::uint32_t>(m.outputs[0]);
            OutputInfo output(XRRGetOutputInfo(d, res.get(), m.outputs[0]));
            if (output) info.name = QString::fromLocal8Bit(output->name, output->nameLen);
        } else {
            // A monitor without outputs (set up by hand) has no modes; its name atom tells it
            // apart.
            info.id = static_cast<std::uint32_t>(m.name);
            char* atomName = XGetAtomName(d, m.name);
            if (atomName != nullptr) {
                info.name = QString::fromLocal8Bit(atomName);
                XFree(atomName);
            }
        }
        if (m.primary) {
            // Inserting at the front leaves the order of the monitors already listed unchanged.
            list.insert(list.begin(), info);
        } else {
            list.push_back(info);
        }
    }
    return list;
}

std::optional<DisplayMode> X11DisplayConfiguration::currentMode(std::uint32_t displayId) {
    Display* d = _x->display();
    // Must come before the queries: the constructor clears the recorded error, and the check below
    // relies on seeing theirs.
    X11Connection::ErrorTrap trap(*_x);
    Resources res(XRRGetScreenResourcesCurrent(d, _x->root()));
    if (!res) return std::nullopt;
    OutputInfo output(XRRGetOutputInfo(d, res.get(), displayId));
    // An id that names no output raises an X error, which the trap reports. An output with CRTC 0
    // is switched off and so has no current mode.
    if (trap.status() != 0 || !output || output->crtc == 0) return std::nullopt;
    CrtcInfo crtc(XRRGetCrtcInfo(d, res.get(), output->crtc));
    if (!crtc || crtc->mode == 0) return std::nullopt;
    const XRRModeInfo* info = findMode(res.get(), crtc->mode);
    if (info == nullptr) return std::nullopt;
    return toMode(*info, crtc->rotation);
}

std::optional<std::vector<DisplayMode>> X11DisplayConfiguration::modes(std::uint32_t displayId) {
    Display* d = _x->display();
    X11Connection::ErrorTrap trap(*_x);
    Resources res(XRRGetScreenResourcesCurrent(d, _x->root()));
    if (!res) return std::nullopt;
    OutputInfo output(XRRGetOutputInfo(d, res.get(), displayId));
    if (trap.status() != 0 || !output) return std::nullopt;
    // An output that is switched off has no rotation to apply, so its modes are listed unrotated.
    Rotation rotation = RR_Rotate_0;
    if (output->crtc != 0) {
        CrtcInfo crtc(XRRGetCrtcInfo(d, res.get(), output->crtc));
        if (crtc) rotation = crtc->rotation;
    }
    std::vector<DisplayMode> list;
    for (int i = 0; i < output->nmode; ++i) {
        // The output lists only mode ids; sizes and timings are in the screen resources. An id
        // without an entry there is left out. An output with no modes gives an empty list, while a
        // failed query gives nullopt.
        if (const XRRModeInfo* info = findMode(res.get(), output->modes[i])) {
            list.push_back(toMode(*info, rotation));
        }
    }
    return list;
}

// Returns 0 on success, -1 when a lookup comes back empty, and otherwise a RandR status or X error
// code. Of `mode` only the id is used; the size is taken from the server's own table.
int X11DisplayConfiguration::setMode(std::uint32_t displayId, const DisplayMode& mode) {
    Display* d = _x->display();
    X11Connection::ErrorTrap trap(*_x);
    // Keeps other clients from changing the layout between the queries and the CRTC change. Being
    // declared after the trap, it is released first.
    ServerGrab grab(d);
    Resources res(XRRGetScreenResourcesCurrent(d, _x->root()));
    if (!res) return -1;
    OutputInfo output(XRRGetOutputInfo(d, res.get(), displayId));
    if (!output || output->crtc == 0) return -1;
    const XRRModeInfo* info = findMode(res.get(), static_cast<RRMode>(mode.id));
    if (info == nullptr) return -1;
    CrtcInfo target(XRRGetCrtcInfo(d, res.get(), output->crtc));
    if (!target) return -1;
    const int newW = static_cast<int>(isSideways(target->rotation) ? info->height : info->width);
    const int newH = static_cast<int>(isSideways(target->rotation) ? info->width : info->height);

    // The screen must hold every CRTC: the new bounding box.
    int boxW = target->x + newW;
    int boxH = target->y + newH;
    // Example: the target at x 0 gets a 2560 wide mode, and a neighbour at x 1920 is 1920 wide.
    // The box is then max(2560, 3840) = 3840 wide.
    for (int i = 0; i < res->ncrtc; ++i) {
        // The target's old size must not count, since the new mode replaces it.
        if (res->crtcs[i] == output->crtc) continue;
        CrtcInfo other(XRRGetCrtcInfo(d, res.get(), res->crtcs[i]));
        if (!other || other->mode == 0) continue;
        // A CRTC's width and height already include its rotation, so no swap is needed as for mode
        // sizes.
        boxW = std::max(boxW, other->x + static_cast<int>(other->width));
        boxH = std::max(boxH, other->y + static_cast<int>(other->height));
    }
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    XRRGetScreenSizeRange(d, _x->root(), &minW, &minH, &maxW, &maxH);
    // Refused before anything has been changed on the server.
    if (boxW > maxW || boxH > maxH) return BadValue;
    boxW = std::max(boxW, minW);
    boxH = std::max(boxH, minH);

    const int screen = DefaultScreen(d);
    const int curW = DisplayWidth(d, screen);
    const int curH = DisplayHeight(d, screen);
    // Keep the physical size per pixel, so the DPI clients compute stays what it was.
    const double mmPerPxW = curW > 0 ? double(DisplayWidthMM(d, screen)) / curW : 0.26;
    // A screen 508 mm wide at 1920 pixels has about 0.265 mm per pixel, so growing it to 3840
    // pixels announces 1016 mm. The fallback of 0.26 avoids a division by zero.
    const double mmPerPxH = curH > 0 ? double(DisplayHeightMM(d, screen)) / curH : 0.26;
    auto resizeScreen = [&](int w, int h) {
        XRRSetScreenSize(d, _x->root(), w, h, std::max(1, int(std::lround(w * mmPerPxW))),
                         std::max(1, int(std::lround(h * mmPerPxH))));
    };
    // Growing comes first because the server rejects a CRTC that reaches outside the screen. Each
    // side keeps the larger value: from 1920x1200 with a box of 2560x1080 the screen becomes
    // 2560x1200.
    if (boxW > curW || boxH > curH) {
        resizeScreen(std::max(boxW, curW), std::max(boxH, curH));
        // The resize moved the configuration's time stamp on: read it again.
        res.reset(XRRGetScreenResourcesCurrent(d, _x->root()));
        if (!res) return -1;
    }
    // Position, rotation and outputs are passed back as read, so the mode is all that changes.
    const Status status = XRRSetCrtcConfig(d, res.get(), output->crtc, CurrentTime, target->x,
                                           target->y, static_cast<RRMode>(mode.id),
                                           target->rotation, target->outputs, target->noutput);
    if (status != RRSetConfigSuccess) {
        qCInfo(lcHostBridgePlugin) << "HostBridge: mode change refused, status" << status;
        return static_cast<int>(status);
    }
    // The screen is not shrunk back to the new bounding box: desktops lay out by the monitor
    // rectangles RandR announces, and a later switch back then never needs a resize (which
    // some servers, Xvfb among them, refuse to combine with a CRTC change).
    const int error = trap.status();
    // XRRSetScreenSize has no reply, so its errors surface through this round trip even when the
    // CRTC call reported success.
    if (error != 0)
        qCInfo(lcHostBridgePlugin) << "HostBridge: mode change failed, X error" << error;
    return error;
}

}  // namespace pellora

#include "webrtc/pipewire_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <algorithm>
#include <string>

#include "webrtc/portal_screen_cast.h"
#include "webrtc/screen_capture.h"

namespace pellora::webrtc {

Q_LOGGING_CATEGORY(lcPipeWire, "pellora.webrtc.pipewire")

namespace {

// An unchanged screen is still sent this often, so the picture heals after any loss.
constexpr guint kKeepaliveMs = 1000;

// Every picture is stamped with the pipeline's running time when it arrives, as the X
// capture's are: the stream's own times start anywhere, which after a restart in a running
// pipeline (another stream, another cursor mode) would hold the pictures back for as long.
// They also come at a variable rate and without a duration, which the sender's rate element
// needs on every picture of such a stream: each gets the interval of the frame-rate limit
// (`data`, an std::atomic<int> of pictures a second).
GstPadProbeReturn onPicture(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstElement* source = GST_PAD_PARENT(pad);
    GstClock* clock = source ? gst_element_get_clock(source) : nullptr;
    if (!buffer || !clock) {
        if (clock) gst_object_unref(clock);
        return GST_PAD_PROBE_OK;
    }
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(source);
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = now > base ? now - base : 0;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    const int perSecond = std::max(1, static_cast<std::atomic<int>*>(data)->load());
    GST_BUFFER_DURATION(buffer) = GST_SECOND / static_cast<GstClockTime>(perSecond);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

}  // namespace

std::unique_ptr<CaptureSource> createCaptureSource(const DisplayCapture& track, const char* name) {
    if (track.portalCast) return PipeWireCapture::create(name);
    return ScreenCapture::create(track, name);
}

std::unique_ptr<PipeWireCapture> PipeWireCapture::create(const char* name) {
    GstElement* element = gst_element_factory_make("pipewiresrc", name);
    if (!element) return nullptr;
    // A bin adds a reference of its own.
    GObjectPtr<GstElement> source = adoptRef(GST_ELEMENT(gst_object_ref_sink(element)));
    g_object_set(element, "keepalive-time", static_cast<gint>(kKeepaliveMs), nullptr);
    auto* frameRate = new std::atomic<int>(30);
    GObjectPtr<GstPad> pad = adoptRef(gst_element_get_static_pad(element, "src"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &onPicture, frameRate,
                      [](gpointer rate) { delete static_cast<std::atomic<int>*>(rate); });
    return std::unique_ptr<PipeWireCapture>(new PipeWireCapture(std::move(source), frameRate));
}

PipeWireCapture::~PipeWireCapture() {
    stop();
}

void PipeWireCapture::start(const DisplayCapture& track) {
    if (!track.portalCast) return;  // an X screen is not read here
    if (track.portalCast == _cast && track.pipeWireNode == _node &&
        GST_STATE(_source.get()) != GST_STATE_NULL) {
        return;
    }
    // Restarted in place: the element goes back up with the pipeline. On the first start the
    // sender brings it up itself, after the elements it feeds.
    const bool running = GST_STATE(_source.get()) != GST_STATE_NULL ||
                         GST_STATE_PENDING(_source.get()) != GST_STATE_VOID_PENDING;
    stop();
    // pipewiresrc closes the descriptor it is given.
    const int fd = fcntl(track.portalCast->pipeWireFd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        qCWarning(lcPipeWire) << "cannot duplicate the screen cast's PipeWire connection";
        return;
    }
    const std::string path = std::to_string(track.pipeWireNode);
    g_object_set(_source.get(), "fd", fd, "path", path.c_str(), nullptr);
    _cast = track.portalCast;
    _node = track.pipeWireNode;
    setFrameRate(track.frameRate);
    if (running) gst_element_sync_state_with_parent(_source.get());
}

void PipeWireCapture::stop() {
    gst_element_set_state(_source.get(), GST_STATE_NULL);
    _cast.reset();
    _node = 0;
}

}  // namespace pellora::webrtc

#include "webrtc/video_sender.h"

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <strings.h>

#include <QLoggingCategory>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "webrtc/capture_source.h"
#include "webrtc/gst_ptr.h"
#include "webrtc/gst_runtime.h"

namespace pellora::webrtc {

Q_LOGGING_CATEGORY(lcSender, "pellora.webrtc.sender")

namespace {

constexpr int kDefaultBitrate = 4'000'000;
constexpr int kRtpMtu = 1200;

bool sameCodec(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// The element that encodes `codec` here, or "" when none is installed.
std::string encoderFor(const std::string& codec) {
    if (sameCodec(codec, "H264")) {
        if (hasElement("x264enc")) return "x264enc";
        if (hasElement("openh264enc")) return "openh264enc";
        return {};
    }
    if (sameCodec(codec, "VP8")) return hasElement("vp8enc") ? "vp8enc" : "";
    if (sameCodec(codec, "VP9")) return hasElement("vp9enc") ? "vp9enc" : "";
    if (sameCodec(codec, "AV1")) return hasElement("av1enc") ? "av1enc" : "";
    return {};
}

std::string payloaderFor(const std::string& codec) {
    if (sameCodec(codec, "H264")) return "rtph264pay";
    if (sameCodec(codec, "VP8")) return "rtpvp8pay";
    if (sameCodec(codec, "VP9")) return "rtpvp9pay";
    if (sameCodec(codec, "AV1")) return "rtpav1pay";
    return {};
}

// Low-latency settings: no look-ahead, no B-frames, real-time speed, constant bit rate.
void configureEncoder(GstElement* encoder, const std::string& factory, int frameRate) {
    // Key frames come when the client asks for them (its depayloader sends a PLI after lost
    // packets, until a key frame gets through). The interval is only the safety net for a
    // request lost on its way, so it is long, 10 s: a short loss costs the key frames it
    // asked for, not one every second or two on top.
    const int keyInterval = std::max(30, frameRate * 10);
    if (factory == "x264enc") {
        gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
        gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
        gst_util_set_object_arg(G_OBJECT(encoder), "pass", "cbr");
        g_object_set(encoder, "key-int-max", static_cast<guint>(keyInterval), "bframes", 0u,
                     "b-adapt", FALSE, "vbv-buf-capacity", 300u, "sliced-threads", TRUE, "aud",
                     FALSE, nullptr);
    } else if (factory == "openh264enc") {
        gst_util_set_object_arg(G_OBJECT(encoder), "usage-type", "camera");
        gst_util_set_object_arg(G_OBJECT(encoder), "rate-control", "bitrate");
        gst_util_set_object_arg(G_OBJECT(encoder), "complexity", "low");
        g_object_set(encoder, "gop-size", static_cast<guint>(keyInterval), nullptr);
    } else if (factory == "vp8enc" || factory == "vp9enc") {
        gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
        g_object_set(encoder, "deadline", static_cast<gint64>(1), "cpu-used", 8, "lag-in-frames", 0,
                     "keyframe-max-dist", keyInterval, "threads", 2, "buffer-size", 300,
                     "buffer-initial-size", 200, "buffer-optimal-size", 250, nullptr);
        if (factory == "vp9enc") g_object_set(encoder, "row-mt", TRUE, nullptr);
    } else if (factory == "av1enc") {
        gst_util_set_object_arg(G_OBJECT(encoder), "usage-profile", "realtime");
        gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
        g_object_set(encoder, "cpu-used", 10, "lag-in-frames", 0u, "row-mt", TRUE, "threads", 2u,
                     "keyframe-max-dist", static_cast<guint>(keyInterval), nullptr);
    }
}

void setEncoderBitrate(GstElement* encoder, const std::string& factory, int bitsPerSecond) {
    const int bps = std::max(bitsPerSecond, 16'000);
    if (factory == "x264enc") {
        g_object_set(encoder, "bitrate", static_cast<guint>(bps / 1000), nullptr);
    } else if (factory == "openh264enc") {
        g_object_set(encoder, "bitrate", static_cast<guint>(bps), "max-bitrate",
                     static_cast<guint>(bps), nullptr);
    } else if (factory == "vp8enc" || factory == "vp9enc") {
        g_object_set(encoder, "target-bitrate", bps, nullptr);
    } else if (factory == "av1enc") {
        g_object_set(encoder, "target-bitrate", static_cast<guint>(bps / 1000), nullptr);
    }
}

CapsPtr parseCaps(const std::string& text) {
    return CapsPtr(gst_caps_from_string(text.c_str()));
}

int evenAtLeastTwo(double value) {
    int v = static_cast<int>(std::lround(value));
    v -= v % 2;
    return std::max(2, v);
}

// Key-frame requests that reach the encoder: counted, and passed on to the capture; and the
// key frames it makes. Written from the streaming threads.
struct KeyFrameWatch {
    CaptureSource* capture = nullptr;
    std::atomic<unsigned long long> requests{0};
    std::atomic<unsigned long long> made{0};
};

}  // namespace

struct VideoSender::Chain {
    GObjectPtr<GstElement> pipeline;
    GObjectPtr<GstElement> webrtc;
    GObjectPtr<GstPad> webrtcPad;
    std::unique_ptr<CaptureSource> capture;  // its element and the rest are owned by the pipeline
    GstElement* rate = nullptr;
    GstElement* scaleCaps = nullptr;
    GstElement* valve = nullptr;
    GstElement* encoder = nullptr;
    std::vector<GstElement*> elements;  // everything this chain added, the capture's included
    std::unique_ptr<KeyFrameWatch> keyFrames;
    int scaledWidth = 0;  // the size the scale caps hold
    int scaledHeight = 0;
};

namespace {

// Key-frame requests that reach the encoder (a lost picture on the client) also ask the
// capture for a picture, which a still screen would not send.
GstPadProbeReturn onEncoderRequest(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && gst_video_event_is_force_key_unit(event)) {
        auto* watch = static_cast<KeyFrameWatch*>(data);
        watch->requests.fetch_add(1);
        watch->capture->requestFrame();
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onEncodedBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
        static_cast<KeyFrameWatch*>(data)->made.fetch_add(1);
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

std::vector<std::string> encodableVideoCodecs() {
    std::vector<std::string> codecs;
    for (const char* codec : {"H264", "VP8", "VP9", "AV1"}) {
        if (!encoderFor(codec).empty() && hasElement(payloaderFor(codec))) codecs.push_back(codec);
    }
    return codecs;
}

std::vector<std::string> decodableVideoCodecs() {
    std::vector<std::string> codecs;
    if (hasElement("rtpvp9depay") && hasElement("vp9dec")) codecs.push_back("VP9");
    if (hasElement("rtph264depay") && hasElement("h264parse") &&
        (hasElement("avdec_h264") || hasElement("openh264dec"))) {
        codecs.push_back("H264");
    }
    if (hasElement("rtpav1depay") && hasElement("av1dec")) codecs.push_back("AV1");
    if (hasElement("rtpvp8depay") && hasElement("vp8dec")) codecs.push_back("VP8");
    return codecs;
}

VideoSender::VideoSender(DisplayCapture track, QObject* parent)
    : QObject(parent), _track(std::move(track)) {
    _parameters.encodings.push_back(RtpEncodingParameters{});
}

VideoSender::~VideoSender() {
    detach();
}

bool VideoSender::isAttached() const {
    return _chain != nullptr;
}

unsigned long long VideoSender::keyFrameRequests() const {
    return _chain ? _chain->keyFrames->requests.load() : 0;
}

unsigned long long VideoSender::keyFramesMade() const {
    return _chain ? _chain->keyFrames->made.load() : 0;
}

unsigned long long VideoSender::packetsResent() const {
    if (!_chain) return 0;
    // webrtcbin makes its retransmitter when the transport starts; there is one per
    // transport, and all media share one (bundle).
    guint resent = 0;
    forEachElementOf(_chain->webrtc.get(), "rtprtxsend", [&resent](GstElement* element) {
        guint count = 0;
        g_object_get(element, "num-rtx-packets", &count, nullptr);
        resent += count;
    });
    return resent;
}

void VideoSender::setResending(bool resending) {
    if (!_chain) return;
    // Called on every sample: webrtcbin may make its retransmitter later, with its own history.
    forEachElementOf(_chain->webrtc.get(), "rtprtxsend", [this, resending](GstElement* element) {
        guint history = 0;
        g_object_get(element, "max-size-packets", &history, nullptr);
        if (!resending && history != 1) {
            _resendHistory = history;
            g_object_set(element, "max-size-packets", 1u, nullptr);
        } else if (resending && history == 1 && _resendHistory != 1) {
            g_object_set(element, "max-size-packets", _resendHistory, nullptr);
        }
    });
}

RtcStatus VideoSender::attach(void* pipelinePtr, void* webrtcPtr, int mline,
                              const std::string& codecName, int payloadType) {
    if (_chain) return RtcStatus::failure("video sender is already attached");
    auto* pipeline = static_cast<GstElement*>(pipelinePtr);
    auto* webrtc = static_cast<GstElement*>(webrtcPtr);
    const std::string encoderFactory = encoderFor(codecName);
    const std::string payloaderFactory = payloaderFor(codecName);
    if (encoderFactory.empty() || !hasElement(payloaderFactory)) {
        return RtcStatus::failure("no encoder for video codec " + codecName);
    }
    auto chain = std::make_unique<Chain>();
    chain->pipeline = retainRef(pipeline);
    chain->webrtc = retainRef(webrtc);

    auto make = [&](const char* factory) -> GstElement* {
        GstElement* e = gst_element_factory_make(factory, nullptr);
        if (e) chain->elements.push_back(e);
        return e;
    };
    // Its streaming thread runs the encoder ("pelencode:src", which the encoder's own threads
    // inherit), and asks the capture for the next picture only when the encoder is idle.
    chain->capture = createCaptureSource(_track, "pelencode");
    chain->rate = make("videorate");
    GstElement* scale = make("videoscale");
    chain->scaleCaps = make("capsfilter");
    GstElement* convert = make("videoconvert");
    GstElement* formatCaps = make("capsfilter");
    chain->valve = make("valve");
    chain->encoder = make(encoderFactory.c_str());
    GstElement* encodedCaps = sameCodec(codecName, "H264") ? make("capsfilter") : nullptr;
    GstElement* payloader = make(payloaderFactory.c_str());
    GstElement* rtpCaps = make("capsfilter");
    const bool complete = chain->capture && chain->rate && scale && chain->scaleCaps && convert &&
                          formatCaps && chain->valve && chain->encoder && payloader && rtpCaps &&
                          (encodedCaps || !sameCodec(codecName, "H264"));
    if (!complete) {
        for (GstElement* e : chain->elements) gst_object_unref(e);
        return RtcStatus::failure("missing GStreamer elements for the video sender");
    }
    // Listed only now: the capture holds a reference of its own, which is not ours to drop.
    chain->elements.insert(chain->elements.begin(), chain->capture->element());

    g_object_set(chain->rate, "drop-only", TRUE, nullptr);
    auto formatCapsValue = parseCaps("video/x-raw,format=I420");
    g_object_set(formatCaps, "caps", formatCapsValue.get(), nullptr);
    configureEncoder(chain->encoder, encoderFactory, _track.frameRate);
    if (encodedCaps) {
        auto caps = parseCaps(encoderFactory == "x264enc"
                                  ? "video/x-h264,profile=constrained-baseline,stream-format="
                                    "byte-stream,alignment=au"
                                  : "video/x-h264,stream-format=byte-stream,alignment=au");
        g_object_set(encodedCaps, "caps", caps.get(), nullptr);
    }
    // A fixed SSRC, also in the caps, which webrtcbin then announces in its answer
    // ("a=ssrc:... msid:..."): a browser routes a bundled stream to its receiver by the SSRC
    // or the MID header extension, not by payload type, and drops it unannounced.
    const guint ssrc = static_cast<guint>(g_random_int_range(1, G_MAXINT32));
    g_object_set(payloader, "mtu", static_cast<guint>(kRtpMtu), "pt",
                 static_cast<guint>(payloadType), "ssrc", ssrc, nullptr);
    if (payloaderFactory == "rtph264pay") {
        g_object_set(payloader, "config-interval", -1, nullptr);
        gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "zero-latency");
    } else if (payloaderFactory == "rtpvp8pay" || payloaderFactory == "rtpvp9pay") {
        gst_util_set_object_arg(G_OBJECT(payloader), "picture-id-mode", "15-bit");
    }
    auto rtp = parseCaps("application/x-rtp,media=video,encoding-name=" + codecName +
                         ",payload=" + std::to_string(payloadType) +
                         ",clock-rate=90000,ssrc=(uint)" + std::to_string(ssrc));
    g_object_set(rtpCaps, "caps", rtp.get(), nullptr);

    for (GstElement* e : chain->elements) gst_bin_add(GST_BIN(pipeline), e);
    std::vector<GstElement*> order = {chain->capture->element(),
                                      chain->rate,
                                      scale,
                                      chain->scaleCaps,
                                      convert,
                                      formatCaps,
                                      chain->valve,
                                      chain->encoder};
    if (encodedCaps) order.push_back(encodedCaps);
    order.push_back(payloader);
    order.push_back(rtpCaps);
    bool linked = true;
    for (std::size_t i = 0; i + 1 < order.size() && linked; ++i) {
        linked = gst_element_link(order[i], order[i + 1]);
    }
    const std::string padName = "sink_" + std::to_string(mline);
    chain->webrtcPad = adoptRef(gst_element_request_pad_simple(webrtc, padName.c_str()));
    GObjectPtr<GstPad> rtpSrc(gst_element_get_static_pad(rtpCaps, "src"));
    if (linked && chain->webrtcPad) {
        linked = gst_pad_link(rtpSrc.get(), chain->webrtcPad.get()) == GST_PAD_LINK_OK;
        // Before the answer is made: it then offers back the client's retransmission payload
        // type, and the packets the client reports lost are sent again from a short history.
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(chain->webrtcPad.get(), "transceiver", &transceiver, nullptr);
        GObjectPtr<GstWebRTCRTPTransceiver> held(transceiver);
        if (held) g_object_set(held.get(), "do-nack", TRUE, nullptr);
    }
    _chain = std::move(chain);
    _codecName = codecName;
    _encoderName = encoderFactory;
    if (!linked || !_chain->webrtcPad) {
        detach();
        return RtcStatus::failure("cannot link the video sender to m-line " +
                                  std::to_string(mline));
    }
    applyParameters();
    GObjectPtr<GstPad> encoded(gst_element_get_static_pad(_chain->encoder, "src"));
    _chain->keyFrames = std::make_unique<KeyFrameWatch>();
    _chain->keyFrames->capture = _chain->capture.get();
    gst_pad_add_probe(encoded.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &onEncoderRequest,
                      _chain->keyFrames.get(), nullptr);
    gst_pad_add_probe(encoded.get(), GST_PAD_PROBE_TYPE_BUFFER, &onEncodedBuffer,
                      _chain->keyFrames.get(), nullptr);
    _chain->capture->start(_track);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        gst_element_sync_state_with_parent(*it);
    qCInfo(lcSender) << "sending" << codecName.c_str() << "with" << encoderFactory.c_str();
    return RtcStatus::success();
}

void VideoSender::detach() {
    if (!_chain) return;
    auto chain = std::move(_chain);
    chain->capture->stop();
    for (GstElement* e : chain->elements) {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(chain->pipeline.get()), e);
    }
    if (chain->webrtcPad)
        gst_element_release_request_pad(chain->webrtc.get(), chain->webrtcPad.get());
    _codecName.clear();
    _encoderName.clear();
}

RtcStatus VideoSender::replaceTrack(const DisplayCapture& track) {
    if (track.frameRate < 1 || track.frameRate > 120 || track.source.width <= 0 ||
        track.source.height <= 0) {
        return RtcStatus::failure("invalid display capture");
    }
    if (!_chain) {
        _track = track;
        return RtcStatus::success();
    }
    // The chain's head reads one kind of source.
    if ((track.portalCast == nullptr) != (_track.portalCast == nullptr)) {
        return RtcStatus::failure("cannot switch between an X screen and a screen cast");
    }
    // Only what is captured changes: the encoder, the payloader and the negotiated stream
    // stay, so the peer sees the same track with new pictures (a new size renegotiates the
    // encoder, which then starts with a key frame).
    _track = track;
    applyParameters();
    _chain->capture->start(_track);
    requestKeyFrame();
    return RtcStatus::success();
}

RtcStatus VideoSender::setParameters(const RtpSendParameters& parameters) {
    if (!parameters.encodings.empty()) {
        const auto& e = parameters.encodings.front();
        if ((e.maxBitrate && *e.maxBitrate < 1) || (e.minBitrate && *e.minBitrate < 1) ||
            (e.maxFramerate && !(*e.maxFramerate > 0)) ||
            (e.scaleResolutionDownBy && !(*e.scaleResolutionDownBy >= 1.0))) {
            return RtcStatus::failure("invalid send parameters");
        }
    }
    _parameters = parameters;
    if (_parameters.encodings.empty()) _parameters.encodings.push_back(RtpEncodingParameters{});
    return applyParameters();
}

RtcStatus VideoSender::applyParameters() {
    if (!_chain) return RtcStatus::success();
    const auto& e = _parameters.encodings.front();
    setEncoderBitrate(_chain->encoder, _encoderName, e.maxBitrate.value_or(kDefaultBitrate));

    const int maxRate =
        e.maxFramerate ? std::max(1, static_cast<int>(std::floor(*e.maxFramerate))) : INT_MAX;
    g_object_set(_chain->rate, "max-rate", maxRate, nullptr);
    // Pictures the rate would drop are not captured in the first place.
    _chain->capture->setFrameRate(std::min(_track.frameRate, maxRate));

    const double scale = e.scaleResolutionDownBy.value_or(1.0);
    const int width = evenAtLeastTwo(_track.source.width / scale);
    const int height = evenAtLeastTwo(_track.source.height / scale);
    if (width != _chain->scaledWidth || height != _chain->scaledHeight) {
        // Only a new size renegotiates: a bit-rate change alone must not restart the encoder.
        auto scaleCaps = parseCaps("video/x-raw,width=" + std::to_string(width) +
                                   ",height=" + std::to_string(height) + ",pixel-aspect-ratio=1/1");
        g_object_set(_chain->scaleCaps, "caps", scaleCaps.get(), nullptr);
        _chain->scaledWidth = width;
        _chain->scaledHeight = height;
    }

    g_object_set(_chain->valve, "drop", e.active ? FALSE : TRUE, nullptr);
    return RtcStatus::success();
}

void VideoSender::prepareToStop() {
    if (_chain) _chain->capture->stop();
}

void VideoSender::requestKeyFrame() {
    if (!_chain) return;
    _chain->capture->requestFrame();
    gst_element_send_event(
        _chain->encoder, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

}  // namespace pellora::webrtc

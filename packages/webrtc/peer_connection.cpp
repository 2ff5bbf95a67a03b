#include "webrtc/peer_connection.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#include <strings.h>
#include <sys/socket.h>

#include <QImage>
#include <QLoggingCategory>
#include <QPromise>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "webrtc/gst_ptr.h"
#include "webrtc/gst_runtime.h"
#include "webrtc/ice_server_uris.h"
#include "webrtc/main_thread_relay.h"
#include "webrtc/sdp_text.h"

namespace pellora::webrtc {

Q_LOGGING_CATEGORY(lcPeer, "pellora.webrtc")

namespace {

constexpr const char* kClosed = "closed";
constexpr int kUdpReceiveBuffer = 4 * 1024 * 1024;
constexpr int kProbeChannelId = 1001;
constexpr char kProbePing = 'P';
constexpr char kProbeReply = 'R';
// The shortest gap between two RTCP reports of a session (RTP's default is 5 s). The host's
// bit rate follows the client's receiver reports, so they must come a few times a second;
// they cost some 2 kbit/s.
constexpr guint64 kRtcpMinInterval = 400 * GST_MSECOND;
// The same gap on the side that receives video. RTCP feedback with AVPF allows one early
// packet (a NACK for a lost packet) per such interval; the losses after it wait for the next
// report. At 400 ms a lost packet would be asked for long after its picture was due, so the
// client reports every 40 ms (some 20 kbit/s).
constexpr guint64 kRtcpFeedbackInterval = 40 * GST_MSECOND;
// How long the client's jitter buffer waits for a lost video packet to be sent again before
// it gives the picture up (and the depayloader asks for a key frame). Only a picture with a
// packet missing waits: the sinks do not sync, so on a clean link nothing is held. Under 5 %
// random loss at 1920x1080 (link_adaptation_bench) the host still made some 3 key frames a
// second at 20 ms (the latency of other media), and one every 2 s at 100 ms, with the
// glass-to-glass p95 at 65 ms either way.
constexpr guint kRetransmissionWaitMs = 100;
constexpr gint kRetransmissionAsks = 2;

const std::vector<std::string> kRequiredElements = {"webrtcbin",   "nicesrc",     "nicesink",
                                                    "dtlssrtpenc", "dtlssrtpdec", "sctpenc",
                                                    "sctpdec",     "rtpbin"};

PeerConnectionState fromGst(GstWebRTCPeerConnectionState state) {
    switch (state) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
            return PeerConnectionState::connecting;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
            return PeerConnectionState::connected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
            return PeerConnectionState::disconnected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
            return PeerConnectionState::failed;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
            return PeerConnectionState::closed;
        default:
            return PeerConnectionState::newState;
    }
}

IceConnectionState fromGst(GstWebRTCICEConnectionState state) {
    switch (state) {
        case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
            return IceConnectionState::checking;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
            return IceConnectionState::connected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
            return IceConnectionState::completed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
            return IceConnectionState::failed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
            return IceConnectionState::disconnected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
            return IceConnectionState::closed;
        default:
            return IceConnectionState::newState;
    }
}

GstWebRTCSDPType toGst(SdpType type) {
    switch (type) {
        case SdpType::offer:
            return GST_WEBRTC_SDP_TYPE_OFFER;
        case SdpType::pranswer:
            return GST_WEBRTC_SDP_TYPE_PRANSWER;
        case SdpType::answer:
            return GST_WEBRTC_SDP_TYPE_ANSWER;
        case SdpType::rollback:
            return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    }
    return GST_WEBRTC_SDP_TYPE_OFFER;
}

// A GstPromise whose reply is read by `onReply` on the thread that answers it.
struct PromiseContext {
    std::function<void(GstPromise*)> onReply;
    static void changed(GstPromise* promise, gpointer data) {
        static_cast<PromiseContext*>(data)->onReply(promise);
    }
    static void destroy(gpointer data) { delete static_cast<PromiseContext*>(data); }
};

GstPromise* makePromise(std::function<void(GstPromise*)> onReply) {
    return gst_promise_new_with_change_func(
        &PromiseContext::changed, new PromiseContext{std::move(onReply)}, &PromiseContext::destroy);
}

// The error text of a promise reply, or "" when it succeeded.
std::string promiseError(GstPromise* promise, const char* what) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        return std::string(what) + " was interrupted";
    }
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* raw = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
        ErrorPtr error(raw);
        return std::string(what) + " failed: " + (error ? error->message : "unknown error");
    }
    return {};
}

std::string receiveCapsFor(const std::string& codec) {
    static const char* kFeedback =
        ",rtcp-fb-nack-pli=(boolean)true,rtcp-fb-ccm-fir=(boolean)true,rtcp-fb-nack=(boolean)"
        "true";
    // No profile-level-id for H.264: a value differing from what the host's encoder emits
    // made webrtcbin reject the m-line on renegotiation.
    if (codec == "VP9") {
        return std::string(
                   "application/x-rtp,media=video,encoding-name=VP9,payload=98,clock-"
                   "rate=90000,profile-id=(string)0") +
               kFeedback;
    }
    if (codec == "H264") {
        return std::string(
                   "application/x-rtp,media=video,encoding-name=H264,payload=102,"
                   "clock-rate=90000,packetization-mode=(string)1,level-asymmetry-"
                   "allowed=(string)1") +
               kFeedback;
    }
    if (codec == "AV1") {
        return std::string(
                   "application/x-rtp,media=video,encoding-name=AV1,payload=45,clock-"
                   "rate=90000") +
               kFeedback;
    }
    return std::string(
               "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate="
               "90000") +
           kFeedback;
}

// The payload type of each codec in the client's offer (as receiveCapsFor gives it); its
// retransmissions (RTX) come on the next one.
int receivePayloadTypeFor(const std::string& codec) {
    if (codec == "VP9") return 98;
    if (codec == "H264") return 102;
    if (codec == "AV1") return 45;
    return 96;
}

std::string retransmissionCapsFor(const std::string& codec) {
    const int payload = receivePayloadTypeFor(codec);
    return "application/x-rtp,media=video,encoding-name=RTX,payload=" +
           std::to_string(payload + 1) + ",clock-rate=90000,apt=(string)" + std::to_string(payload);
}

// After a lost packet the depayloaders ask the host for a key frame (an RTCP PLI) and hold
// back the damaged pictures until it comes: the host sends only what changed, so on a still
// screen nothing else would ever repair the picture.
std::string decodeChainFor(const std::string& codec) {
    constexpr const char* kHeal = " request-keyframe=true wait-for-keyframe=true";
    if (strcasecmp(codec.c_str(), "H264") == 0) {
        // Slice threads only: frame threads hold each picture back by one frame per thread,
        // and the last picture of a burst until the next one arrives.
        const char* decoder =
            hasElement("avdec_h264") ? "avdec_h264 thread-type=slice" : "openh264dec";
        return std::string("rtph264depay") + kHeal + " ! h264parse ! " + decoder;
    }
    if (strcasecmp(codec.c_str(), "VP9") == 0)
        return std::string("rtpvp9depay") + kHeal + " ! vp9dec";
    if (strcasecmp(codec.c_str(), "VP8") == 0)
        return std::string("rtpvp8depay") + kHeal + " ! vp8dec";
    if (strcasecmp(codec.c_str(), "AV1") == 0) return "rtpav1depay ! av1dec";
    return {};
}

// Sends flush-start into one pad of each element of `factory` in `bin`.
void flushElements(GstElement* bin, const char* factory, const char* padName) {
    forEachElementOf(bin, factory, [padName](GstElement* element) {
        GObjectPtr<GstPad> pad(gst_element_get_static_pad(element, padName));
        if (pad) gst_pad_send_event(pad.get(), gst_event_new_flush_start());
    });
}

// Packets seen arriving on the ICE transport (any thread writes, the Qt thread reads).
struct LinkActivity {
    std::atomic<gint64> lastPacketUs{0};
    std::atomic<std::uint64_t> packets{0};
};

// The latest report block the peer sent on each of our streams (any thread writes, the Qt
// thread reads). rtpbin keeps only the last block of each report, and with retransmission
// a report has two (the media and its RTX stream), so the statistics would often show the
// RTX stream's loss instead of the picture's.
// The client reports every 40 ms (kRtcpFeedbackInterval), and the fraction lost over so few
// packets swings far above the real loss; the fraction published is over the packets since
// the block published kLossWindowUs before, as the reports of kRtcpMinInterval would say.
struct ReportBlocks {
    static constexpr gint64 kLossWindowUs = 400'000;
    struct Block {
        double fractionLost = 0;  // 0..1
        gint32 packetsLost = 0;
        guint32 jitter = 0;  // in RTP clock units
        // How many windows were published: a reader that samples more often than a window
        // lasts must not take one window's loss twice.
        std::uint64_t window = 0;
    };
    struct Stream {
        Block published;
        // Where the current window began: the cumulative loss and the extended highest
        // sequence number then, and when.
        gint32 lostAtStart = 0;
        guint32 highestAtStart = 0;
        gint64 startUs = -1;
    };
    std::mutex mutex;
    std::map<guint32, Stream> streams;  // by the ssrc reported on

    void add(guint32 ssrc, guint8 fraction, gint32 lost, guint32 highest, guint32 jitter) {
        Stream& stream = streams[ssrc];
        const gint64 now = g_get_monotonic_time();
        if (stream.startUs < 0) {
            stream.published.fractionLost = fraction / 256.0;
        } else if (now - stream.startUs < kLossWindowUs) {
            return;
        } else {
            const gint64 expected = static_cast<gint64>(highest - stream.highestAtStart);
            const gint64 missing = static_cast<gint64>(lost) - stream.lostAtStart;
            stream.published.fractionLost =
                expected > 0 ? std::clamp(static_cast<double>(missing) / expected, 0.0, 1.0) : 0;
        }
        stream.published.packetsLost = lost;
        stream.published.jitter = jitter;
        ++stream.published.window;
        stream.lostAtStart = lost;
        stream.highestAtStart = highest;
        stream.startUs = now;
    }
};

// User data of the rtpbin session hooks.
struct SessionHooks {
    std::shared_ptr<std::atomic<bool>> decodesVideo;
    std::shared_ptr<ReportBlocks> blocks;
    static void destroy(gpointer data, GClosure*) { delete static_cast<SessionHooks*>(data); }
};

// Decoded frames on their way to the renderer. The streaming thread keeps only the newest
// frame; the Qt thread takes it, so a slow consumer skips frames instead of queueing them.
struct FrameDelivery {
    std::mutex mutex;
    RelayRef relay;       // of the PeerConnection
    QImage latest;        // null when the Qt thread has taken it
    QSize latestDecoded;  // the decoded size of `latest` (it may be shown smaller)
    bool scheduled = false;
    std::atomic<std::uint64_t> decoded{0};
    std::deque<gint64> recentUs;  // decode times of the last second, under mutex
    // The picture is converted at the size it is shown at, never larger than decoded.
    GObjectPtr<GstElement> shownSize;  // capsfilter after the scaler, under mutex
    QSize wanted;                      // device pixels of the box it is shown in, under mutex
    QSize decodedSize;                 // from the scaler's input caps, under mutex
    std::string appliedCaps;           // under mutex

    // Sets the scaler's output for the decoded size and the box; call with mutex held.
    void applyShownSize() {
        if (!shownSize) return;
        QSize target;
        if (!decodedSize.isEmpty() && !wanted.isEmpty() &&
            (wanted.width() < decodedSize.width() || wanted.height() < decodedSize.height())) {
            target = decodedSize.scaled(wanted, Qt::KeepAspectRatio).expandedTo(QSize(2, 2));
        }
        std::string caps = "video/x-raw";
        if (target.isValid()) {
            caps += ",width=" + std::to_string(target.width()) +
                    ",height=" + std::to_string(target.height());
        }
        if (caps == appliedCaps) return;
        appliedCaps = caps;
        CapsPtr parsed(gst_caps_from_string(caps.c_str()));
        g_object_set(shownSize.get(), "caps", parsed.get(), nullptr);
    }
};

}  // namespace

struct PeerConnection::Native {
    GObjectPtr<GstElement> pipeline;
    GstElement* webrtc = nullptr;  // owned by the pipeline
    RelayRef relay;
    std::shared_ptr<LinkActivity> activity = std::make_shared<LinkActivity>();
    std::shared_ptr<FrameDelivery> frames = std::make_shared<FrameDelivery>();
    // Set once this side asked to receive video (the client). The host never decodes what a
    // peer sends it: a decoder is attack surface, and nothing on the host shows video.
    std::shared_ptr<std::atomic<bool>> decodesVideo = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ReportBlocks> reportBlocks = std::make_shared<ReportBlocks>();
    std::vector<GObjectPtr<GstPad>> probedPads;
    QTimer* linkTimer = nullptr;
    QPointer<VideoRenderer> renderer;
    bool connectedOnce = false;
    bool restartAnswerPending = false;  // client: re-add candidates when the answer is set
    std::string restartUfrag;
    std::string restartPwd;
    double probeRoundTrip = 0;  // seconds, from the adapter's own probe; 0 = none yet

    quint64 nextRequest = 1;
    std::map<quint64, std::shared_ptr<QPromise<RtcResult<SessionDescription>>>> descriptions;
    std::map<quint64, std::shared_ptr<QPromise<RtcStatus>>> statuses;
    std::map<quint64, std::shared_ptr<QPromise<RtcResult<std::vector<StatsReport>>>>> stats;
    std::map<quint64, SessionDescription> settingDescriptions;  // by status request

    static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
        std::string text = candidate ? candidate : "";
        const int index = static_cast<int>(mline);
        RelayHandle::of(data).post<PeerConnection>([text, index](PeerConnection& self) {
            if (self._closed) return;
            IceCandidate c;
            c.candidate = text;
            c.sdpMLineIndex = index;
            if (self._local) c.sdpMid = sdpMidOfMLine(self._local->sdp, index);
            Q_EMIT self.iceCandidate(c);
        });
    }
    static void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
        GstWebRTCPeerConnectionState state;
        g_object_get(webrtc, "connection-state", &state, nullptr);
        RelayHandle::of(data).post<PeerConnection>([state](PeerConnection& self) {
            self.onNativeConnectionState(static_cast<int>(state));
        });
    }
    static void onIceState(GstElement* webrtc, GParamSpec*, gpointer data) {
        GstWebRTCICEConnectionState state;
        g_object_get(webrtc, "ice-connection-state", &state, nullptr);
        RelayHandle::of(data).post<PeerConnection>(
            [state](PeerConnection& self) { self.onNativeIceState(static_cast<int>(state)); });
    }
    static void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
        // Hooked here, on the thread that announced it: the peer may send on the channel at
        // once, before the Qt thread gets to it.
        std::string label;
        DataChannelInit init = DataChannel::optionsOf(channel, label);
        std::shared_ptr<DataChannel::Native> hooked = DataChannel::hookNative(channel, label, init);
        RelayHandle::of(data).post<PeerConnection>([hooked = std::move(hooked),
                                                    label = std::move(label),
                                                    init = std::move(init)](PeerConnection& self) {
            if (self._closed) return;
            DataChannel* adopted = self.adoptChannel(hooked, label, init);
            Q_EMIT self.dataChannel(adopted);
        });
    }
    static void onNegotiationNeeded(GstElement*, gpointer) {
        // The application drives negotiation itself (the client offers once, the host only
        // answers); webrtcbin asks again after every answer, which is ignored on purpose.
    }
    // User data of pad-added: where frames go and whom to tell.
    struct ReceiveContext {
        RelayRef relay;
        std::shared_ptr<FrameDelivery> frames;
        std::shared_ptr<std::atomic<bool>> decodesVideo;
        static void destroy(gpointer data, GClosure*) { delete static_cast<ReceiveContext*>(data); }
    };
    static void onPadAdded(GstElement* webrtc, GstPad* pad, gpointer data);
    // A session of rtpbin has a new source: its reports go out at kRtcpMinInterval, or at
    // kRtcpFeedbackInterval on the side that receives video, and the report blocks it
    // receives are kept (`data` is a SessionHooks).
    static void onNewSsrc(GstElement* rtpbin, guint session, guint ssrc, gpointer data);
    static void onReceivingRtcp(GObject* session, GstBuffer* buffer, gpointer data);
    // A received stream has its jitter buffer: how long it waits for a lost packet to be
    // sent again before it gives the packet up.
    static void onNewJitterBuffer(GstElement* rtpbin, GstElement* jitterBuffer, guint session,
                                  guint ssrc, gpointer);
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data);
    static GstPadProbeReturn onDecodedCaps(GstPad*, GstPadProbeInfo* info, gpointer data) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        GstVideoInfo decoded;
        if (!caps || !gst_video_info_from_caps(&decoded, caps)) return GST_PAD_PROBE_OK;
        auto& delivery = **static_cast<std::shared_ptr<FrameDelivery>*>(data);
        std::lock_guard lock(delivery.mutex);
        delivery.decodedSize =
            QSize(GST_VIDEO_INFO_WIDTH(&decoded), GST_VIDEO_INFO_HEIGHT(&decoded));
        delivery.applyShownSize();
        return GST_PAD_PROBE_OK;
    }
    static GstPadProbeReturn onPacket(GstPad*, GstPadProbeInfo*, gpointer data) {
        auto* activity = static_cast<std::shared_ptr<LinkActivity>*>(data)->get();
        activity->packets.fetch_add(1, std::memory_order_relaxed);
        activity->lastPacketUs.store(g_get_monotonic_time(), std::memory_order_relaxed);
        return GST_PAD_PROBE_OK;
    }
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* raw = nullptr;
            gst_message_parse_error(message, &raw, nullptr);
            ErrorPtr error(raw);
            const QString text = QString::fromUtf8(error ? error->message : "pipeline error");
            RelayHandle::of(data).post<PeerConnection>([text](PeerConnection& self) {
                qCWarning(lcPeer) << "pipeline error:" << text;
                if (!self._closed) Q_EMIT self.errorOccurred(text);
            });
        }
        // A sync handler that drops a message owns it. Every message holds a reference to its
        // source element, so one left alive here keeps webrtcbin, the pipeline and their
        // threads and sockets alive after close.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    template <typename T>
    std::pair<QFuture<T>, quint64> newRequest(
        std::map<quint64, std::shared_ptr<QPromise<T>>>& table) {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        const quint64 id = nextRequest++;
        table[id] = promise;
        return {promise->future(), id};
    }
    template <typename T>
    static void finish(std::map<quint64, std::shared_ptr<QPromise<T>>>& table, quint64 id,
                       T value) {
        auto it = table.find(id);
        if (it == table.end()) return;
        auto promise = it->second;
        table.erase(it);
        promise->addResult(std::move(value));
        promise->finish();
    }
    template <typename T>
    static QFuture<T> ready(T value) {
        QPromise<T> promise;
        promise.start();
        promise.addResult(std::move(value));
        promise.finish();
        return promise.future();
    }

    // The libnice agent behind webrtcbin's ICE object; null when it cannot be reached.
    GObjectPtr<NiceAgent> niceAgent() const {
        GstWebRTCICE* ice = nullptr;
        g_object_get(webrtc, "ice-agent", &ice, nullptr);
        GObjectPtr<GstWebRTCICE> iceHeld(ice);
        if (!ice || !g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) return {};
        NiceAgent* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        return GObjectPtr<NiceAgent>(agent);
    }
};

void PeerConnection::Native::onNewSsrc(GstElement* rtpbin, guint session, guint, gpointer data) {
    GObject* internal = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-session", session, &internal);
    if (!internal) return;
    auto* hooks = static_cast<SessionHooks*>(data);
    guint64 wanted = hooks->decodesVideo->load() ? kRtcpFeedbackInterval : kRtcpMinInterval;
    guint64 current = 0;
    g_object_get(internal, "rtcp-min-interval", &current, nullptr);
    if (current != wanted) g_object_set(internal, "rtcp-min-interval", wanted, nullptr);
    const bool hooked =
        g_signal_handler_find(internal, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                              reinterpret_cast<gpointer>(&Native::onReceivingRtcp), nullptr) != 0;
    if (!hooked) {
        g_signal_connect_data(
            internal, "on-receiving-rtcp", G_CALLBACK(&Native::onReceivingRtcp),
            new std::shared_ptr<ReportBlocks>(hooks->blocks),
            [](gpointer blocks, GClosure*) {
                delete static_cast<std::shared_ptr<ReportBlocks>*>(blocks);
            },
            GConnectFlags(0));
    }
    g_object_unref(internal);
}

void PeerConnection::Native::onReceivingRtcp(GObject*, GstBuffer* buffer, gpointer data) {
    auto& blocks = **static_cast<std::shared_ptr<ReportBlocks>*>(data);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp)) return;
    GstRTCPPacket packet;
    std::lock_guard lock(blocks.mutex);
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet)) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
        if (type != GST_RTCP_TYPE_RR && type != GST_RTCP_TYPE_SR) continue;
        const guint count = gst_rtcp_packet_get_rb_count(&packet);
        for (guint i = 0; i < count; ++i) {
            guint32 ssrc = 0, highest = 0, jitter = 0, lsr = 0, dlsr = 0;
            guint8 fraction = 0;
            gint32 lost = 0;
            gst_rtcp_packet_get_rb(&packet, i, &ssrc, &fraction, &lost, &highest, &jitter, &lsr,
                                   &dlsr);
            blocks.add(ssrc, fraction, lost, highest, jitter);
        }
    }
    gst_rtcp_buffer_unmap(&rtcp);
}

void PeerConnection::Native::onNewJitterBuffer(GstElement*, GstElement* jitterBuffer, guint, guint,
                                               gpointer) {
    gboolean retransmits = FALSE;
    g_object_get(jitterBuffer, "do-retransmission", &retransmits, nullptr);
    if (!retransmits) return;
    // Ask only for packets missing from a gap, never for the next one by its expected time:
    // the host sends a picture only when the screen changed, so a quiet moment is no loss.
    // And ask twice at most: on a link that overruns, every request more adds to the overrun.
    g_object_set(jitterBuffer, "rtx-next-seqnum", FALSE, "rtx-max-retries", kRetransmissionAsks,
                 "latency", kRetransmissionWaitMs, nullptr);
}

void PeerConnection::Native::onPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    auto* context = static_cast<ReceiveContext*>(data);
    CapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
    const GstStructure* s =
        caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const char* media = s ? gst_structure_get_string(s, "media") : nullptr;
    const char* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    GObjectPtr<GstElement> pipeline(GST_ELEMENT(gst_element_get_parent(webrtc)));
    if (!pipeline) return;

    const bool video = context->decodesVideo->load() && media && std::string(media) == "video" &&
                       encoding && !decodeChainFor(encoding).empty();
    // Runs on the streaming thread, as GStreamer wants for dynamic pads; the application only
    // hears about it on the Qt thread. Every packet is decoded (later pictures refer to it),
    // but only the newest decoded picture waits for conversion: the leaky queue in between
    // drops older ones when conversion or drawing is late. The picture is scaled to the size
    // it is shown at before its colours are converted (twice as fast as both in one step,
    // which leaves GStreamer's fast conversion path), so no pixel is converted that is not
    // drawn. The queues name the threads ("peldecode:src", "pelpresent:src") for profiling.
    const std::string description =
        video ? "queue name=peldecode max-size-buffers=0 max-size-bytes=0 "
                "max-size-time=200000000 ! " +
                    decodeChainFor(encoding) +
                    " ! queue name=pelpresent leaky=downstream max-size-buffers=1 "
                    "max-size-bytes=0 max-size-time=0 ! videoscale name=shownscale ! "
                    "capsfilter name=shownsize caps=video/x-raw ! videoconvert ! "
                    "video/x-raw,format=BGRx ! appsink name=frames sync=false max-buffers=1 "
                    "drop=true"
              : std::string("fakesink sync=false async=false");
    GError* raw = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &raw);
    ErrorPtr error(raw);
    if (!bin) {
        qCWarning(lcPeer) << "cannot build the receive chain:" << (error ? error->message : "");
        return;
    }
    if (video) {
        GObjectPtr<GstElement> scale(gst_bin_get_by_name(GST_BIN(bin), "shownscale"));
        {
            std::lock_guard lock(context->frames->mutex);
            context->frames->shownSize.reset(gst_bin_get_by_name(GST_BIN(bin), "shownsize"));
            context->frames->appliedCaps.clear();
            context->frames->applyShownSize();
        }
        // The decoded size is known when the scaler's input caps change, ahead of the
        // pictures of that size, in the same thread.
        GObjectPtr<GstPad> decodedPad(gst_element_get_static_pad(scale.get(), "sink"));
        gst_pad_add_probe(
            decodedPad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &Native::onDecodedCaps,
            new std::shared_ptr<FrameDelivery>(context->frames),
            [](gpointer d) { delete static_cast<std::shared_ptr<FrameDelivery>*>(d); });
        GObjectPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(bin), "frames"));
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &Native::onSample;
        gst_app_sink_set_callbacks(
            GST_APP_SINK(sink.get()), &callbacks,
            new std::shared_ptr<FrameDelivery>(context->frames),
            [](gpointer d) { delete static_cast<std::shared_ptr<FrameDelivery>*>(d); });
    }
    gst_bin_add(GST_BIN(pipeline.get()), bin);
    GObjectPtr<GstPad> sinkPad(gst_element_get_static_pad(bin, "sink"));
    gst_element_sync_state_with_parent(bin);
    if (gst_pad_link(pad, sinkPad.get()) != GST_PAD_LINK_OK) {
        qCWarning(lcPeer) << "cannot link remote media";
        return;
    }
    const MediaKind kind =
        media && std::string(media) == "audio" ? MediaKind::audio : MediaKind::video;
    context->relay->post<PeerConnection>([kind](PeerConnection& self) {
        if (!self._closed) Q_EMIT self.track(kind);
    });
}

GstFlowReturn PeerConnection::Native::onSample(GstAppSink* sink, gpointer data) {
    auto& delivery = **static_cast<std::shared_ptr<FrameDelivery>*>(data);
    GstSample* rawSample = gst_app_sink_pull_sample(sink);
    if (!rawSample) return GST_FLOW_EOS;
    std::unique_ptr<GstSample, void (*)(GstSample*)> sample(
        rawSample, [](GstSample* x) { gst_sample_unref(x); });
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()))) return GST_FLOW_OK;
    // The image wraps the decoded buffer itself (BGRx is QImage's RGB32 in memory): no copy
    // on the way to the screen. The mapping holds a reference to the buffer until the last
    // copy of the image is gone, on whichever thread that is.
    auto mapped = std::make_unique<GstVideoFrame>();
    if (!gst_video_frame_map(mapped.get(), &info, gst_sample_get_buffer(sample.get()),
                             GST_MAP_READ)) {
        return GST_FLOW_OK;
    }
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const auto* pixels = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(mapped.get(), 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(mapped.get(), 0);
    QImage frame(
        pixels, width, height, stride, QImage::Format_RGB32,
        [](void* held) {
            auto* f = static_cast<GstVideoFrame*>(held);
            gst_video_frame_unmap(f);
            delete f;
        },
        mapped.release());

    const gint64 now = g_get_monotonic_time();
    delivery.decoded.fetch_add(1);
    std::lock_guard lock(delivery.mutex);
    delivery.latestDecoded =
        delivery.decodedSize.isEmpty() ? QSize(width, height) : delivery.decodedSize;
    delivery.recentUs.push_back(now);
    while (!delivery.recentUs.empty() && now - delivery.recentUs.front() > 1'000'000) {
        delivery.recentUs.pop_front();
    }
    delivery.latest = std::move(frame);
    if (!delivery.scheduled && delivery.relay) {
        delivery.scheduled = true;
        // Ahead of queued work: a picture behind a file's chunks would show late.
        delivery.relay->post<PeerConnection>([](PeerConnection& self) { self.deliverFrame(); },
                                             Delivery::urgent);
    }
    return GST_FLOW_OK;
}

// ---------------------------------------------------------------------------------------

PeerConnection::PeerConnection(QObject* parent)
    : QObject(parent), _native(std::make_unique<Native>()) {}

RtcResult<std::unique_ptr<PeerConnection>> PeerConnection::create(
    const PeerConnectionConfig& config, QObject* parent) {
    using Result = RtcResult<std::unique_ptr<PeerConnection>>;
    ensureGstreamer();
    const auto missing = missingElements(kRequiredElements);
    if (!missing.empty()) {
        std::string names;
        for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
        return Result::failure("missing GStreamer elements: " + names);
    }
    std::unique_ptr<PeerConnection> pc(new PeerConnection(parent));
    const RtcStatus started = pc->start(config);
    if (!started.ok()) return Result::failure(started.error);
    return Result::success(std::move(pc));
}

RtcStatus PeerConnection::start(const PeerConnectionConfig& config) {
    static std::atomic<int> counter{0};
    const int number = counter.fetch_add(1);
    _config = config;
    auto& n = *_native;
    n.relay = std::make_shared<MainThreadRelay>(this);
    n.frames->relay = n.relay;
    const std::string name = "pc" + std::to_string(number);
    n.pipeline = adoptRef(gst_pipeline_new(name.c_str()));
    gst_object_ref_sink(n.pipeline.get());  // the floating reference becomes ours
    n.webrtc = gst_element_factory_make("webrtcbin", ("webrtc" + std::to_string(number)).c_str());
    if (!n.pipeline || !n.webrtc) return RtcStatus::failure("cannot create webrtcbin");
    gst_bin_add(GST_BIN(n.pipeline.get()), n.webrtc);

    gst_util_set_object_arg(G_OBJECT(n.webrtc), "bundle-policy", "max-bundle");
    g_object_set(n.webrtc, "latency", static_cast<guint>(std::max(0, config.jitterBufferMs)),
                 nullptr);
    const auto servers = toWebrtcbinIceServers(config.iceServers);
    for (const auto& skipped : servers.skipped) {
        qCInfo(lcPeer) << "ICE server not used:" << skipped.c_str();
    }
    if (!servers.stunServer.empty()) {
        g_object_set(n.webrtc, "stun-server", servers.stunServer.c_str(), nullptr);
    }
    for (const auto& turn : servers.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(n.webrtc, "add-turn-server", turn.c_str(), &added);
        if (!added) qCWarning(lcPeer) << "a TURN server was refused by the stack";
    }

    auto hook = [&](const char* signal, GCallback callback) {
        g_signal_connect_data(n.webrtc, signal, callback, RelayHandle::make(n.relay),
                              RelayHandle::destroy, GConnectFlags(0));
    };
    hook("on-ice-candidate", G_CALLBACK(&Native::onIceCandidate));
    hook("notify::connection-state", G_CALLBACK(&Native::onConnectionState));
    hook("notify::ice-connection-state", G_CALLBACK(&Native::onIceState));
    hook("on-data-channel", G_CALLBACK(&Native::onDataChannel));
    hook("on-negotiation-needed", G_CALLBACK(&Native::onNegotiationNeeded));
    g_signal_connect_data(n.webrtc, "pad-added", G_CALLBACK(&Native::onPadAdded),
                          new Native::ReceiveContext{n.relay, n.frames, n.decodesVideo},
                          &Native::ReceiveContext::destroy, GConnectFlags(0));

    forEachElementOf(n.webrtc, "rtpbin", [&n](GstElement* rtpbin) {
        g_signal_connect_data(rtpbin, "on-new-ssrc", G_CALLBACK(&Native::onNewSsrc),
                              new SessionHooks{n.decodesVideo, n.reportBlocks},
                              &SessionHooks::destroy, GConnectFlags(0));
        // After webrtcbin's own handler, which turns retransmission on for the stream.
        g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(&Native::onNewJitterBuffer),
                         nullptr);
    });

    GObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(n.pipeline.get())));
    gst_bus_set_sync_handler(bus.get(), &Native::onBusMessage, RelayHandle::make(n.relay),
                             &RelayHandle::destroyPlain);

    if (gst_element_set_state(n.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        return RtcStatus::failure("cannot start the WebRTC pipeline");
    }
    // The link probe: a pre-agreed channel (no in-band announcement, so the application never
    // sees it) on which both ends ping and echo. It keeps packets flowing on an idle link,
    // which the silence check needs, and measures the round-trip time that webrtcbin does
    // not report to a receive-only peer. A peer without it just drops these messages.
    DataChannelInit probeInit;
    probeInit.ordered = false;
    probeInit.maxRetransmits = 0;
    probeInit.negotiated = true;
    probeInit.id = kProbeChannelId;
    {
        StructurePtr options(gst_structure_new(
            "options", "ordered", G_TYPE_BOOLEAN, FALSE, "max-retransmits", G_TYPE_INT, 0,
            "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, kProbeChannelId, nullptr));
        GstWebRTCDataChannel* raw = nullptr;
        g_signal_emit_by_name(n.webrtc, "create-data-channel", "pellora-link-probe", options.get(),
                              &raw);
        GObjectPtr<GstWebRTCDataChannel> held(raw);
        if (held) {
            _probe = new DataChannel(held.get(), "pellora-link-probe", probeInit, this);
            connect(_probe, &DataChannel::binaryMessage, this, &PeerConnection::onProbeMessage);
        }
    }
    n.linkTimer = new QTimer(this);
    n.linkTimer->setInterval(std::clamp(config.linkSilenceMs / 4, 50, 1000));
    connect(n.linkTimer, &QTimer::timeout, this, &PeerConnection::onLinkCheck);
    return RtcStatus::success();
}

PeerConnection::~PeerConnection() {
    // Listeners hear nothing from a connection being destroyed.
    blockSignals(true);
    for (DataChannel* channel : _channels) channel->blockSignals(true);
    close();
}

void PeerConnection::close() {
    if (_closed) return;
    _closed = true;
    auto& n = *_native;
    if (n.linkTimer) n.linkTimer->stop();
    // No per-channel close here: webrtcbin queues it as a task that holds references to the
    // element, and a task queued this late never runs once the pipeline stops, so the whole
    // pipeline would leak. Stopping the pipeline ends every channel at once.
    n.relay->detach();
    if (n.pipeline) {
        // The SCTP elements' streaming threads can be parked where the state change cannot
        // reach them: sctpenc retries a message for as long as the association's send buffer
        // stays full, and the buffer never drains once the receiving side has stopped, so
        // deactivating its pads would wait forever for their stream locks; sctpdec's source
        // tasks can likewise sit inside a data channel's sink. Flushing both first makes every
        // such thread return, and nothing runs on this pipeline again.
        if (_videoSender) _videoSender->prepareToStop();
        flushElements(n.webrtc, "sctpenc", "src");
        flushElements(n.webrtc, "sctpdec", "sink");
        gst_element_set_state(n.pipeline.get(), GST_STATE_NULL);
        g_signal_handlers_disconnect_matched(n.webrtc, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             nullptr);
        for (auto fn :
             {G_CALLBACK(&Native::onIceCandidate), G_CALLBACK(&Native::onConnectionState),
              G_CALLBACK(&Native::onIceState), G_CALLBACK(&Native::onDataChannel),
              G_CALLBACK(&Native::onNegotiationNeeded), G_CALLBACK(&Native::onPadAdded)}) {
            g_signal_handlers_disconnect_matched(n.webrtc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 reinterpret_cast<gpointer>(fn), nullptr);
        }
    }
    for (DataChannel* channel : _channels) channel->detachNative();
    if (_probe) _probe->detachNative();
    if (_videoSender) _videoSender->detach();
    n.probedPads.clear();
    {
        std::lock_guard lock(n.frames->mutex);
        n.frames->relay.reset();
        n.frames->latest = QImage();
    }
    if (n.pipeline) {
        GObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(n.pipeline.get())));
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
        n.webrtc = nullptr;
        n.pipeline.reset();
    }
    auto descriptions = std::move(n.descriptions);
    for (auto& [id, promise] : descriptions) {
        promise->addResult(RtcResult<SessionDescription>::failure(kClosed));
        promise->finish();
    }
    auto statuses = std::move(n.statuses);
    for (auto& [id, promise] : statuses) {
        promise->addResult(RtcStatus::failure(kClosed));
        promise->finish();
    }
    auto stats = std::move(n.stats);
    for (auto& [id, promise] : stats) {
        promise->addResult(RtcResult<std::vector<StatsReport>>::failure(kClosed));
        promise->finish();
    }
    _nativeState = PeerConnectionState::closed;
    _nativeIceState = IceConnectionState::closed;
    updateStates();
}

RtcStatus PeerConnection::addReceiveOnlyTransceiver(MediaKind kind) {
    if (_closed) return RtcStatus::failure(kClosed);
    std::string capsText;
    if (kind == MediaKind::audio) {
        capsText =
            "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
            "encoding-params=(string)2";
    } else {
        // webrtcbin offers a retransmission payload type for the first codec only; the
        // others get theirs here, or a host that picks one of them could not resend.
        for (const auto& codec : decodableVideoCodecs()) {
            const bool first = capsText.empty();
            capsText += (first ? "" : ";") + receiveCapsFor(codec);
            if (!first) capsText += ";" + retransmissionCapsFor(codec);
        }
        if (capsText.empty()) return RtcStatus::failure("no video decoder is installed");
    }
    CapsPtr caps(gst_caps_from_string(capsText.c_str()));
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(_native->webrtc, "add-transceiver",
                          GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps.get(), &transceiver);
    GObjectPtr<GstWebRTCRTPTransceiver> held(transceiver);
    if (!held) return RtcStatus::failure("the stack refused the transceiver");
    if (kind == MediaKind::video) {
        // Lost video packets are asked for again (NACK) and come back on their own payload
        // type (RTX), so that a lost packet costs a retransmission, not a key frame.
        g_object_set(held.get(), "do-nack", TRUE, nullptr);
        _native->decodesVideo->store(true);
    }
    return RtcStatus::success();
}

DataChannel* PeerConnection::createDataChannel(const std::string& label,
                                               const DataChannelInit& init, std::string* error) {
    auto fail = [&](std::string text) -> DataChannel* {
        if (error) *error = std::move(text);
        return nullptr;
    };
    if (_closed) return fail(kClosed);
    if (init.maxRetransmits >= 0 && init.maxPacketLifeTime >= 0) {
        return fail("maxRetransmits and maxPacketLifeTime cannot both be set");
    }
    if (init.negotiated && init.id < 0) return fail("a negotiated channel needs an id");
    StructurePtr options(gst_structure_new("options", "ordered", G_TYPE_BOOLEAN,
                                           init.ordered ? TRUE : FALSE, "protocol", G_TYPE_STRING,
                                           init.protocol.c_str(), "negotiated", G_TYPE_BOOLEAN,
                                           init.negotiated ? TRUE : FALSE, nullptr));
    if (init.maxRetransmits >= 0) {
        gst_structure_set(options.get(), "max-retransmits", G_TYPE_INT, init.maxRetransmits,
                          nullptr);
    }
    if (init.maxPacketLifeTime >= 0) {
        gst_structure_set(options.get(), "max-packet-lifetime", G_TYPE_INT, init.maxPacketLifeTime,
                          nullptr);
    }
    if (init.id >= 0) gst_structure_set(options.get(), "id", G_TYPE_INT, init.id, nullptr);
    GstWebRTCDataChannel* raw = nullptr;
    g_signal_emit_by_name(_native->webrtc, "create-data-channel", label.c_str(), options.get(),
                          &raw);
    GObjectPtr<GstWebRTCDataChannel> held(raw);
    if (!held) return fail("the stack refused data channel \"" + label + "\"");
    auto* channel = new DataChannel(held.get(), label, init, this);
    _channels.push_back(channel);
    return channel;
}

DataChannel* PeerConnection::adoptChannel(std::shared_ptr<DataChannel::Native> hooked,
                                          const std::string& label, const DataChannelInit& init) {
    auto* channel = new DataChannel(std::move(hooked), label, init, this);
    _channels.push_back(channel);
    return channel;
}

std::vector<DataChannel*> PeerConnection::dataChannels() const {
    return _channels;
}

QFuture<RtcResult<SessionDescription>> PeerConnection::createOffer(const OfferOptions& options) {
    return createDescription(true, options.iceRestart);
}

QFuture<RtcResult<SessionDescription>> PeerConnection::createAnswer() {
    return createDescription(false, false);
}

QFuture<RtcResult<SessionDescription>> PeerConnection::createDescription(bool offer,
                                                                         bool iceRestart) {
    using Result = RtcResult<SessionDescription>;
    if (_closed) return Native::ready(Result::failure(kClosed));
    auto& n = *_native;
    if (offer && iceRestart) {
        if (!_remote) return Native::ready(Result::failure("no connection to restart"));
        restartIceAgent();
        n.restartAnswerPending = true;
    }
    auto [future, id] = n.newRequest(n.descriptions);
    const char* field = offer ? "offer" : "answer";
    GstPromise* promise = makePromise([relay = n.relay, id, field](GstPromise* p) {
        std::string error = promiseError(p, field);
        std::string sdp;
        if (error.empty()) {
            GstWebRTCSessionDescription* raw = nullptr;
            const GstStructure* reply = gst_promise_get_reply(p);
            if (reply) {
                gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
            }
            SessionDescriptionPtr description(raw);
            if (description && description->sdp) {
                GCharPtr text(gst_sdp_message_as_text(description->sdp));
                sdp = text.get();
            } else {
                error = std::string(field) + " failed: no description";
            }
        }
        relay->post<PeerConnection>([id, error, sdp, field](PeerConnection& self) {
            self.finishDescription(id, std::string(field) == "offer", error, sdp);
        });
    });
    g_signal_emit_by_name(n.webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
    gst_promise_unref(promise);
    return future;
}

void PeerConnection::finishDescription(quint64 id, bool offer, const std::string& error,
                                       std::string sdp) {
    using Result = RtcResult<SessionDescription>;
    auto& n = *_native;
    if (!error.empty()) {
        Native::finish(n.descriptions, id, Result::failure(error));
        return;
    }
    if (_iceRestartPending) {
        // webrtcbin keeps its old ICE credentials in a new description; a restart needs new
        // ones, which set-local-description then hands to the (restarted) libnice agent.
        if (n.restartUfrag.empty()) {
            n.restartUfrag = randomIceCredential(8);
            n.restartPwd = randomIceCredential(24);
        }
        sdp = sdpReplaceIceCredentials(sdp, n.restartUfrag, n.restartPwd);
    }
    SessionDescription description{offer ? SdpType::offer : SdpType::answer, std::move(sdp)};
    Native::finish(n.descriptions, id, Result::success(std::move(description)));
}

QFuture<RtcStatus> PeerConnection::setLocalDescription(const SessionDescription& description) {
    return setDescription(description, true);
}

QFuture<RtcStatus> PeerConnection::setRemoteDescription(const SessionDescription& description) {
    return setDescription(description, false);
}

QFuture<RtcStatus> PeerConnection::setDescription(const SessionDescription& description,
                                                  bool local) {
    if (_closed) return Native::ready(RtcStatus::failure(kClosed));
    auto& n = *_native;
    GstSDPMessage* rawSdp = nullptr;
    gst_sdp_message_new_from_text(description.sdp.c_str(), &rawSdp);
    SdpMessagePtr sdp(rawSdp);
    if (!sdp || gst_sdp_message_medias_len(sdp.get()) == 0) {
        return Native::ready(RtcStatus::failure("not a usable session description"));
    }
    if (!local && description.type == SdpType::offer && _remote) {
        const auto before = sdpIceUfrag(_remote->sdp);
        const auto after = sdpIceUfrag(description.sdp);
        if (before && after && *before != *after) {
            // The peer restarts ICE: start over with new local credentials too, then check
            // the known candidates again (a restart gathers none).
            restartIceAgent();
        }
    }
    SessionDescriptionPtr gstDescription(
        gst_webrtc_session_description_new(toGst(description.type), sdp.release()));
    auto [future, id] = n.newRequest(n.statuses);
    n.settingDescriptions[id] = description;
    const char* what = local ? "set-local-description" : "set-remote-description";
    GstPromise* promise = makePromise([relay = n.relay, id, what, local](GstPromise* p) {
        std::string error = promiseError(p, what);
        relay->post<PeerConnection>([id, error, local](PeerConnection& self) {
            self.finishSetDescription(id, local, error);
        });
    });
    g_signal_emit_by_name(n.webrtc, what, gstDescription.get(), promise);
    gst_promise_unref(promise);
    return future;
}

void PeerConnection::finishSetDescription(quint64 id, bool local, const std::string& error) {
    auto& n = *_native;
    auto it = n.settingDescriptions.find(id);
    if (it == n.settingDescriptions.end()) return;
    const SessionDescription description = it->second;
    n.settingDescriptions.erase(it);
    if (!error.empty()) {
        Native::finish(n.statuses, id, RtcStatus::failure(error));
        return;
    }
    if (local) {
        _local = description;
        if (_iceRestartPending && sdpIceUfrag(description.sdp) == n.restartUfrag) {
            _iceRestartPending = false;
            n.restartUfrag.clear();
            n.restartPwd.clear();
            // The host answered a restart: its agent has the new credentials, so the client's
            // known candidates can be checked again.
            if (description.type == SdpType::answer) readdRemoteCandidates();
        }
    } else {
        _remote = description;
        auto early = std::move(_earlyCandidates);
        _earlyCandidates.clear();
        for (const auto& candidate : early) addIceCandidate(candidate);
        if (description.type == SdpType::offer) attachVideoIfOffered();
        if (description.type == SdpType::answer && n.restartAnswerPending) {
            n.restartAnswerPending = false;
            readdRemoteCandidates();
        }
    }
    Native::finish(n.statuses, id, RtcStatus::success());
}

void PeerConnection::restartIceAgent() {
    auto agent = _native->niceAgent();
    if (!agent) {
        qCWarning(lcPeer) << "ICE restart: the ICE agent is not reachable";
        return;
    }
    nice_agent_restart(agent.get());
    _iceRestartPending = true;
    _native->restartUfrag.clear();
    _native->restartPwd.clear();
}

void PeerConnection::readdRemoteCandidates() {
    const auto known = _remoteCandidates;
    for (const auto& candidate : known) {
        g_signal_emit_by_name(_native->webrtc, "add-ice-candidate",
                              static_cast<guint>(candidate.sdpMLineIndex),
                              candidate.candidate.c_str());
    }
}

RtcStatus PeerConnection::addIceCandidate(const IceCandidate& candidate) {
    if (_closed) return RtcStatus::failure(kClosed);
    std::string text = candidate.candidate;
    if (text.rfind("a=", 0) == 0) text.erase(0, 2);
    if (text.empty()) return RtcStatus::success();  // end of candidates: nothing to do
    if (text.rfind("candidate:", 0) != 0 || text.find_first_of("\r\n") != std::string::npos) {
        return RtcStatus::failure("malformed ICE candidate");
    }
    if (candidate.sdpMLineIndex < 0 && candidate.sdpMid.empty()) {
        return RtcStatus::failure("ICE candidate without sdpMid or sdpMLineIndex");
    }
    if (!_remote) {
        _earlyCandidates.push_back(candidate);
        return RtcStatus::success();
    }
    int mline = candidate.sdpMLineIndex;
    if (mline < 0) mline = sdpMLineOfMid(_remote->sdp, candidate.sdpMid);
    if (mline < 0) return RtcStatus::failure("ICE candidate for an unknown media section");
    IceCandidate kept{text, candidate.sdpMid, mline};
    _remoteCandidates.push_back(kept);
    g_signal_emit_by_name(_native->webrtc, "add-ice-candidate", static_cast<guint>(mline),
                          text.c_str());
    return RtcStatus::success();
}

RtcResult<VideoSender*> PeerConnection::addVideoTrack(const DisplayCapture& track) {
    using Result = RtcResult<VideoSender*>;
    if (_closed) return Result::failure(kClosed);
    if (_videoSender) return Result::failure("a video track was already added");
    _videoSender = new VideoSender(track, this);
    if (_remote && _remote->type == SdpType::offer) attachVideoIfOffered();
    return Result::success(_videoSender);
}

void PeerConnection::attachVideoIfOffered() {
    if (!_videoSender || _videoSender->isAttached() || !_remote) return;
    const auto sections = sdpMediaSections(_remote->sdp);
    std::vector<std::string> preference = _config.videoCodecPreference;
    if (preference.empty()) preference = encodableVideoCodecs();
    for (const auto& media : sections) {
        if (media.kind != "video" ||
            (media.direction != "recvonly" && media.direction != "sendrecv")) {
            continue;
        }
        for (const auto& wanted : preference) {
            for (const auto& codec : media.codecs) {
                if (strcasecmp(codec.name.c_str(), wanted.c_str()) != 0) continue;
                if (strcasecmp(wanted.c_str(), "VP9") == 0 &&
                    codec.fmtp.find("profile-id=") != std::string::npos &&
                    codec.fmtp.find("profile-id=0") == std::string::npos) {
                    continue;
                }
                // The payloader fragments large pictures (FU-A), which only packetization
                // mode 1 allows; a browser lists mode 0 (one NAL unit a packet, the default
                // when unnamed) beside it.
                if (strcasecmp(wanted.c_str(), "H264") == 0 &&
                    sdpFmtpParameter(codec.fmtp, "packetization-mode") != "1") {
                    continue;
                }
                const RtcStatus attached =
                    _videoSender->attach(_native->pipeline.get(), _native->webrtc, media.mlineIndex,
                                         codec.name, codec.payloadType);
                if (!attached.ok()) {
                    qCWarning(lcPeer) << "video not attached:" << attached.error.c_str();
                    Q_EMIT errorOccurred(QString::fromStdString(attached.error));
                }
                return;
            }
        }
        qCWarning(lcPeer) << "the offer has no video codec this host encodes";
        Q_EMIT errorOccurred(QStringLiteral("no common video codec"));
        return;
    }
}

void PeerConnection::setVideoRenderer(VideoRenderer* renderer) {
    if (_native->renderer) disconnect(_native->renderer, nullptr, this, nullptr);
    _native->renderer = renderer;
    if (!renderer) return;
    connect(renderer, &VideoRenderer::shownSizeChanged, this, &PeerConnection::showVideoAt);
    showVideoAt(renderer->shownSize());
}

void PeerConnection::deliverFrame() {
    auto& frames = *_native->frames;
    QImage frame;
    QSize decoded;
    {
        std::lock_guard lock(frames.mutex);
        frame.swap(frames.latest);
        decoded = frames.latestDecoded;
        frames.scheduled = false;
    }
    if (!frame.isNull() && _native->renderer && !_closed) {
        _native->renderer->presentFrame(frame, decoded);
    }
}

void PeerConnection::showVideoAt(QSize devicePixels) {
    auto& frames = *_native->frames;
    std::lock_guard lock(frames.mutex);
    if (frames.wanted == devicePixels) return;
    frames.wanted = devicePixels;
    frames.applyShownSize();
}

void PeerConnection::onNativeConnectionState(int state) {
    if (_closed) return;
    _nativeState = fromGst(static_cast<GstWebRTCPeerConnectionState>(state));
    if (_nativeState == PeerConnectionState::connected) onConnected();
    updateStates();
}

void PeerConnection::onNativeIceState(int state) {
    if (_closed) return;
    _nativeIceState = fromGst(static_cast<GstWebRTCICEConnectionState>(state));
    if (_nativeIceState == IceConnectionState::connected ||
        _nativeIceState == IceConnectionState::completed) {
        watchIncomingPackets();
    }
    updateStates();
}

void PeerConnection::onConnected() {
    auto& n = *_native;
    watchIncomingPackets();
    if (!n.connectedOnce) {
        n.connectedOnce = true;
        // The first key frame usually went out before DTLS was up; send a fresh one.
        if (_videoSender) _videoSender->requestKeyFrame();
    }
    // Key-frame bursts overflow the default UDP receive buffer and cost seconds of delay.
    if (auto agent = n.niceAgent()) {
        for (guint stream = 1; stream <= 4; ++stream) {
            GSocket* socket = nice_agent_get_selected_socket(agent.get(), stream, 1);
            if (!socket) continue;
            GObjectPtr<GSocket> held(socket);
            const int fd = g_socket_get_fd(socket);
            int size = kUdpReceiveBuffer;
            if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
                setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            }
        }
    }
}

void PeerConnection::watchIncomingPackets() {
    auto& n = *_native;
    if (_closed || !n.pipeline) return;
    forEachElementOf(n.webrtc, "nicesrc", [&n](GstElement* element) {
        GObjectPtr<GstPad> pad(gst_element_get_static_pad(element, "src"));
        bool known = false;
        for (const auto& p : n.probedPads) known = known || p.get() == pad.get();
        if (!pad || known) return;
        gst_pad_add_probe(
            pad.get(),
            static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                         GST_PAD_PROBE_TYPE_BUFFER_LIST),
            &Native::onPacket, new std::shared_ptr<LinkActivity>(n.activity),
            [](gpointer d) { delete static_cast<std::shared_ptr<LinkActivity>*>(d); });
        n.activity->lastPacketUs.store(g_get_monotonic_time());
        n.probedPads.push_back(std::move(pad));
    });
    if (!n.probedPads.empty() && !n.linkTimer->isActive()) n.linkTimer->start();
}

void PeerConnection::onLinkCheck() {
    if (_closed) return;
    if (_probe && _probe->state() == DataChannelState::open) {
        QByteArray ping(1 + 8, '\0');
        ping[0] = kProbePing;
        const qint64 now = g_get_monotonic_time();
        std::memcpy(ping.data() + 1, &now, 8);
        _probe->sendBinary(ping);
    }
    const gint64 silentUs = g_get_monotonic_time() - _native->activity->lastPacketUs.load();
    Silence silence = Silence::none;
    if (silentUs > static_cast<gint64>(_config.linkFailedMs) * 1000) {
        silence = Silence::failed;
    } else if (silentUs > static_cast<gint64>(_config.linkSilenceMs) * 1000) {
        silence = Silence::disconnected;
    }
    if (silence != _silence) {
        _silence = silence;
        qCInfo(lcPeer) << (silence == Silence::none           ? "link is alive again"
                           : silence == Silence::disconnected ? "link went silent"
                                                              : "link silent too long: failed");
        updateStates();
    }
}

void PeerConnection::onProbeMessage(const QByteArray& message) {
    if (_closed || message.size() != 9) return;
    if (message[0] == kProbePing) {
        QByteArray reply = message;
        reply[0] = kProbeReply;
        _probe->sendBinary(reply);
    } else if (message[0] == kProbeReply) {
        qint64 sent = 0;
        std::memcpy(&sent, message.constData() + 1, 8);
        const qint64 elapsed = g_get_monotonic_time() - sent;
        if (elapsed >= 0 && elapsed < 60'000'000) {
            _native->probeRoundTrip = static_cast<double>(elapsed) / 1e6;
        }
    }
}

void PeerConnection::updateStates() {
    PeerConnectionState state = _nativeState;
    IceConnectionState ice = _nativeIceState;
    if (_closed) {
        state = PeerConnectionState::closed;
        ice = IceConnectionState::closed;
    } else if (_silence != Silence::none) {
        const bool failed = _silence == Silence::failed;
        if (state == PeerConnectionState::connected) {
            state = failed ? PeerConnectionState::failed : PeerConnectionState::disconnected;
        }
        if (ice == IceConnectionState::connected || ice == IceConnectionState::completed) {
            ice = failed ? IceConnectionState::failed : IceConnectionState::disconnected;
        }
    }
    if (ice != _reportedIceState) {
        _reportedIceState = ice;
        Q_EMIT iceConnectionStateChanged(ice);
    }
    if (state != _reportedState) {
        _reportedState = state;
        Q_EMIT connectionStateChanged(state);
    }
}

}  // namespace pellora::webrtc

// ---------------------------------------------------------------------------------------
// Statistics

namespace pellora::webrtc {
namespace {

std::string statsTypeName(GstWebRTCStatsType type) {
    switch (type) {
        case GST_WEBRTC_STATS_CODEC:
            return "codec";
        case GST_WEBRTC_STATS_INBOUND_RTP:
            return "inbound-rtp";
        case GST_WEBRTC_STATS_OUTBOUND_RTP:
            return "outbound-rtp";
        case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
            return "remote-inbound-rtp";
        case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP:
            return "remote-outbound-rtp";
        case GST_WEBRTC_STATS_CSRC:
            return "csrc";
        case GST_WEBRTC_STATS_PEER_CONNECTION:
            return "peer-connection";
        case GST_WEBRTC_STATS_DATA_CHANNEL:
            return "data-channel";
        case GST_WEBRTC_STATS_STREAM:
            return "stream";
        case GST_WEBRTC_STATS_TRANSPORT:
            return "transport";
        case GST_WEBRTC_STATS_CANDIDATE_PAIR:
            return "candidate-pair";
        case GST_WEBRTC_STATS_LOCAL_CANDIDATE:
            return "local-candidate";
        case GST_WEBRTC_STATS_REMOTE_CANDIDATE:
            return "remote-candidate";
        case GST_WEBRTC_STATS_CERTIFICATE:
            return "certificate";
    }
    return "unknown";
}

// "bytes-received" -> "bytesReceived".
QString camelCase(const char* dashed) {
    QString out;
    bool upper = false;
    for (const char* c = dashed; *c; ++c) {
        if (*c == '-' || *c == '_') {
            upper = true;
            continue;
        }
        const QChar ch = QChar::fromLatin1(*c);
        out.append(upper ? ch.toUpper() : ch);
        upper = false;
    }
    return out;
}

QVariant toVariant(const GValue* value) {
    switch (G_VALUE_TYPE(value)) {
        case G_TYPE_BOOLEAN:
            return QVariant(static_cast<bool>(g_value_get_boolean(value)));
        case G_TYPE_INT:
            return QVariant(g_value_get_int(value));
        case G_TYPE_UINT:
            return QVariant(static_cast<qulonglong>(g_value_get_uint(value)));
        case G_TYPE_INT64:
            return QVariant(static_cast<qlonglong>(g_value_get_int64(value)));
        case G_TYPE_UINT64:
            return QVariant(static_cast<qulonglong>(g_value_get_uint64(value)));
        case G_TYPE_DOUBLE:
            return QVariant(g_value_get_double(value));
        case G_TYPE_FLOAT:
            return QVariant(static_cast<double>(g_value_get_float(value)));
        case G_TYPE_STRING:
            return QVariant(QString::fromUtf8(g_value_get_string(value)));
        default:
            break;
    }
    if (G_VALUE_HOLDS_ENUM(value)) return QVariant(g_value_get_enum(value));
    return {};
}

std::vector<StatsReport> parseStats(const GstStructure* reply) {
    std::vector<StatsReport> reports;
    if (!reply) return reports;
    const int count = gst_structure_n_fields(reply);
    for (int i = 0; i < count; ++i) {
        const char* name = gst_structure_nth_field_name(reply, i);
        const GValue* value = gst_structure_get_value(reply, name);
        if (!value || !GST_VALUE_HOLDS_STRUCTURE(value)) continue;
        const GstStructure* entry = gst_value_get_structure(value);
        StatsReport report;
        GstWebRTCStatsType type;
        if (!gst_structure_get(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) {
            continue;
        }
        report.type = statsTypeName(type);
        const char* id = gst_structure_get_string(entry, "id");
        report.id = id ? id : name;
        const int fields = gst_structure_n_fields(entry);
        for (int f = 0; f < fields; ++f) {
            const char* field = gst_structure_nth_field_name(entry, f);
            if (std::string(field) == "type" || std::string(field) == "id") continue;
            const QVariant v = toVariant(gst_structure_get_value(entry, field));
            if (v.isValid()) report.values.insert(camelCase(field), v);
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

// webrtcbin reports the retransmission stream (RTX) of a video stream as a stream of its own,
// with the same codec and kind, and of the peer's reports on both only the last block it
// read: a reader taking "the" video stream could take the few packets sent again, or their
// loss. Of the streams of one codec the busiest is the media; the others are dropped, and
// the report on the media is the latest block the peer sent on it.
void foldRetransmissionStreams(std::vector<StatsReport>& reports, ReportBlocks& blocks) {
    auto count = [](const StatsReport& r) {
        const QVariant sent = r.values.value(QStringLiteral("packetsSent"));
        return (sent.isValid() ? sent : r.values.value(QStringLiteral("packetsReceived")))
            .toULongLong();
    };
    auto ssrcOf = [](const StatsReport& r) {
        return r.values.value(QStringLiteral("ssrc")).toULongLong();
    };
    auto codecOf = [](const StatsReport& r) {
        return r.values.value(QStringLiteral("codecId")).toString();
    };
    // Per direction and codec, the ssrc of the media: the one its codec names (that of the
    // pad it flows through), or else the busiest (on an overrun link the packets sent again
    // can outnumber the media's).
    std::map<std::pair<std::string, QString>, std::pair<qulonglong, qulonglong>> busiest;
    std::map<QString, double> clockRates;
    std::map<QString, qulonglong> codecSsrcs;
    for (const auto& r : reports) {
        if (r.type != "codec") continue;
        const QString id = QString::fromStdString(r.id);
        clockRates[id] = r.values.value(QStringLiteral("clockRate")).toDouble();
        if (r.values.contains(QStringLiteral("ssrc"))) codecSsrcs[id] = ssrcOf(r);
    }
    for (const auto& r : reports) {
        if (r.type != "outbound-rtp" && r.type != "inbound-rtp") continue;
        const auto key = std::make_pair(r.type, codecOf(r));
        const auto named = codecSsrcs.find(codecOf(r));
        if (named != codecSsrcs.end()) {
            if (named->second == ssrcOf(r)) busiest[key] = {ssrcOf(r), ~0ULL};
            continue;
        }
        auto found = busiest.find(key);
        if (found == busiest.end() || count(r) > found->second.second) {
            busiest[key] = {ssrcOf(r), count(r)};
        }
    }
    std::set<qulonglong> repairs;
    for (const auto& r : reports) {
        if (r.type != "outbound-rtp" && r.type != "inbound-rtp") continue;
        if (busiest[std::make_pair(r.type, codecOf(r))].first != ssrcOf(r)) {
            repairs.insert(ssrcOf(r));
        }
    }
    std::set<qulonglong> reported;
    for (const auto& r : reports) {
        if (r.type == "remote-inbound-rtp") reported.insert(ssrcOf(r));
    }
    std::lock_guard lock(blocks.mutex);
    for (auto& r : reports) {
        if (r.type != "remote-inbound-rtp") continue;
        const auto media = busiest.find(std::make_pair(std::string("outbound-rtp"), codecOf(r)));
        if (media == busiest.end()) continue;
        const qulonglong mediaSsrc = media->second.first;
        if (ssrcOf(r) != mediaSsrc) {
            if (reported.count(mediaSsrc)) continue;  // dropped below
            // Only the RTX stream's report is left: it carries the round trip; the rest is
            // the media's.
            r.values.insert(QStringLiteral("ssrc"), mediaSsrc);
            r.id = "rtp-remote-inbound-stream-stats_" + std::to_string(mediaSsrc);
            reported.insert(mediaSsrc);
        }
        const auto stream = blocks.streams.find(static_cast<guint32>(mediaSsrc));
        if (stream == blocks.streams.end()) continue;
        const ReportBlocks::Block& block = stream->second.published;
        r.values.insert(QStringLiteral("fractionLost"), block.fractionLost);
        r.values.insert(QStringLiteral("packetsLost"), static_cast<qlonglong>(block.packetsLost));
        r.values.insert(QStringLiteral("lossWindow"), static_cast<qulonglong>(block.window));
        const double clockRate = clockRates[codecOf(r)];
        if (clockRate > 0) r.values.insert(QStringLiteral("jitter"), block.jitter / clockRate);
    }
    if (repairs.empty()) return;
    std::erase_if(reports, [&](const StatsReport& r) {
        const bool stream = r.type == "outbound-rtp" || r.type == "inbound-rtp" ||
                            r.type == "remote-inbound-rtp" || r.type == "remote-outbound-rtp";
        return stream && repairs.count(ssrcOf(r)) > 0;
    });
}

}  // namespace

QFuture<RtcResult<std::vector<StatsReport>>> PeerConnection::getStats() {
    using Result = RtcResult<std::vector<StatsReport>>;
    if (_closed) return Native::ready(Result::failure(kClosed));
    auto& n = *_native;
    auto [future, id] = n.newRequest(n.stats);
    GstPromise* promise =
        makePromise([relay = n.relay, blocks = n.reportBlocks, id](GstPromise* p) {
            std::string error = promiseError(p, "get-stats");
            std::vector<StatsReport> reports;
            if (error.empty()) {
                reports = parseStats(gst_promise_get_reply(p));
                foldRetransmissionStreams(reports, *blocks);
            }
            relay->post<PeerConnection>([id, error, reports](PeerConnection& self) {
                self.finishStats(id, error, reports);
            });
        });
    g_signal_emit_by_name(n.webrtc, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
    return future;
}

void PeerConnection::finishStats(quint64 id, const std::string& error,
                                 std::vector<StatsReport> reports) {
    using Result = RtcResult<std::vector<StatsReport>>;
    auto& n = *_native;
    if (!error.empty()) {
        Native::finish(n.stats, id, Result::failure(error));
        return;
    }
    // webrtcbin counts bytes but not frames, and gives a round-trip time only to a sender
    // (from the receiver's RTCP reports); the rest is filled in from what the adapter sees.
    std::optional<double> roundTrip;
    for (const auto& report : reports) {
        if (report.type == "remote-inbound-rtp") {
            const QVariant rtt = report.values.value(QStringLiteral("roundTripTime"));
            if (rtt.isValid() && rtt.toDouble() > 0) roundTrip = rtt.toDouble();
        }
    }
    // The probe measures the selected pair itself; RTCP's figure is the fallback.
    if (n.probeRoundTrip > 0) roundTrip = n.probeRoundTrip;
    auto& frames = *n.frames;
    int fps = 0;
    QSize decodedSize;
    {
        std::lock_guard lock(frames.mutex);
        const gint64 now = g_get_monotonic_time();
        for (gint64 t : frames.recentUs) fps += now - t <= 1'000'000 ? 1 : 0;
        decodedSize = frames.decodedSize;
    }
    bool hasPair = false;
    const bool linkUp =
        _silence == Silence::none && (_nativeIceState == IceConnectionState::connected ||
                                      _nativeIceState == IceConnectionState::completed);
    for (auto& report : reports) {
        if (report.type == "inbound-rtp" && frames.decoded.load() > 0) {
            report.values.insert(QStringLiteral("kind"), QStringLiteral("video"));
            report.values.insert(QStringLiteral("framesPerSecond"), fps);
            report.values.insert(QStringLiteral("frameWidth"), decodedSize.width());
            report.values.insert(QStringLiteral("frameHeight"), decodedSize.height());
            report.values.insert(QStringLiteral("framesDecoded"),
                                 static_cast<qulonglong>(frames.decoded.load()));
        } else if (report.type == "outbound-rtp" && _videoSender && _videoSender->isAttached()) {
            report.values.insert(QStringLiteral("kind"), QStringLiteral("video"));
        } else if (report.type == "candidate-pair") {
            hasPair = true;
            report.values.insert(QStringLiteral("state"),
                                 linkUp ? QStringLiteral("succeeded") : QStringLiteral("failed"));
            if (roundTrip) report.values.insert(QStringLiteral("currentRoundTripTime"), *roundTrip);
        }
    }
    if (!hasPair && linkUp) {
        StatsReport pair;
        pair.type = "candidate-pair";
        pair.id = "selected-pair";
        pair.values.insert(QStringLiteral("state"), QStringLiteral("succeeded"));
        if (roundTrip) pair.values.insert(QStringLiteral("currentRoundTripTime"), *roundTrip);
        reports.push_back(std::move(pair));
    }
    Native::finish(n.stats, id, Result::success(std::move(reports)));
}

}  // namespace pellora::webrtc

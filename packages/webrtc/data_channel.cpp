/*
 * Wraps a GStreamer WebRTC data channel as a Qt object. Signal handlers on GStreamer's threads
 * copy what they receive and post it through a relay to the DataChannel, which emits the Qt
 * signals; sending goes straight to the native channel. Received messages are first counted
 * against a byte budget shared by both sides, and the count is given back when the posted work
 * runs. Handlers are connected before the DataChannel exists, so early messages wait in the relay
 * until the constructor attaches to it. Detaching cuts the relay and the handlers, drops the
 * native reference and reports the closed state.
 */
#include "webrtc/data_channel.h"

#include <gst/webrtc/webrtc.h>

#include <QLoggingCategory>
#include <atomic>
#include <cstring>

#include "webrtc/gst_ptr.h"
#include "webrtc/main_thread_relay.h"

namespace pellora::webrtc {

Q_LOGGING_CATEGORY(lcChannel, "pellora.webrtc.channel")

namespace {

// A value outside the three named states, including GStreamer's own connecting state, maps to
// connecting.
DataChannelState fromGst(GstWebRTCDataChannelState state) {
    switch (state) {
        case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
            return DataChannelState::open;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
            return DataChannelState::closing;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
            return DataChannelState::closed;
        default:
            return DataChannelState::connecting;
    }
}

}  // namespace

// The received messages of one channel on their way to the Qt thread. Shared by the GStreamer
// callbacks (SCTP threads) and the channel; the counters are atomics for that reason.
struct DataChannel::InboundQueue {
    RelayRef relay;
    std::string label;
    bool lossy = false;
    std::atomic<std::size_t> limit{kInboundQueueBytesReliable};
    std::atomic<std::size_t> queued{0};
    // Set once a reliable channel has overflowed and not cleared again: from then on admit()
    // refuses what still arrives while the close is on its way.
    std::atomic<bool> closing{false};
    std::atomic<bool> urgent{false};
    // These two counters thin out the log: fetch_add returns the count before the addition, so the
    // 1st, 1001st and 2001st drops are logged.
    std::atomic<std::uint64_t> oversized{0};
    std::atomic<std::uint64_t> overflowed{0};

    // Any thread. Whether a message of `size` bytes may be copied and queued; counts it when
    // so (release() once it has been handled).
    bool admit(std::size_t size) {
        if (size > kMaxMessageSize) {
            // Logged once in a while: a peer could send nothing else.
            if (oversized.fetch_add(1) % 1000 == 0) {
                qCWarning(lcChannel,
                          "Pellora: dropped a received message of %zu bytes on \"%s\" "
                          "(over %zu)",
                          size, label.c_str(), kMaxMessageSize);
            }
            return false;
        }
        if (closing.load()) return false;
        // The fixed overhead makes small and even empty messages use up budget, so a flood of them
        // is bounded too.
        const std::size_t cost = size + kQueuedMessageOverhead;
        // Reserves first and checks afterwards, so two threads cannot both take the last free
        // space. With a limit of 1000, 900 queued and a cost of 200, the sum is 1100: the message
        // is refused and the 200 is taken back, which leaves 900.
        if (queued.fetch_add(cost) + cost <= limit.load()) return true;
        queued.fetch_sub(cost);
        if (lossy) {
            if (overflowed.fetch_add(1) % 1000 == 0) {
                qCWarning(lcChannel,
                          "Pellora: receive queue of \"%s\" full: newest message dropped",
                          label.c_str());
            }
            return false;
        }
        // A reliable channel that lost a message would deliver a broken stream: it ends.
        if (!closing.exchange(true)) {
            qCWarning(lcChannel, "Pellora: receive queue of \"%s\" full: closing the channel",
                      label.c_str());
            relay->post<DataChannel>([](DataChannel& self) { self.close(); });
        }
        return false;
    }
    // Must subtract what admit() added, so callers pass the same payload size; otherwise the
    // budget drifts.
    void release(std::size_t size) { queued.fetch_sub(size + kQueuedMessageOverhead); }
    Delivery delivery() const { return urgent.load() ? Delivery::urgent : Delivery::inOrder; }

    // The handler data is a heap-allocated shared_ptr that belongs to the signal connection. A
    // callback may borrow the queue through of(), but work that outlives the callback takes its
    // own share with refOf(). GLib calls destroy() when the connection goes away.
    static InboundQueue& of(gpointer data) {
        return **static_cast<std::shared_ptr<InboundQueue>*>(data);
    }
    static std::shared_ptr<InboundQueue> refOf(gpointer data) {
        return *static_cast<std::shared_ptr<InboundQueue>*>(data);
    }
    static void destroy(gpointer data, GClosure*) {
        delete static_cast<std::shared_ptr<InboundQueue>*>(data);
    }
};

struct DataChannel::Native {
    // Doubles as the "still attached" flag: unhook() empties it, and the other methods test it
    // before they touch the native channel.
    GObjectPtr<GstWebRTCDataChannel> channel;
    RelayRef relay;
    std::shared_ptr<InboundQueue> inbound;

    ~Native() { unhook(); }
    // No more callbacks; work posted and not yet run is dropped. Also breaks the cycle between
    // the relay's waiting work and the queue it refers to, when no DataChannel ever came.
    void unhook() {
        // A second call finds no channel and returns, so detaching by hand and then destroying is
        // harmless. The relay is detached before the handlers are disconnected, so a callback
        // still running meanwhile can no longer reach the DataChannel.
        if (!channel) return;
        relay->detach();
        for (auto fn : {G_CALLBACK(&onReadyState), G_CALLBACK(&onString), G_CALLBACK(&onData),
                        G_CALLBACK(&onLow), G_CALLBACK(&onError)}) {
            // Matches by function alone, because each connection has a data pointer of its own
            // that is not kept here.
            g_signal_handlers_disconnect_matched(channel.get(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 reinterpret_cast<gpointer>(fn), nullptr);
        }
        channel.reset();
    }

    // These run on GStreamer's SCTP threads; each hops to the Qt thread before touching the
    // DataChannel.
    static void onReadyState(GstWebRTCDataChannel* ch, GParamSpec*, gpointer data) {
        GstWebRTCDataChannelState state;
        g_object_get(ch, "ready-state", &state, nullptr);
        const auto mapped = fromGst(state);
        RelayHandle::of(data).post<DataChannel>(
            [mapped](DataChannel& self) { self.updateState(mapped); });
    }
    // `data` is a std::shared_ptr<InboundQueue>*.
    static void onString(GstWebRTCDataChannel*, const gchar* text, gpointer data) {
        InboundQueue& queue = InboundQueue::of(data);
        // Measured without reading past the limit: a longer text is not looked at further.
        const std::size_t size = text ? strnlen(text, kMaxMessageSize + 1) : 0;
        if (!queue.admit(size)) return;
        std::string copy(text ? text : "", size);
        queue.relay->post<DataChannel>(
            [copy = std::move(copy), ref = InboundQueue::refOf(data)](DataChannel& self) {
                // The budget is returned before the signal is emitted, so it is given back even
                // when the channel is detached and nothing is emitted. The captured reference
                // keeps the queue alive until then.
                ref->release(copy.size());
                if (self._native->channel) Q_EMIT self.textMessage(copy);
            },
            queue.delivery());
    }
    static void onData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
        InboundQueue& queue = InboundQueue::of(data);
        gsize size = 0;
        const auto* raw =
            bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
        if (!queue.admit(size)) return;
        // A deep copy, since the GBytes belongs to the emitter and may be gone by the time the
        // posted work runs.
        QByteArray copy(raw, static_cast<qsizetype>(size));
        queue.relay->post<DataChannel>(
            [copy, ref = InboundQueue::refOf(data)](DataChannel& self) {
                ref->release(static_cast<std::size_t>(copy.size()));
                if (self._native->channel) Q_EMIT self.binaryMessage(copy);
            },
            queue.delivery());
    }
    static void onLow(GstWebRTCDataChannel*, gpointer data) {
        RelayHandle::of(data).post<DataChannel>([](DataChannel& self) {
            if (self._native->channel) Q_EMIT self.bufferedAmountLow();
        });
    }
    static void onError(GstWebRTCDataChannel*, GError* error, gpointer data) {
        // The text is copied here because the GError is valid only during the callback.
        const QString message = QString::fromUtf8(error ? error->message : "data channel error");
        RelayHandle::of(data).post<DataChannel>([message](DataChannel& self) {
            if (self._native->channel) Q_EMIT self.errorOccurred(message);
        });
    }
};

// Takes its own reference to the channel, then fills in the queue completely before the first
// handler is connected: a message may arrive on another thread at that very moment and would read
// these fields.
std::shared_ptr<DataChannel::Native> DataChannel::hookNative(void* native, const std::string& label,
                                                             const DataChannelInit& options) {
    auto* channel = static_cast<GstWebRTCDataChannel*>(native);
    auto hooked = std::make_shared<Native>();
    hooked->channel = retainRef(channel);
    hooked->relay = std::make_shared<MainThreadRelay>();  // its DataChannel comes later
    hooked->inbound = std::make_shared<InboundQueue>();
    InboundQueue& inbound = *hooked->inbound;
    inbound.relay = hooked->relay;
    inbound.label = label;
    // Either limit from 0 up makes delivery partial: maxRetransmits 0 means lossy, while -1 for
    // both means reliable. This decides whether a full queue drops the newest message or closes
    // the channel.
    inbound.lossy = options.maxRetransmits >= 0 || options.maxPacketLifeTime >= 0;
    inbound.limit = inbound.lossy ? kInboundQueueBytesLossy : kInboundQueueBytesReliable;

    auto hook = [&](const char* signal, GCallback callback) {
        // Each connection gets its own handle, which GLib frees through the destroy function on
        // disconnect.
        g_signal_connect_data(channel, signal, callback, RelayHandle::make(hooked->relay),
                              RelayHandle::destroy, GConnectFlags(0));
    };
    auto hookInbound = [&](const char* signal, GCallback callback) {
        g_signal_connect_data(channel, signal, callback,
                              new std::shared_ptr<InboundQueue>(hooked->inbound),
                              InboundQueue::destroy, GConnectFlags(0));
    };
    hook("notify::ready-state", G_CALLBACK(&Native::onReadyState));
    hookInbound("on-message-string", G_CALLBACK(&Native::onString));
    hookInbound("on-message-data", G_CALLBACK(&Native::onData));
    hook("on-buffered-amount-low", G_CALLBACK(&Native::onLow));
    hook("on-error", G_CALLBACK(&Native::onError));
    return hooked;
}

DataChannelInit DataChannel::optionsOf(void* native, std::string& label) {
    gchar* rawLabel = nullptr;
    gchar* protocol = nullptr;
    gboolean ordered = TRUE;
    gboolean negotiated = FALSE;
    gint maxRetransmits = -1;
    gint maxLifetime = -1;
    gint id = -1;
    // GLib writes through these pointers by property type, so the locals are GLib types and are
    // converted afterwards. The terminating null ends the argument list.
    g_object_get(static_cast<GstWebRTCDataChannel*>(native), "label", &rawLabel, "protocol",
                 &protocol, "ordered", &ordered, "negotiated", &negotiated, "max-retransmits",
                 &maxRetransmits, "max-packet-lifetime", &maxLifetime, "id", &id, nullptr);
    // g_object_get returns newly allocated strings; these holders free them on return.
    GCharPtr labelHeld(rawLabel);
    GCharPtr protocolHeld(protocol);
    label = rawLabel ? rawLabel : "";
    DataChannelInit init;
    init.ordered = ordered;
    init.negotiated = negotiated;
    init.maxRetransmits = maxRetransmits;
    init.maxPacketLifeTime = maxLifetime;
    init.id = id;
    init.protocol = protocol ? protocol : "";
    return init;
}

// Hooks the channel before the object itself is built. The label and options are passed on as
// copies, so hookNative() reads them intact.
DataChannel::DataChannel(void* native, std::string label, DataChannelInit options, QObject* parent)
    : DataChannel(hookNative(native, label, options), label, options, parent) {}

DataChannel::DataChannel(std::shared_ptr<Native> hooked, std::string label, DataChannelInit options,
                         QObject* parent)
    : QObject(parent),
      _native(std::move(hooked)),
      _label(std::move(label)),
      _options(std::move(options)) {
    // Read after the handlers are connected: a change before this point is seen here, and a later
    // one comes through the relay.
    GstWebRTCDataChannelState initial;
    g_object_get(_native->channel.get(), "ready-state", &initial, nullptr);
    _state = fromGst(initial);
    // What arrived since the channel was hooked is delivered first, in order.
    _native->relay->attach(this);
}

DataChannel::~DataChannel() {
    detachNative();
}

void DataChannel::detachNative() {
    // Makes a repeated call do nothing. The native channel is only let go here, not closed; since
    // its reports no longer arrive, the closed state is set by hand.
    if (!_native->channel) return;
    _native->unhook();
    updateState(DataChannelState::closed);
}

void DataChannel::updateState(DataChannelState state) {
    // Repeated reports are swallowed, so stateChanged is emitted only for a real change.
    if (state == _state) return;
    // A closed channel stays closed, whatever late reports arrive.
    if (_state == DataChannelState::closed) return;
    _state = state;
    Q_EMIT stateChanged(state);
}

int DataChannel::id() const {
    // After detaching, the id from the options is the answer. Before that the native channel is
    // asked each time, as the id may be assigned only during negotiation.
    if (!_native->channel) return _options.id;
    gint id = -1;
    g_object_get(_native->channel.get(), "id", &id, nullptr);
    return id;
}

std::uint64_t DataChannel::bufferedAmount() const {
    if (!_native->channel) return 0;
    guint64 amount = 0;
    g_object_get(_native->channel.get(), "buffered-amount", &amount, nullptr);
    return amount;
}

std::uint64_t DataChannel::bufferedAmountLowThreshold() const {
    if (!_native->channel) return 0;
    guint64 amount = 0;
    g_object_get(_native->channel.get(), "buffered-amount-low-threshold", &amount, nullptr);
    return amount;
}

void DataChannel::setBufferedAmountLowThreshold(std::uint64_t bytes) {
    if (!_native->channel) return;
    g_object_set(_native->channel.get(), "buffered-amount-low-threshold",
                 static_cast<guint64>(bytes), nullptr);
}

RtcStatus DataChannel::sendText(const std::string& text) {
    // _state follows the native state through the relay and can lag behind it, so a send may still
    // fail below; that error is returned to the caller.
    if (!_native->channel || _state != DataChannelState::open) {
        return RtcStatus::failure("data channel \"" + _label + "\" is not open");
    }
    if (text.size() > kMaxMessageSize) {
        return RtcStatus::failure("message of " + std::to_string(text.size()) +
                                  " bytes exceeds the channel limit");
    }
    GError* raw = nullptr;
    if (!gst_webrtc_data_channel_send_string_full(_native->channel.get(), text.c_str(), &raw)) {
        ErrorPtr error(raw);
        return RtcStatus::failure(error ? error->message : "send failed");
    }
    return RtcStatus::success();
}

RtcStatus DataChannel::sendBinary(const QByteArray& bytes) {
    if (!_native->channel || _state != DataChannelState::open) {
        return RtcStatus::failure("data channel \"" + _label + "\" is not open");
    }
    if (static_cast<std::size_t>(bytes.size()) > kMaxMessageSize) {
        return RtcStatus::failure("message of " + std::to_string(bytes.size()) +
                                  " bytes exceeds the channel limit");
    }
    GBytes* data = g_bytes_new(bytes.constData(), static_cast<gsize>(bytes.size()));
    GError* raw = nullptr;
    const gboolean sent =
        gst_webrtc_data_channel_send_data_full(_native->channel.get(), data, &raw);
    // Our reference is dropped before the result is looked at, so success and failure both release
    // it.
    g_bytes_unref(data);
    if (!sent) {
        ErrorPtr error(raw);
        return RtcStatus::failure(error ? error->message : "send failed");
    }
    return RtcStatus::success();
}

bool DataChannel::dropsWhenFull() const {
    return _native->inbound->lossy;
}

std::size_t DataChannel::inboundQueueLimit() const {
    return _native->inbound->limit.load();
}

void DataChannel::setInboundQueueLimit(std::size_t bytes) {
    // Applies from the next admit() on; messages already queued stay. If the limit falls below
    // what is queued, the next message overflows: a lossy channel drops it, a reliable one closes.
    _native->inbound->limit = bytes;
}

void DataChannel::setUrgentDelivery(bool urgent) {
    // Read once per message when it is posted, so work already waiting keeps the delivery it was
    // posted with.
    _native->inbound->urgent = urgent;
}

void* DataChannel::nativeHandle() const {
    // A borrowed pointer, null after detaching; a caller that keeps it needs a reference of its
    // own.
    return _native->channel.get();
}

void DataChannel::close() {
    // Leaves _state alone: the change arrives later through the ready-state handler and
    // updateState(), so stateChanged is not emitted from within this call by the wrapper itself.
    if (!_native->channel || _state == DataChannelState::closed) return;
    gst_webrtc_data_channel_close(_native->channel.get());
}

}  // namespace pellora::webrtc

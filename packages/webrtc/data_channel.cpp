#include "webrtc/data_channel.h"

#include <gst/webrtc/webrtc.h>

#include <QLoggingCategory>

#include "webrtc/gst_ptr.h"
#include "webrtc/main_thread_relay.h"

namespace pellora::webrtc {

Q_LOGGING_CATEGORY(lcChannel, "pellora.webrtc.channel")

namespace {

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

struct DataChannel::Native {
    GObjectPtr<GstWebRTCDataChannel> channel;
    RelayRef relay;

    // These run on GStreamer's SCTP threads; each hops to the Qt thread before touching the
    // DataChannel.
    static void onReadyState(GstWebRTCDataChannel* ch, GParamSpec*, gpointer data) {
        GstWebRTCDataChannelState state;
        g_object_get(ch, "ready-state", &state, nullptr);
        const auto mapped = fromGst(state);
        RelayHandle::of(data).post<DataChannel>(
            [mapped](DataChannel& self) { self.updateState(mapped); });
    }
    static void onString(GstWebRTCDataChannel*, const gchar* text, gpointer data) {
        std::string copy = text ? text : "";
        RelayHandle::of(data).post<DataChannel>([copy = std::move(copy)](DataChannel& self) {
            if (self._native->channel) Q_EMIT self.textMessage(copy);
        });
    }
    static void onData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
        QByteArray copy;
        if (bytes) {
            gsize size = 0;
            const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            copy = QByteArray(raw, static_cast<qsizetype>(size));
        }
        RelayHandle::of(data).post<DataChannel>([copy](DataChannel& self) {
            if (self._native->channel) Q_EMIT self.binaryMessage(copy);
        });
    }
    static void onLow(GstWebRTCDataChannel*, gpointer data) {
        RelayHandle::of(data).post<DataChannel>([](DataChannel& self) {
            if (self._native->channel) Q_EMIT self.bufferedAmountLow();
        });
    }
    static void onError(GstWebRTCDataChannel*, GError* error, gpointer data) {
        const QString message = QString::fromUtf8(error ? error->message : "data channel error");
        RelayHandle::of(data).post<DataChannel>([message](DataChannel& self) {
            if (self._native->channel) Q_EMIT self.errorOccurred(message);
        });
    }
};

DataChannel::DataChannel(void* native, std::string label, DataChannelInit options, QObject* parent)
    : QObject(parent),
      _native(std::make_unique<Native>()),
      _label(std::move(label)),
      _options(std::move(options)) {
    auto* channel = static_cast<GstWebRTCDataChannel*>(native);
    _native->channel = retainRef(channel);
    _native->relay = std::make_shared<MainThreadRelay>(this);

    auto hook = [&](const char* signal, GCallback callback) {
        g_signal_connect_data(channel, signal, callback, RelayHandle::make(_native->relay),
                              RelayHandle::destroy, GConnectFlags(0));
    };
    hook("notify::ready-state", G_CALLBACK(&Native::onReadyState));
    hook("on-message-string", G_CALLBACK(&Native::onString));
    hook("on-message-data", G_CALLBACK(&Native::onData));
    hook("on-buffered-amount-low", G_CALLBACK(&Native::onLow));
    hook("on-error", G_CALLBACK(&Native::onError));

    GstWebRTCDataChannelState initial;
    g_object_get(channel, "ready-state", &initial, nullptr);
    _state = fromGst(initial);
}

DataChannel::~DataChannel() {
    detachNative();
}

void DataChannel::detachNative() {
    if (!_native->channel) return;
    _native->relay->detach();
    for (auto fn :
         {G_CALLBACK(&Native::onReadyState), G_CALLBACK(&Native::onString),
          G_CALLBACK(&Native::onData), G_CALLBACK(&Native::onLow), G_CALLBACK(&Native::onError)}) {
        g_signal_handlers_disconnect_matched(_native->channel.get(), G_SIGNAL_MATCH_FUNC, 0, 0,
                                             nullptr, reinterpret_cast<gpointer>(fn), nullptr);
    }
    _native->channel.reset();
    updateState(DataChannelState::closed);
}

void DataChannel::updateState(DataChannelState state) {
    if (state == _state) return;
    // A closed channel stays closed, whatever late reports arrive.
    if (_state == DataChannelState::closed) return;
    _state = state;
    Q_EMIT stateChanged(state);
}

int DataChannel::id() const {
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
    g_bytes_unref(data);
    if (!sent) {
        ErrorPtr error(raw);
        return RtcStatus::failure(error ? error->message : "send failed");
    }
    return RtcStatus::success();
}

void DataChannel::close() {
    if (!_native->channel || _state == DataChannelState::closed) return;
    gst_webrtc_data_channel_close(_native->channel.get());
}

}  // namespace pellora::webrtc

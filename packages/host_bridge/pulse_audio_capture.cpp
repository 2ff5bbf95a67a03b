/*
 * Keeps one recording stream on the monitor of the default sink. Once the context is ready, a
 * subscription and a first query both lead to _onServerInfo, which calls _recordFrom only when the
 * sink's name has changed; that opens the stream or moves the open one. Sound then flows from
 * _onRead through the packetizer to the owner's callback, while _report lets a single outcome of
 * the start through. Between start() and teardown this runs on the loop thread, so _stream, _sink
 * and _reported need no lock of their own.
 */
#include "host_bridge/pulse_audio_capture.h"

#include <cstring>

namespace pellora {

namespace {

const pa_sample_spec kCaptureSpec = {PA_SAMPLE_S16LE, 48000, 2};

}  // namespace

PulseAudioCapture::PulseAudioCapture(std::optional<std::string> server, Started started,
                                     Packet packet)
    : PulseClient("Pellora desktop sound capture", std::move(server)),
      _started(std::move(started)),
      _packetizer([packet = std::move(packet)](std::vector<std::uint8_t> bytes) {
          packet(std::move(bytes));
      }) {}

// stop() has to run here, not only in the base destructor: there releaseStreams() would resolve to
// the empty base version and the stream would never be released.
PulseAudioCapture::~PulseAudioCapture() {
    stop();
}

void PulseAudioCapture::releaseStreams() {
    if (_stream) {
        // The callbacks are cleared first because unref only gives up this object's reference:
        // stop() disconnects the context afterwards, which changes the stream's state and would
        // call back into this object.
        pa_stream_set_state_callback(_stream, nullptr, nullptr);
        pa_stream_set_read_callback(_stream, nullptr, nullptr);
        pa_stream_unref(_stream);
        _stream = nullptr;
    }
}

bool PulseAudioCapture::start(std::string* error) {
    return connect(error);
}

void PulseAudioCapture::_report(bool ok, const std::string& error) {
    // The first outcome wins. A later change of output leads back through _onServerInfo and could
    // otherwise answer the start a second time.
    if (_reported) return;
    _reported = true;
    _started(ok, error);
}

void PulseAudioCapture::contextReady() {
    // A change of the default output is a change of the server's settings.
    pa_context_set_subscribe_callback(context(), &PulseAudioCapture::_onServerEvent, this);
    // Subscribed before the first query, so a change of output between the two still brings an
    // event. Dropping the operation handle does not cancel the operation.
    if (pa_operation* op =
            pa_context_subscribe(context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
        pa_operation_unref(op);
    }
    if (pa_operation* op =
            pa_context_get_server_info(context(), &PulseAudioCapture::_onServerInfo, this)) {
        pa_operation_unref(op);
    } else {
        _report(false, lastError());
    }
}

void PulseAudioCapture::contextFailed(const std::string& reason) {
    _report(false, reason);
}

void PulseAudioCapture::_onServerEvent(pa_context* context, pa_subscription_event_type_t type,
                                       std::uint32_t, void* self) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    if (pa_operation* op =
            pa_context_get_server_info(context, &PulseAudioCapture::_onServerInfo, self)) {
        pa_operation_unref(op);
    }
}

void PulseAudioCapture::_onServerInfo(pa_context*, const pa_server_info* info, void* self) {
    auto* capture = static_cast<PulseAudioCapture*>(self);
    const std::string sink = info && info->default_sink_name ? info->default_sink_name : "";
    if (sink.empty()) {
        // No output at all: nothing plays, so there is nothing to record either.
        capture->_report(false, "the sound server has no output");
        return;
    }
    // Server events also come for settings other than the default output, and the same name must
    // not cause a move.
    if (sink == capture->_sink) return;
    capture->_recordFrom(sink);
}

void PulseAudioCapture::_recordFrom(const std::string& sinkName) {
    // PulseAudio names a sink's monitor source after the sink, so "speakers" is recorded from
    // "speakers.monitor" without a lookup.
    const std::string monitor = sinkName + ".monitor";
    _sink = sinkName;
    if (_stream) {
        // The default output changed: the running recording follows it, without a gap in the
        // sequence numbers or the encoder's state.
        if (pa_operation* op = pa_context_move_source_output_by_name(
                context(), pa_stream_get_index(_stream), monitor.c_str(), nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        return;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
    _stream =
        pa_stream_new_with_proplist(context(), "Desktop sound", &kCaptureSpec, nullptr, properties);
    pa_proplist_free(properties);
    if (!_stream) {
        _report(false, lastError());
        return;
    }
    pa_stream_set_state_callback(_stream, &PulseAudioCapture::_onStreamState, this);
    pa_stream_set_read_callback(_stream, &PulseAudioCapture::_onRead, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // (uint32_t) -1: the server's choice
    // 48000 frames of 4 bytes make 192000 bytes per second, so 10 ms (10000 microseconds) gives
    // fragments of 1920 bytes, or 480 stereo frames.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000, &kCaptureSpec));
    if (pa_stream_connect_record(_stream, monitor.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        _report(false, lastError());
    }
}

void PulseAudioCapture::_onStreamState(pa_stream* stream, void* self) {
    auto* capture = static_cast<PulseAudioCapture*>(self);
    switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            capture->_report(true, {});
            break;
        case PA_STREAM_FAILED:
            capture->_report(false, capture->lastError());
            break;
        default:
            break;
    }
}

void PulseAudioCapture::_onRead(pa_stream* stream, size_t, void* self) {
    auto* capture = static_cast<PulseAudioCapture*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        // Peeking consumes nothing. Zero bytes means the buffer is empty, and then there is
        // nothing to drop either.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        // A hole (data null) is sound the server lost: skipped, as unreadable buffers are.
        if (data) {
            capture->_packetizer.append(std::span<const std::int16_t>(
                static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t)));
        }
        // Needed for holes too, or the next peek would return the same one. It must follow
        // append(), because the peeked memory is not valid after the drop.
        pa_stream_drop(stream);
    }
}

}  // namespace pellora

/*
 * Moves PCM blocks into a playback stream from two sides: feed() on the owner's thread and the
 * server's write requests on the loop thread both end in _writeQueued(), under the loop's lock.
 * Blocks wait in _queue until the stream is ready, then leave in pieces as large as the server
 * accepts. Before taking a block, feed() measures the delay with _queuedBlocks() and refuses the
 * block when too much is waiting. Stream and context failures meet in contextFailed(), which tells
 * the owner once.
 */
#include "host_bridge/pulse_audio_playback.h"

#include <algorithm>
#include <cstring>

namespace pellora {

PulseAudioPlayback::PulseAudioPlayback(std::optional<std::string> server, int sampleRate,
                                       int channels, Failed failed)
    : PulseClient("Pellora remote desktop sound", std::move(server)),
      _spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(sampleRate),
            static_cast<std::uint8_t>(channels)},
      _failed(std::move(failed)) {}

PulseAudioPlayback::~PulseAudioPlayback() {
    stop();
}

// The constructor casts rate and channel count unchecked, so the format is validated here, before
// any loop or context exists.
bool PulseAudioPlayback::start(std::string* error) {
    if (!pa_sample_spec_valid(&_spec)) {
        *error = "unplayable format";
        return false;
    }
    return connect(error);
}

void PulseAudioPlayback::releaseStreams() {
    if (_stream) {
        pa_stream_set_state_callback(_stream, nullptr, nullptr);
        pa_stream_set_write_callback(_stream, nullptr, nullptr);
        pa_stream_unref(_stream);
        _stream = nullptr;
    }
}

bool PulseAudioPlayback::feed(std::vector<std::uint8_t> block) {
    Lock lock(*this);
    const int queued = _queuedBlocks();
    if (queued >= kMaxQueuedBlocks) return false;
    // One feed that finds fewer than three blocks waiting resets the count. With blocks of 20 ms,
    // the 25th long-queue feed in a row, after about half a second, is refused and counting starts
    // over.
    _standingFeeds = queued >= kStandingBlocks ? _standingFeeds + 1 : 0;
    if (_standingFeeds >= kCatchUpFeeds) {
        _standingFeeds = 0;
        return false;
    }
    if (_blockBytes == 0) _blockBytes = block.size();
    _queue.push_back(std::move(block));
    // A write request that found the queue empty wrote nothing, so a new block is offered from
    // here instead of waiting for another request.
    if (_ready) _writeQueued();
    return true;
}

int PulseAudioPlayback::queuedBlocks() {
    Lock lock(*this);
    return _queuedBlocks();
}

int PulseAudioPlayback::_queuedBlocks() const {
    std::size_t held = 0;
    if (_ready && _stream) {
        // What the server holds unplayed is its buffer less what it asks for.
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(_stream);
        const std::size_t writable = pa_stream_writable_size(_stream);
        // -1 is the library's error value, and a server asking for more than tlength would make
        // the unsigned subtraction wrap; both cases count as nothing held.
        if (attr && writable != static_cast<std::size_t>(-1) && writable < attr->tlength) {
            held = attr->tlength - writable;
        }
    }
    std::size_t waiting = held;
    for (const std::vector<std::uint8_t>& queued : _queue) waiting += queued.size();
    waiting -= _frontOffset;  // already handed over, so counted in `held`
    const std::size_t block = _blockBytes > 0 ? _blockBytes : 1;
    // Rounds up. At 48000 Hz stereo a 20 ms block is 3840 bytes: with 5760 held and one queued
    // block half written, 5760 + 3840 - 1920 = 7680, which is 2 blocks; one byte more would make
    // 3.
    return static_cast<int>((waiting + block - 1) / block);
}

void PulseAudioPlayback::contextReady() {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "video");
    _stream =
        pa_stream_new_with_proplist(context(), "Remote desktop sound", &_spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!_stream) {
        contextFailed(lastError());
        return;
    }
    pa_stream_set_state_callback(_stream, &PulseAudioPlayback::_onStreamState, this);
    pa_stream_set_write_callback(_stream, &PulseAudioPlayback::_onWrite, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // (uint32_t) -1: the server's choice
    const auto bufferBytes =
        static_cast<std::uint32_t>(pa_usec_to_bytes(kServerBufferMs * 1000, &_spec));
    attr.tlength = bufferBytes;
    // Playing starts (and starts again after running dry) once one block's worth is there:
    // packets come every 20 ms, so less would run dry between two of them.
    attr.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(kStartAfterMs * 1000, &_spec));
    // Asked to refill a block at a time: fewer wake-ups than smaller requests, same delay.
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(20 * 1000, &_spec));
    // To the desktop's default output, wherever the user moves it later.
    if (pa_stream_connect_playback(_stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0) {
        contextFailed(lastError());
    }
}

void PulseAudioPlayback::contextFailed(const std::string& reason) {
    _ready = false;
    _queue.clear();
    _frontOffset = 0;
    // A failed stream and a failed context can both arrive here, but the owner is to hear of one
    // failure.
    if (_failedReported) return;
    _failedReported = true;
    _failed(reason);
}

void PulseAudioPlayback::_onStreamState(pa_stream* stream, void* self) {
    auto* playback = static_cast<PulseAudioPlayback*>(self);
    switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            // Lets feed() write directly from now on; the blocks queued while connecting go out in
            // the call below.
            playback->_ready = true;
            playback->_writeQueued();
            break;
        case PA_STREAM_FAILED:
            playback->contextFailed(playback->lastError());
            break;
        default:
            break;
    }
}

void PulseAudioPlayback::_onWrite(pa_stream*, size_t, void* self) {
    static_cast<PulseAudioPlayback*>(self)->_writeQueued();
}

void PulseAudioPlayback::_writeQueued() {
    if (!_stream) return;
    std::size_t writable = pa_stream_writable_size(_stream);
    if (writable == static_cast<std::size_t>(-1)) return;
    const std::size_t frame = pa_frame_size(&_spec);
    while (writable >= frame && !_queue.empty()) {
        const std::vector<std::uint8_t>& front = _queue.front();
        std::size_t bytes = std::min(writable, front.size() - _frontOffset);
        // The server takes whole frames only. With 5760 bytes writable and two blocks of 3840
        // queued, the first goes entirely and then 1920 bytes of the second; _frontOffset stays at
        // 1920 and the next call resumes there.
        bytes -= bytes % frame;
        if (bytes == 0) break;
        // Without a free callback the library copies the bytes, so the block may be popped right
        // after. On failure _frontOffset is unchanged and the bytes stay queued.
        if (pa_stream_write(_stream, front.data() + _frontOffset, bytes, nullptr, 0,
                            PA_SEEK_RELATIVE) < 0) {
            return;
        }
        writable -= bytes;
        _frontOffset += bytes;
        if (_frontOffset >= front.size()) {
            _queue.pop_front();
            _frontOffset = 0;
        }
    }
}

}  // namespace pellora

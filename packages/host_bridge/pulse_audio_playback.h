#pragma once
// PulseAudioPlayback: plays 16-bit PCM blocks of one format (rate, channel count) on the sound
// server's default output, with a bounded queue: at most kMaxQueuedBlocks blocks are fed and
// not yet played — those waiting here and those the server holds and has not played — and a
// block fed while the queue is full is dropped, so the delay never grows beyond it.
//
// A queue that stays long (a stall of the output, a burst after a network hiccup, clocks that
// drift apart) would keep its delay for good, since blocks then arrive as fast as they play.
// So when at least kStandingBlocks have waited at every feed for kCatchUpFeeds feeds in a
// row, the block fed is dropped: the delay shrinks by 20 ms at a time to what the network's
// jitter needs.
//
// The server is asked for a small buffer of its own (kServerBufferMs) and gets blocks from the
// queue as it asks for them. Blocks fed before the connection is ready wait in the queue; a
// connection that fails drops them, and `failed` tells the owner (on the loop thread) so it
// can build a new one later.
//
// Thread: feed, queuedBlocks and destruction on one thread (the Qt main thread); the loop
// thread takes blocks from the queue. Both hold the loop's lock. Destroying stops playback at
// once.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_bridge/pulse_client.h"

namespace pellora {

class PulseAudioPlayback : public PulseClient {
  public:
    static constexpr int kMaxQueuedBlocks = 6;
    static constexpr int kServerBufferMs = 40;
    static constexpr int kStartAfterMs = 20;
    static constexpr int kStandingBlocks = 3;
    static constexpr int kCatchUpFeeds = 25;

    using Failed = std::function<void(const std::string& reason)>;

    PulseAudioPlayback(std::optional<std::string> server, int sampleRate, int channels,
                       Failed failed);
    ~PulseAudioPlayback() override;

    // Starts connecting; false when not even that began (`failed` is not called then).
    bool start(std::string* error);

    int sampleRate() const { return _spec.rate; }
    int channels() const { return _spec.channels; }

    // Queues one block of interleaved signed 16-bit little-endian samples (whole frames);
    // false when it was dropped (the queue was full, or a standing queue is cut).
    bool feed(std::vector<std::uint8_t> block);
    // Blocks fed and not yet played.
    int queuedBlocks();

  private:
    void contextReady() override;
    void contextFailed(const std::string& reason) override;
    void releaseStreams() override;

    // Hands the server as much of the queue as it takes now (lock held).
    void _writeQueued();
    // Blocks fed and not yet played (lock held).
    int _queuedBlocks() const;
    static void _onStreamState(pa_stream* stream, void* self);
    static void _onWrite(pa_stream* stream, size_t bytes, void* self);

    pa_sample_spec _spec;
    Failed _failed;
    pa_stream* _stream = nullptr;
    bool _ready = false;
    bool _failedReported = false;

    int _standingFeeds = 0;
    std::size_t _blockBytes = 0;  // of the blocks fed so far (the first one's size)
    std::deque<std::vector<std::uint8_t>> _queue;
    // Bytes of the front block already handed to the server.
    std::size_t _frontOffset = 0;
};

}  // namespace pellora

#pragma once
// The window of a binary file sender: how many bytes beyond the receiver's last report of bytes
// written may be on the way.
//
// Everything a session sends to its peer shares one queue on the way (the SCTP association, then
// DTLS and the ICE socket, on both desks), so file bytes on the way are bytes that a pointer move
// or a key waits behind. The window therefore follows the time a report takes to come back: when
// it takes no longer than the fastest one seen lately, the link has room and the window grows;
// each millisecond beyond that is a millisecond of file data queued ahead of the input, and the
// window shrinks until the queue is back at kTargetQueueDelay. So the window settles at what the
// link carries in its round-trip time plus that small queue, on loopback (a few hundred KiB at
// most) and on a long path (up to kMaxBytes) alike.
//
// A queue that never empties would pass for part of the path, and the window would creep up
// with it. So every kProbeInterval the sender lets what is on the way drain and sends one chunk
// alone (bytes() is then kProbeBytes): its round trip is the path's own, and it replaces what was
// known of the fastest one, so a path that got longer or shorter is learned too.
//
// Plain value type, no Qt event loop; times come from the caller.

#include <QtGlobal>
#include <chrono>
#include <deque>
#include <optional>

namespace pellora {

class FileSendWindow {
  public:
    using Clock = std::chrono::steady_clock;

    // Bounds and start. The largest stays below the SCTP association's 1 MiB send buffer (a full
    // one holds every channel's messages back, and the stack retries only every 100 ms); the
    // smallest keeps two reports of a receiver on the way.
    static constexpr qint64 kMinBytes = 65536;
    static constexpr qint64 kMaxBytes = 524288;
    static constexpr qint64 kStartBytes = 262144;
    // The queue the window aims at, beyond the fastest round trip seen, and the most the window
    // moves per round trip (a chunk: a link's queue then swings by about one chunk's time).
    static constexpr std::chrono::microseconds kTargetQueueDelay{1000};
    static constexpr qint64 kStepBytes = 32768;
    // How often the path's own round trip is measured again, and the window meanwhile: one
    // chunk at a time.
    static constexpr std::chrono::milliseconds kProbeInterval{10'000};
    static constexpr qint64 kProbeBytes = 1;

    qint64 bytes() const { return _probe == Probe::none ? _bytes : kProbeBytes; }

    // The bytes up to `endOffset` went out at `at`.
    void sent(qint64 endOffset, Clock::time_point at);
    // The receiver reported `written` bytes written at `at` (a report that moves forward).
    void reported(qint64 written, Clock::time_point at);

  private:
    struct Sent {
        qint64 endOffset;
        Clock::time_point at;
    };
    enum class Probe {
        none,      // the window is _bytes
        draining,  // waiting until everything sent before the probe is reported
        alone,     // one chunk on the way by itself
    };

    qint64 _bytes = kStartBytes;
    qint64 _written = 0;
    std::deque<Sent> _sent;
    // The fastest round trip since the last probe's.
    std::optional<Clock::duration> _fastest;
    Probe _probe = Probe::none;
    Clock::time_point _lastProbe{};
};

}  // namespace pellora

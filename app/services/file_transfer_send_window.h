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
// with it. So every kProbeInterval the sender lets what is on the way drain and sends one report's
// worth alone (bytes() is then aloneBytes()): its round trip is the path's own, and it replaces
// what was known of the fastest one, so a path that got longer or shorter is learned too.
//
// One report's worth is the largest step between two reports seen (one chunk with a receiver
// that reports each one, two with one that reports every 64 KiB; kMinBytes before the first
// report): the sender never waits for a report that the receiver only sends after more bytes.
//
// While the user is at the controls (input went out or came in within kInputYield), the sender
// keeps one report's worth on the way: a pointer move or key then waits behind one chunk at most,
// not behind a queue, and the picture's packets, which share the way, get through as soon. The file
// moves slower meanwhile and at full speed again once the input stops; the window itself stays
// as it was (so little on the way says nothing about how much the link holds).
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
    // How often the path's own round trip is measured again.
    static constexpr std::chrono::milliseconds kProbeInterval{10'000};
    // How long after the last input the sender keeps giving way to it.
    static constexpr std::chrono::milliseconds kInputYield{500};

    qint64 bytes() const { return _probeStart ? aloneBytes() : _bytes; }
    // What may be on the way at `now`: aloneBytes() while input gives way, bytes() otherwise.
    qint64 bytes(Clock::time_point now) const {
        return _yieldingToInput(now) ? aloneBytes() : bytes();
    }
    // One report's worth: the least that keeps the receiver reporting.
    qint64 aloneBytes() const { return _reportStep.value_or(kMinBytes); }

    // Input of the session went out or came in at `at`.
    void inputSeen(Clock::time_point at) { _lastInput = at; }

    // The bytes up to `endOffset` went out at `at`.
    void sent(qint64 endOffset, Clock::time_point at);
    // The receiver reported `written` bytes written at `at` (a report that moves forward).
    void reported(qint64 written, Clock::time_point at);

  private:
    struct Sent {
        qint64 endOffset;
        Clock::time_point at;
    };
    bool _yieldingToInput(Clock::time_point at) const {
        return _lastInput && at - *_lastInput < kInputYield;
    }

    qint64 _bytes = kStartBytes;
    qint64 _written = 0;
    // The largest step between two reports.
    std::optional<qint64> _reportStep;
    std::deque<Sent> _sent;
    // The fastest round trip since the last probe's.
    std::optional<Clock::duration> _fastest;
    // While a probe runs: when it began. What was sent before drains; the first chunk sent
    // since that is reported ends it.
    std::optional<Clock::time_point> _probeStart;
    Clock::time_point _lastProbe{};
    std::optional<Clock::time_point> _lastInput;
};

}  // namespace pellora

/*
 * One loop on a thread of its own both plays the user and watches the result: it moves the
 * client's pointer when a move is due and polls the host's pointer in between. Each change of
 * place seen on the host adds a time to a list that the mutex shares with times(). Two atomic
 * flags carry the rest, the destructor's request to stop and the loop's report that a display did
 * not open.
 */
#include "pointer_traffic.h"

#include "webrtc/test_support/x_test_screen.h"
#include "x_screen.h"

// Last: X's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace pellora::e2e {

PointerTraffic::PointerTraffic(const QString& clientDisplay, const QString& hostDisplay, QPoint a,
                               QPoint b, std::chrono::milliseconds interval) {
    // Captured by value: the caller's strings may be gone before the thread reads them.
    _thread = std::thread([=, this] { _run(clientDisplay, hostDisplay, a, b, interval); });
}

PointerTraffic::~PointerTraffic() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
}

std::vector<PointerTraffic::Clock::time_point> PointerTraffic::times() const {
    const std::lock_guard<std::mutex> lock(_lock);
    return _times;
}

void PointerTraffic::_run(QString clientDisplay, QString hostDisplay, QPoint a, QPoint b,
                          std::chrono::milliseconds interval) {
    auto client = webrtc::testing::XTestScreen::open(clientDisplay.toStdString());
    const std::unique_ptr<Display, int (*)(Display*)> host(
        XOpenDisplay(hostDisplay.toLocal8Bit().constData()), XCloseDisplay);
    if (!client || !host) {
        _failed = true;
        return;
    }
    QPoint last(-1, -1);
    bool toA = true;
    Clock::time_point nextMove = Clock::now();
    // The host's pointer is read more often than the client's moves, so that the time a move
    // arrives is known to a few milliseconds.
    const auto readInterval = std::max(interval / 5, std::chrono::milliseconds(2));
    while (!_stop) {
        const Clock::time_point now = Clock::now();
        if (now >= nextMove) {
            const QPoint to = toA ? a : b;
            toA = !toA;
            client->movePointer(to.x(), to.y());
            client->flush();
            // Counted from this round, so a delayed loop does not catch up with a burst of moves.
            nextMove = now + interval;
        }
        const std::optional<QPoint> at = pointerPosition(host.get());
        if (at && *at != last) {
            // The first reading only sets the starting place and records no time.
            if (last != QPoint(-1, -1)) {
                const std::lock_guard<std::mutex> lock(_lock);
                _times.push_back(Clock::now());
            }
            last = *at;
        }
        std::this_thread::sleep_for(readInterval);
    }
}

}  // namespace pellora::e2e

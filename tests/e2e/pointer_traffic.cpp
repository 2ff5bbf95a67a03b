#include "pointer_traffic.h"

#include "webrtc/test_support/x_test_screen.h"

// Last: X's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace pellora::e2e {

PointerTraffic::PointerTraffic(const QString& clientDisplay, const QString& hostDisplay, QPoint a,
                               QPoint b, std::chrono::milliseconds interval) {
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
    Display* host = XOpenDisplay(hostDisplay.toLocal8Bit().constData());
    if (!client || !host) {
        if (host) XCloseDisplay(host);
        _failed = true;
        return;
    }
    const Window root = DefaultRootWindow(host);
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
            nextMove = now + interval;
        }
        Window rootReturn = 0;
        Window child = 0;
        int x = 0;
        int y = 0;
        int windowX = 0;
        int windowY = 0;
        unsigned mask = 0;
        if (XQueryPointer(host, root, &rootReturn, &child, &x, &y, &windowX, &windowY, &mask) &&
            QPoint(x, y) != last) {
            const Clock::time_point at = Clock::now();
            if (last != QPoint(-1, -1)) {
                const std::lock_guard<std::mutex> lock(_lock);
                _times.push_back(at);
            }
            last = QPoint(x, y);
        }
        std::this_thread::sleep_for(readInterval);
    }
    XCloseDisplay(host);
}

}  // namespace pellora::e2e

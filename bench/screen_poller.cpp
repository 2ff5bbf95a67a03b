#include "screen_poller.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

#include "thread_cpu.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pellora::bench {

struct ScreenPoller::X {
    Display* display = nullptr;
    ~X() {
        if (display) XCloseDisplay(display);
    }
};

std::unique_ptr<ScreenPoller> ScreenPoller::open(const std::string& display, std::string* error) {
    std::unique_ptr<ScreenPoller> poller(new ScreenPoller);
    poller->_x = std::make_unique<X>();
    poller->_x->display = XOpenDisplay(display.c_str());
    if (!poller->_x->display) {
        *error = "cannot open display " + display;
        return nullptr;
    }
    return poller;
}

ScreenPoller::~ScreenPoller() {
    stop();
}

void ScreenPoller::start(const QRect& strip, const MarkerTrack& track, const StripView& view,
                         std::chrono::microseconds interval) {
    stop();
    _sightings.clear();
    _sightings.reserve(100'000);
    _running = true;
    _thread = std::thread([=, this] { _run(strip, track, view, interval); });
}

std::vector<Sighting> ScreenPoller::stop() {
    _running = false;
    if (_thread.joinable()) _thread.join();
    return _sightings;
}

std::vector<Sighting> ScreenPoller::sightingsSoFar() const {
    const std::lock_guard<std::mutex> lock(_sightingsLock);
    return _sightings;
}

void ScreenPoller::_run(QRect strip, MarkerTrack track, StripView view,
                        std::chrono::microseconds interval) {
    // A little ahead of the programs measured (and of a busy loop beside them) when it wakes,
    // so that it keeps its rate on a loaded machine; it sleeps nearly all the time, so they
    // lose next to nothing. Without the privilege it stays at the default priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -5);
    const double cpuBefore = threadCpuMs();
    Display* display = _x->display;
    const Window root = DefaultRootWindow(display);
    const int count = std::max(strip.width(), strip.height());
    std::vector<std::uint8_t> luma(static_cast<std::size_t>(count));
    int last = -1;
    long reads = 0;
    const Clock::time_point begin = Clock::now();
    Clock::time_point next = begin;
    while (_running) {
        XImage* image =
            XGetImage(display, root, strip.x(), strip.y(), static_cast<unsigned>(strip.width()),
                      static_cast<unsigned>(strip.height()), AllPlanes, ZPixmap);
        const Clock::time_point at = Clock::now();
        if (!image) break;
        ++reads;
        for (int i = 0; i < count; ++i) {
            const int x = strip.width() > 1 ? i : 0;
            const int y = strip.width() > 1 ? 0 : i;
            const unsigned long pixel = image->bits_per_pixel == 32
                                            ? reinterpret_cast<const std::uint32_t*>(
                                                  image->data + y * image->bytes_per_line)[x]
                                            : XGetPixel(image, x, y);
            const unsigned long red = (pixel >> 16) & 0xff;
            const unsigned long green = (pixel >> 8) & 0xff;
            const unsigned long blue = pixel & 0xff;
            luma[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>((77 * red + 150 * green + 29 * blue) >> 8);
        }
        XDestroyImage(image);
        const std::optional<int> residue = decodeMarker(luma.data(), count, track, view);
        if (residue && *residue != last) {
            last = *residue;
            const std::lock_guard<std::mutex> lock(_sightingsLock);
            _sightings.push_back({*residue, at});
        }
        // A read that came late (the machine was busy) starts a new schedule rather than
        // hurrying to catch up.
        next += interval;
        if (next < at) next = at + interval;
        std::this_thread::sleep_until(next);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    _readsPerSecond = seconds > 0 ? reads / seconds : 0;
    _cpuMs = threadCpuMs() - cpuBefore;
}

}  // namespace pellora::bench

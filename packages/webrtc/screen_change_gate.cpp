/*
 * Decides frame by frame whether a captured picture goes on, by counting screen changes. A watcher
 * thread with its own X connection turns damage reports and pointer moves into increments of
 * changes_, and admit() on the streaming thread compares that count with the one it last acted on.
 * The counts and the request and release flags are shared under mutex_, and changed_ wakes a
 * parked admit(). The gate starts released, so nothing is held until watch() succeeds; stop()
 * releases first and joins the watcher afterwards.
 */
#include "webrtc/screen_change_gate.h"

// Qt before Xlib, whose macros (Bool, Status, None) break Qt's headers.
// clang-format off
#include <QLoggingCategory>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace pellora::webrtc {

Q_LOGGING_CATEGORY(lcGate, "pellora.webrtc.gate")

namespace {

using Clock = std::chrono::steady_clock;

// Frames that still pass after the last change: a report can arrive while a frame that
// predates the change is being grabbed.
constexpr int kTrailingFrames = 2;
// An unchanged screen is still sent this often, so the picture heals after any loss.
constexpr std::chrono::milliseconds kRefresh{1000};

std::int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

}  // namespace

ScreenChangeGate::~ScreenChangeGate() {
    stop();
}

bool ScreenChangeGate::watch(const std::string& display, bool pointer, int frameRate) {
    // With the same settings and a watcher in place, the thread is kept and the gate is only
    // re-armed, which undoes an earlier release(). The wanted flag lets one frame through even on
    // a still screen.
    if (watcher_.joinable() && display == display_ && pointer == pointer_ &&
        frameRate == frameRate_) {
        std::lock_guard lock(mutex_);
        released_ = false;
        frameWanted_ = true;
        return true;
    }
    stopWatcher();
    Display* connection = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    int eventBase = 0;
    int errorBase = 0;
    if (!connection || !XDamageQueryExtension(connection, &eventBase, &errorBase)) {
        if (connection) XCloseDisplay(connection);
        qCInfo(lcGate) << "no X damage reports here; every captured frame is encoded";
        release();
        return false;
    }
    if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(connection);
        release();
        return false;
    }
    display_ = display;
    pointer_ = pointer;
    frameRate_ = frameRate;
    {
        std::lock_guard lock(mutex_);
        released_ = false;
        frameWanted_ = true;
        // Changes counted for an earlier watcher are written off here; the first frame passes
        // through frameWanted_ instead.
        admitted_ = changes_;
        trailing_ = 0;
    }
    const int wakeFd = wakeFds_[0];
    watcher_ = std::thread([this, connection, eventBase, pointer, frameRate, wakeFd] {
        const Window root = DefaultRootWindow(connection);
        const Damage damage = XDamageCreate(connection, root, XDamageReportNonEmpty);
        XFlush(connection);
        // Only pointer watching needs a timeout: 30 frames a second gives 33 ms, a rate of 0
        // counts as 1, and 5 ms is the floor. With -1, poll sleeps until the X socket or the wake
        // pipe has something.
        const int pollMs = pointer ? std::max(5, 1000 / std::max(1, frameRate)) : -1;
        int lastX = -1;
        int lastY = -1;
        pollfd fds[2] = {{ConnectionNumber(connection), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        for (;;) {
            bool changed = false;
            while (XPending(connection) > 0) {
                XEvent event;
                XNextEvent(connection, &event);
                changed = changed || event.type == eventBase + XDamageNotify;
            }
            if (changed) {
                // Empties the damage so that the next drawing is reported again.
                XDamageSubtract(connection, damage, None, None);
                XFlush(connection);
            }
            if (pointer) {
                Window rootReturn = 0;
                Window child = 0;
                int x = 0;
                int y = 0;
                int winX = 0;
                int winY = 0;
                unsigned int mask = 0;
                if (XQueryPointer(connection, root, &rootReturn, &child, &x, &y, &winX, &winY,
                                  &mask) &&
                    (x != lastX || y != lastY)) {
                    // The first reading only sets the baseline, as lastX is still -1; later moves
                    // count as changes.
                    changed = changed || lastX >= 0;
                    lastX = x;
                    lastY = y;
                }
            }
            if (changed) noteChange();
            // XQueryPointer waits for a reply and can pull events into Xlib's own queue on the
            // way. poll sees only the socket, so sleeping now could leave such a report unhandled.
            if (XPending(connection) > 0) continue;
            const int ready = poll(fds, 2, pollMs);
            if (ready < 0 && errno != EINTR) break;
            if (fds[1].revents != 0) break;
            if (fds[0].revents & (POLLERR | POLLHUP)) break;
        }
        XDamageDestroy(connection, damage);
        XCloseDisplay(connection);
    });
    return true;
}

void ScreenChangeGate::stop() {
    release();
    stopWatcher();
}

void ScreenChangeGate::stopWatcher() {
    if (watcher_.joinable()) {
        const char stop = 's';
        [[maybe_unused]] const auto written = write(wakeFds_[1], &stop, 1);
        // The pipe is closed only after this join, because the thread polls its read end until it
        // exits.
        watcher_.join();
    }
    for (int& fd : wakeFds_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    display_.clear();
}

void ScreenChangeGate::noteChange() {
    std::lock_guard lock(mutex_);
    ++changes_;
    changed_.notify_all();
}

// The order of the checks sets what a frame is charged to. One change passes three frames: the one
// that notices the new count, then two trailing ones. A key-frame request stays pending behind
// those and passes one more.
bool ScreenChangeGate::admit() {
    std::unique_lock lock(mutex_);
    const std::int64_t now = nowUs();
    auto pass = [&] {
        lastPassUs_ = now;
        passed_.fetch_add(1, std::memory_order_relaxed);
        return true;
    };
    if (released_) return pass();
    if (changes_ != admitted_) {
        admitted_ = changes_;
        trailing_ = kTrailingFrames;
        return pass();
    }
    if (trailing_ > 0) {
        --trailing_;
        return pass();
    }
    if (frameWanted_) {
        frameWanted_ = false;
        return pass();
    }
    const auto refreshUs = std::chrono::duration_cast<std::chrono::microseconds>(kRefresh).count();
    if (now - lastPassUs_ >= refreshUs) return pass();
    // Nothing to send: park the capture here. The frame in hand predates whatever ends the
    // wait, so it is dropped and the capture grabs a fresh one straight away.
    const std::uint64_t seen = changes_;
    // Dropping a frame leaves lastPassUs_ alone. After a pass at 5.0 s, a call at 5.1 s waits
    // until 6.0 s at most and returns false, and the next call passes as the refresh. An earlier
    // wake-up works alike: its cause stays recorded for the next call to use.
    const auto deadline = Clock::time_point(std::chrono::microseconds(lastPassUs_ + refreshUs));
    changed_.wait_until(lock, deadline,
                        [&] { return changes_ != seen || frameWanted_ || released_; });
    held_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void ScreenChangeGate::requestFrame() {
    std::lock_guard lock(mutex_);
    frameWanted_ = true;
    changed_.notify_all();
}

void ScreenChangeGate::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

}  // namespace pellora::webrtc

#pragma once
// Holds back captured frames while the screen does not change, so an idle desktop costs
// neither conversion nor encoding nor bandwidth. Internal to the video sender.
//
// A watcher thread listens for X damage reports on the captured display (and, when the
// pointer is drawn into the picture, polls its position at the frame rate, since pointer
// motion is not reported as damage). The capture's streaming thread asks admit() for every
// frame: frames pass while something changed, for a few frames after the last change (a
// frame grabbed while the report was on its way may predate the change), when a key frame is
// wanted, and once a second as a refresh. Otherwise admit() parks the streaming thread until
// one of those happens, then drops the stale frame it was holding, so the capture itself
// pauses too.
//
// Without the X damage extension every frame passes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace pellora::webrtc {

class ScreenChangeGate {
  public:
    ScreenChangeGate() = default;
    ~ScreenChangeGate();
    ScreenChangeGate(const ScreenChangeGate&) = delete;
    ScreenChangeGate& operator=(const ScreenChangeGate&) = delete;

    // Qt thread. Watches `display` ("" = $DISPLAY); restarts the watcher when anything differs.
    // False when changes cannot be watched there: every frame then passes.
    bool watch(const std::string& display, bool pointer, int frameRate);

    // Streaming thread. True to pass this frame, false to drop it (after waiting for a change,
    // a key-frame request, the refresh time or release()).
    bool admit();

    // Any thread. The next frame passes (the encoder needs a picture to make a key frame).
    void requestFrame();

    // Any thread. Ends a wait in admit() at once and lets frames pass until watch() is called
    // again; call before stopping the capture, whose shutdown waits for its streaming thread.
    void release();

    // Qt thread. release(), and the watcher thread and its X connection end now.
    void stop();

    // Counters for diagnostics and benchmarks.
    std::uint64_t framesPassed() const { return passed_.load(); }
    std::uint64_t framesHeld() const { return held_.load(); }

  private:
    void stopWatcher();
    void run(std::string display, bool pointer, int frameRate, int wakeFd);
    void noteChange();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t changes_ = 0;   // under mutex_
    std::uint64_t admitted_ = 0;  // changes_ when a frame last passed for a change
    int trailing_ = 0;            // frames still to pass after the last change
    bool frameWanted_ = true;
    bool released_ = true;  // pass everything (no watcher, or stopping)
    std::int64_t lastPassUs_ = 0;

    std::thread watcher_;
    int wakeFds_[2] = {-1, -1};
    std::string display_;
    bool pointer_ = false;
    int frameRate_ = 0;
    std::atomic<std::uint64_t> passed_{0};
    std::atomic<std::uint64_t> held_{0};
};

}  // namespace pellora::webrtc

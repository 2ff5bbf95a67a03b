#pragma once
// ScenePainter animates the host's X screen for the picture benchmark: a thread of its own
// paints one step of a scene at a fixed rate, each step with as few X requests as it can
// (one where possible, so that a capture never sees half a step) and waits until the X server
// has drawn it (XSync). A step's paint time is when its requests were sent: nothing can show
// it earlier, and a stamp taken after XSync would come late whenever the scheduler parks the
// painter thread in between.
//
// Thread: open(), paintCalibration() and start()/stop() from one thread; the painting runs on
// the painter's own thread and X connection between start() and stop().

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "picture_marker.h"

namespace pellora::bench {

enum class Scene {
    box,      // a 240x240 light box moving along a row over a still dark background, 60 steps/s
    stripes,  // horizontal grey stripes (of uneven blocks) scrolling down over the whole screen,
              // 30 steps/s; a marker block moves down a narrow black column at the left edge
};

struct SceneInfo {
    const char* name;
    int stepsPerSecond;
    MarkerTrack track;
    bool alongRow;  // the marker travels along a row (else down a column)
    int crossAt;    // the host row (or column) through the middle of the marker
};
const SceneInfo& sceneInfo(Scene scene);

// The full-screen colour painted before a client starts and found on its screen to tell where
// (and whether) the host's picture shows there: a magenta that neither program's own window
// uses.
constexpr int kCalibrationRed = 255;
constexpr int kCalibrationGreen = 0;
constexpr int kCalibrationBlue = 255;

class ScenePainter {
  public:
    // Null with `error` set when the display cannot be opened or is not 24-bit true colour.
    static std::unique_ptr<ScenePainter> open(const std::string& display, int width, int height,
                                              std::string* error);
    ~ScenePainter();
    ScenePainter(const ScenePainter&) = delete;
    ScenePainter& operator=(const ScenePainter&) = delete;

    // Fills the whole screen with the calibration colour and waits until it is drawn.
    void paintCalibration();
    // Paints the scene's still parts, then its steps 0, 1, 2, ... on the painter thread.
    void start(Scene scene);
    // Stops painting; when each step was sent to the X server (index = step).
    std::vector<Clock::time_point> stop();
    // CPU time the painter thread used in its last run, in milliseconds.
    double cpuMs() const { return _cpuMs; }

  private:
    ScenePainter() = default;
    void _run(Scene scene);
    void _paintBoxStep(int step);
    void _paintStripesStep(int step);

    struct X;
    std::unique_ptr<X> _x;
    int _width = 0;
    int _height = 0;
    std::thread _thread;
    std::atomic<bool> _running{false};
    std::vector<Clock::time_point> _painted;
    double _cpuMs = 0;
};

}  // namespace pellora::bench

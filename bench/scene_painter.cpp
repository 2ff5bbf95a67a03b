#include "scene_painter.h"

#include "thread_cpu.h"

#include <X11/Xlib.h>

namespace pellora::bench {
namespace {

constexpr int kBoxSize = 240;
constexpr int kBoxStep = 12;
constexpr int kBoxTop = 420;
constexpr int kBoxBackground = 40;
constexpr int kBoxLevel = 230;

constexpr int kColumnWidth = 32;  // the stripes scene's marker column
constexpr int kBlockHeight = 18;  // its marker block, also the block's step
constexpr int kStripeHeight = 8;  // eight stripes of eight grey levels repeat every 64 rows,
constexpr int kStripeLevels = 8;  // and a step scrolls by one stripe: every row changes
constexpr int kStripePeriod = kStripeHeight * kStripeLevels;

unsigned long grey(int level) {
    return static_cast<unsigned long>(level) * 0x010101UL;
}

}  // namespace

const SceneInfo& sceneInfo(Scene scene) {
    // The box crosses the 1920-pixel screen in 141 steps (2.35 s), the block the 1080-pixel
    // screen in 60 steps (2 s): longer than any latency worth measuring, so a step is known
    // from its position.
    static const SceneInfo box{"box",
                               60,
                               {kBoxSize, kBoxStep, (1920 - kBoxSize) / kBoxStep + 1},
                               true,
                               kBoxTop + kBoxSize / 2};
    static const SceneInfo stripes{
        "stripes", 30, {kBlockHeight, kBlockHeight, 1080 / kBlockHeight}, false, kColumnWidth / 2};
    return scene == Scene::box ? box : stripes;
}

struct ScenePainter::X {
    Display* display = nullptr;
    Window root = 0;
    GC gc = nullptr;
    Pixmap boxStep = 0;    // the background column a step uncovers, then the box
    Pixmap stripes = 0;    // the stripes, one period taller than the screen
    Pixmap blockStep = 0;  // the black block a step uncovers, then the white block

    ~X() {
        if (!display) return;
        for (Pixmap pixmap : {boxStep, stripes, blockStep}) {
            if (pixmap) XFreePixmap(display, pixmap);
        }
        if (gc) XFreeGC(display, gc);
        XCloseDisplay(display);
    }

    void fill(Drawable target, int x, int y, int width, int height, unsigned long pixel) {
        XSetForeground(display, gc, pixel);
        XFillRectangle(display, target, gc, x, y, static_cast<unsigned>(width),
                       static_cast<unsigned>(height));
    }
    Pixmap pixmap(int width, int height) {
        return XCreatePixmap(display, root, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), 24);
    }
    void copy(Pixmap source, int sourceY, int width, int height, int x, int y) {
        XCopyArea(display, source, root, gc, 0, sourceY, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), x, y);
    }
};

std::unique_ptr<ScenePainter> ScenePainter::open(const std::string& display, int width, int height,
                                                 std::string* error) {
    std::unique_ptr<ScenePainter> painter(new ScenePainter);
    painter->_x = std::make_unique<X>();
    X& x = *painter->_x;
    x.display = XOpenDisplay(display.c_str());
    if (!x.display) {
        *error = "cannot open display " + display;
        return nullptr;
    }
    const Visual* visual = DefaultVisual(x.display, DefaultScreen(x.display));
    if (DefaultDepth(x.display, DefaultScreen(x.display)) != 24 || visual->red_mask != 0xff0000 ||
        visual->green_mask != 0x00ff00 || visual->blue_mask != 0x0000ff) {
        *error = "display " + display + " is not 24-bit RGB";
        return nullptr;
    }
    x.root = DefaultRootWindow(x.display);
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;
    values.graphics_exposures = False;
    x.gc = XCreateGC(x.display, x.root, GCSubwindowMode | GCGraphicsExposures, &values);
    painter->_width = width;
    painter->_height = height;

    x.boxStep = x.pixmap(kBoxStep + kBoxSize, kBoxSize);
    x.fill(x.boxStep, 0, 0, kBoxStep, kBoxSize, grey(kBoxBackground));
    x.fill(x.boxStep, kBoxStep, 0, kBoxSize, kBoxSize, grey(kBoxLevel));

    x.stripes = x.pixmap(width - kColumnWidth, height + kStripePeriod);
    for (int y = 0; y < height + kStripePeriod; y += kStripeHeight) {
        // Each stripe is a row of 16-pixel blocks a few levels apart, as text or pictures are
        // not flat: a scraping server cannot send a stripe as one solid rectangle.
        const int stripe = (y / kStripeHeight) % kStripeLevels;
        for (int left = 0; left < width - kColumnWidth; left += 16) {
            const int level = 30 + 25 * stripe + ((left / 16 * 7 + stripe * 3) % 5) * 5;
            x.fill(x.stripes, left, y, 16, kStripeHeight, grey(level));
        }
    }

    x.blockStep = x.pixmap(kColumnWidth, 2 * kBlockHeight);
    x.fill(x.blockStep, 0, 0, kColumnWidth, kBlockHeight, grey(0));
    x.fill(x.blockStep, 0, kBlockHeight, kColumnWidth, kBlockHeight, grey(255));
    XSync(x.display, False);
    return painter;
}

ScenePainter::~ScenePainter() {
    stop();
}

void ScenePainter::paintCalibration() {
    _x->fill(_x->root, 0, 0, _width, _height,
             (kCalibrationRed << 16) | (kCalibrationGreen << 8) | kCalibrationBlue);
    XSync(_x->display, False);
}

void ScenePainter::start(Scene scene) {
    stop();
    _painted.clear();
    _painted.reserve(60 * 600);
    _running = true;
    _thread = std::thread([this, scene] { _run(scene); });
}

std::vector<Clock::time_point> ScenePainter::stop() {
    _running = false;
    if (_thread.joinable()) _thread.join();
    return _painted;
}

void ScenePainter::_run(Scene scene) {
    const double cpuBefore = threadCpuMs();
    const SceneInfo& info = sceneInfo(scene);
    if (scene == Scene::box) {
        _x->fill(_x->root, 0, 0, _width, _height, grey(kBoxBackground));
    } else {
        _x->fill(_x->root, 0, 0, kColumnWidth, _height, grey(0));
    }
    XSync(_x->display, False);
    const auto period = std::chrono::nanoseconds(1'000'000'000 / info.stepsPerSecond);
    const Clock::time_point first = Clock::now() + period;
    for (int step = 0; _running; ++step) {
        // Steps keep their slots: one painted late does not push the others back.
        std::this_thread::sleep_until(first + step * period);
        const Clock::time_point sent = Clock::now();
        if (scene == Scene::box) {
            _paintBoxStep(step);
        } else {
            _paintStripesStep(step);
        }
        XSync(_x->display, False);
        _painted.push_back(sent);
    }
    _cpuMs = threadCpuMs() - cpuBefore;
}

void ScenePainter::_paintBoxStep(int step) {
    const MarkerTrack& track = sceneInfo(Scene::box).track;
    const int position = step % track.positions;
    if (position == 0) {
        // Back to the left edge: clear the box at the right end, then draw it anew.
        _x->fill(_x->root, (track.positions - 1) * kBoxStep, kBoxTop, kBoxSize, kBoxSize,
                 grey(kBoxBackground));
        _x->fill(_x->root, 0, kBoxTop, kBoxSize, kBoxSize, grey(kBoxLevel));
        return;
    }
    _x->copy(_x->boxStep, 0, kBoxStep + kBoxSize, kBoxSize, position * kBoxStep - kBoxStep,
             kBoxTop);
}

void ScenePainter::_paintStripesStep(int step) {
    const MarkerTrack& track = sceneInfo(Scene::stripes).track;
    const int scroll = (step * kStripeHeight) % kStripePeriod;
    _x->copy(_x->stripes, kStripePeriod - scroll, _width - kColumnWidth, _height, kColumnWidth, 0);
    const int position = step % track.positions;
    if (position == 0) {
        _x->fill(_x->root, 0, _height - kBlockHeight, kColumnWidth, kBlockHeight, grey(0));
        _x->fill(_x->root, 0, 0, kColumnWidth, kBlockHeight, grey(255));
        return;
    }
    _x->copy(_x->blockStep, 0, kColumnWidth, 2 * kBlockHeight, 0,
             position * kBlockHeight - kBlockHeight);
}

}  // namespace pellora::bench

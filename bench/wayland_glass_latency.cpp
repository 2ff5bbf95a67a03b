// Glass-to-glass latency and CPU at 1920x1080, the X11 path next to the Wayland path in one
// run: the whole screen switches between dark and light (on Xvfb painted by an X client, on
// headless sway by a Wayland client window that fills the output), the host captures (X11:
// the X capture; Wayland: the desktop portal's screen cast through PipeWire) and encodes it
// at the "balanced" preset, the client decodes it in the same process, and the time from the
// paint request to the first frame at the renderer showing the new shade is recorded.
//
// Prints per path: median and p95 latency, frames delivered, and CPU over the marks, as a
// share of one core: this process (host capture and encoder plus the client's decoder, the
// same decoder on both paths) and the desktop's own processes (Xvfb; sway, the portals,
// PipeWire and WirePlumber). On Wayland the time includes the client window's own painting
// of a 1920x1080 picture.
//
// Run as root (the network namespace, and sway's own user), with PELLORA_BUILD_DIR set to the
// build directory (for the probe window), e.g.
//   PELLORA_BUILD_DIR=build build/packages/webrtc/wayland_glass_latency [marks]

#include <unistd.h>

#include <QColor>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "loopback_video.h"
#include "percentile.h"
#include "process_cpu.h"
#include "protocol/quality_preset.h"
#include "test_support/wayland_desktop.h"
#include "test_support/wayland_probe.h"
#include "webrtc/peer_connection.h"
#include "webrtc/portal_screen_cast.h"
#include "webrtc/screen_sources.h"
#include "webrtc/test_support/frame_luma.h"
#include "webrtc/test_support/loopback_pair.h"
#include "webrtc/test_support/test_environment.h"
#include "webrtc/test_support/x_test_screen.h"

using namespace pellora;
using namespace pellora::webrtc;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kDark = 20;
constexpr int kLight = 235;
constexpr QualityPreset kPreset = QualityPreset::balanced;

struct Result {
    std::vector<double> latenciesMs;
    int missed = 0;
    double fps = 0;
    double processCores = 0;  // this process, in cores
    double desktopCores = 0;  // the desktop's processes, in cores
};

long long ticksOf(const std::vector<pid_t>& pids) {
    long long sum = 0;
    for (pid_t pid : pids) sum += std::max(0LL, bench::cpuTicks(pid));
    return sum;
}

// Sends `capture` to a client and toggles the screen with `paint(level)` `marks` times.
std::optional<Result> measure(const DisplayCapture& capture,
                              const std::function<bool(int level)>& paint,
                              const std::vector<pid_t>& desktop, int marks, std::string* error) {
    const auto& info = qualityPresetInfo(kPreset);
    testing::LoopbackPair pair;
    VideoRenderer renderer;
    if (!bench::connectVideoLoopback(pair, capture, renderer, error)) return std::nullopt;
    if (VideoSender* sender = pair.host().videoSender()) {
        sender->setParameters(bench::presetSendParameters(info));
    }

    auto middle = [&] {
        const QImage& frame = renderer.currentFrame();
        return testing::meanLuma(frame, QRect(frame.width() / 3, frame.height() / 3,
                                              frame.width() / 3, frame.height() / 3));
    };
    int level = kDark;
    if (!paint(level) ||
        !testing::waitUntil([&] { return renderer.framesRendered() > 0; }, 15000)) {
        *error = "no video frames";
        return std::nullopt;
    }
    testing::spinFor(1500);  // past the start-up key frames

    Result result;
    QElapsedTimer clock;
    clock.start();
    qint64 paintedNs = -1;
    int wanted = -1;
    QObject::connect(&renderer, &VideoRenderer::frameRendered, &renderer, [&] {
        if (paintedNs < 0) return;
        const int luma = middle();
        if (luma >= 0 && std::abs(luma - wanted) < std::abs(luma - (kDark + kLight - wanted))) {
            result.latenciesMs.push_back(static_cast<double>(clock.nsecsElapsed() - paintedNs) /
                                         1e6);
            paintedNs = -1;
        }
    });
    const auto framesBefore = renderer.framesRendered();
    const long long processBefore = bench::cpuTicks(getpid());
    const long long desktopBefore = ticksOf(desktop);
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < marks; ++i) {
        level = level == kDark ? kLight : kDark;
        wanted = level;
        paintedNs = clock.nsecsElapsed();
        if (!paint(level) || !testing::waitUntil([&] { return paintedNs < 0; }, 1000)) {
            ++result.missed;
            paintedNs = -1;
        }
        testing::spinFor(60 + (i * 37) % 80);  // not in step with the capture clock
    }
    const double seconds = static_cast<double>(std::max<qint64>(1, total.elapsed())) / 1000.0;
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    result.fps = static_cast<double>(renderer.framesRendered() - framesBefore) / seconds;
    result.processCores =
        static_cast<double>(bench::cpuTicks(getpid()) - processBefore) / ticksPerSecond / seconds;
    result.desktopCores =
        static_cast<double>(ticksOf(desktop) - desktopBefore) / ticksPerSecond / seconds;
    return result;
}

void print(const char* path, const std::optional<Result>& result, const std::string& error) {
    if (!result) {
        std::printf("%-8s failed: %s\n", path, error.c_str());
        return;
    }
    std::printf(
        "%-8s glass-to-glass median %.1f ms, p95 %.1f ms (%zu marks, %d missed), %.1f frames/s "
        "delivered; CPU: this process %.2f cores, the desktop %.2f cores\n",
        path, bench::percentile(result->latenciesMs, 0.5),
        bench::percentile(result->latenciesMs, 0.95), result->latenciesMs.size(), result->missed,
        result->fps, result->processCores, result->desktopCores);
}

std::optional<Result> measureX11(int marks, std::string* error) {
    auto xvfb = testing::XvfbServer::start(kWidth, kHeight, error);
    if (!xvfb) return std::nullopt;
    auto screen = testing::XTestScreen::open(xvfb->display());
    if (!screen) {
        *error = "cannot open " + xvfb->display();
        return std::nullopt;
    }
    DisplayCaptureOptions options;
    options.display = xvfb->display();
    options.frameRate = qualityPresetInfo(kPreset).frameRate;
    auto capture = openDisplayCapture(options);
    if (!capture.ok()) {
        *error = capture.error;
        return std::nullopt;
    }
    auto paint = [&](int level) {
        screen->fill(0, 0, kWidth, kHeight, level);
        screen->flush();
        return true;
    };
    return measure(*capture.value, paint, {xvfb->processId()}, marks, error);
}

std::optional<Result> measureWayland(int marks, std::string* error) {
    test_support::WaylandDesktop::Options options;
    options.width = kWidth;
    options.height = kHeight;
    options.maxFrameRate = qualityPresetInfo(kPreset).frameRate;
    test_support::WaylandDesktop desktop(options);
    if (!desktop.running()) {
        *error = desktop.error().toStdString();
        return std::nullopt;
    }
    test_support::WaylandProbe window(desktop, QStringLiteral("141414"));
    if (!window.waitFor(QStringLiteral("ready"))) {
        *error = "the probe window did not show";
        return std::nullopt;
    }
    const QString busName = QStringLiteral("pellora-wayland-glass-latency");
    std::optional<Result> result;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(desktop.busAddress(), busName);
        auto opening = PortalScreenCast::open({}, bus);
        if (!testing::waitFor(opening, 35000)) {
            *error = "the portal did not answer";
            return std::nullopt;
        }
        auto cast = opening.result();
        if (!cast.ok()) {
            *error = cast.error;
            return std::nullopt;
        }
        auto capture = openPortalCapture(*cast.value, "", qualityPresetInfo(kPreset).frameRate);
        if (!capture.ok()) {
            *error = capture.error;
            return std::nullopt;
        }
        auto paint = [&](int level) {
            const QColor grey(level, level, level);
            return window.paint(grey.name().mid(1));
        };
        result = measure(*capture.value, paint, desktop.processIds(), marks, error);
    }
    QDBusConnection::disconnectFromBus(busName);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    bench::prepareLoopbackProcess();
    QGuiApplication app(argc, argv);
    const int marks = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
    std::printf("%dx%d, preset %s, %d marks per path\n", kWidth, kHeight,
                std::string(qualityPresetName(kPreset)).c_str(), marks);
    std::string error;
    print("X11", measureX11(marks, &error), error);
    error.clear();
    print("Wayland", measureWayland(marks, &error), error);
    return 0;
}

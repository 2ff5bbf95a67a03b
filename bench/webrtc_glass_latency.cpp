// Glass-to-glass latency at 1920x1080 for each quality preset: a square on an Xvfb screen
// switches between dark and light, the host captures and encodes it, the client decodes it in
// the same process, and the time from the paint to the first frame at the renderer showing
// the new shade is recorded. Prints median and p95 per preset, with the frames delivered.
//
// Run as root for the private network namespace (libnice ignores loopback addresses), e.g.
//   build/packages/webrtc/webrtc_glass_latency [marks-per-preset]

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "loopback_video.h"
#include "percentile.h"
#include "protocol/quality_preset.h"
#include "webrtc/peer_connection.h"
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
constexpr int kMarkX = 96;  // the marker square, in screen pixels
constexpr int kMarkY = 96;
constexpr int kMarkSize = 96;
constexpr int kDark = 20;
constexpr int kLight = 235;

// Mean luma of the marker's centre in a decoded frame, or -1 when it cannot be read.
int markerLuma(const QImage& frame) {
    const double sx = static_cast<double>(frame.width()) / kWidth;
    const double sy = static_cast<double>(frame.height()) / kHeight;
    const int cx = static_cast<int>((kMarkX + kMarkSize / 2) * sx);
    const int cy = static_cast<int>((kMarkY + kMarkSize / 2) * sy);
    const int half = static_cast<int>(kMarkSize / 4 * std::min(sx, sy));
    return testing::meanLuma(frame, QRect(cx - half, cy - half, 2 * half, 2 * half));
}

struct PresetResult {
    std::vector<double> latenciesMs;
    int missed = 0;
    double fps = 0;
    std::string encoder;
};

std::optional<PresetResult> measure(const std::string& display, testing::XTestScreen& screen,
                                    QualityPreset preset, int marks, std::string* error) {
    const auto& info = qualityPresetInfo(preset);
    DisplayCaptureOptions options;
    options.display = display;
    options.frameRate = info.frameRate;
    auto capture = openDisplayCapture(options);
    if (!capture.ok()) {
        *error = capture.error;
        return std::nullopt;
    }
    testing::LoopbackPair pair;
    VideoRenderer renderer;
    if (!bench::connectVideoLoopback(pair, *capture.value, renderer, error)) return std::nullopt;
    VideoSender* sender = pair.host().videoSender();
    if (sender) sender->setParameters(bench::presetSendParameters(info));

    int level = kDark;
    screen.fill(kMarkX, kMarkY, kMarkSize, kMarkSize, level);
    screen.flush();
    if (!testing::waitUntil([&] { return renderer.framesRendered() > 10; }, 15000)) {
        *error = "no video frames";
        return std::nullopt;
    }
    testing::spinFor(1500);  // past the start-up key frames

    PresetResult result;
    result.encoder = sender ? sender->encoderName() : "";
    QElapsedTimer clock;
    clock.start();
    qint64 paintedNs = -1;
    int wanted = -1;
    QObject::connect(&renderer, &VideoRenderer::frameRendered, &renderer, [&] {
        if (paintedNs < 0) return;
        const int luma = markerLuma(renderer.currentFrame());
        if (luma >= 0 && std::abs(luma - wanted) < std::abs(luma - (kDark + kLight - wanted))) {
            result.latenciesMs.push_back(static_cast<double>(clock.nsecsElapsed() - paintedNs) /
                                         1e6);
            paintedNs = -1;
        }
    });
    const auto framesBefore = renderer.framesRendered();
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < marks; ++i) {
        level = level == kDark ? kLight : kDark;
        wanted = level;
        screen.fill(kMarkX, kMarkY, kMarkSize, kMarkSize, level);
        screen.flush();
        paintedNs = clock.nsecsElapsed();
        if (!testing::waitUntil([&] { return paintedNs < 0; }, 1000)) {
            ++result.missed;
            paintedNs = -1;
        }
        testing::spinFor(60 + (i * 37) % 80);  // not in step with the capture clock
    }
    result.fps = static_cast<double>(renderer.framesRendered() - framesBefore) * 1000.0 /
                 static_cast<double>(std::max<qint64>(1, total.elapsed()));
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    bench::prepareLoopbackProcess();
    QGuiApplication app(argc, argv);
    const int marks = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;

    std::string error;
    auto xvfb = testing::XvfbServer::start(kWidth, kHeight, &error);
    if (!xvfb) {
        std::fprintf(stderr, "Xvfb: %s\n", error.c_str());
        return 1;
    }
    auto screen = testing::XTestScreen::open(xvfb->display());
    if (!screen) {
        std::fprintf(stderr, "cannot open %s\n", xvfb->display().c_str());
        return 1;
    }
    screen->fill(0, 0, kWidth, kHeight, 128);
    screen->flush();
    for (QualityPreset preset : kQualityPresets) {
        const auto result = measure(xvfb->display(), *screen, preset, marks, &error);
        const auto name = std::string(qualityPresetName(preset));
        if (!result) {
            std::printf("%-9s failed: %s\n", name.c_str(), error.c_str());
            continue;
        }
        std::printf(
            "%-9s %s: glass-to-glass median %.1f ms, p95 %.1f ms (%zu marks, %d missed), "
            "%.1f frames/s delivered\n",
            name.c_str(), result->encoder.c_str(), bench::percentile(result->latenciesMs, 0.5),
            bench::percentile(result->latenciesMs, 0.95), result->latenciesMs.size(),
            result->missed, result->fps);
    }
    return 0;
}

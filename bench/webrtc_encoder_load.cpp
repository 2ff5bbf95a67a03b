// Encoder load at 1920x1080: for every codec the host encodes here and each quality preset, a
// box moves across an Xvfb screen while the host captures and encodes it and the client, in
// the same process, decodes it. Prints the sustained decoded frame rate and the CPU of the
// host's capture thread (capture, scaling, conversion), of its encoding thread (the encoder
// and the threads it starts), of the client's decoding thread and of the whole process. Then
// the screen is left unchanged and the same figures are taken for an idle desktop.
//
// CPU is given in % of one core; the machine's load average is printed with every line, as the
// two cores are shared.
//
// Run as root for the private network namespace (libnice ignores loopback addresses), e.g.
//   build/packages/webrtc/webrtc_encoder_load [seconds-per-run] [codec...]

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_video.h"
#include "protocol/quality_preset.h"
#include "webrtc/peer_connection.h"
#include "webrtc/screen_sources.h"
#include "webrtc/test_support/loopback_pair.h"
#include "webrtc/test_support/test_environment.h"
#include "webrtc/test_support/x_test_screen.h"

using namespace pellora;
using namespace pellora::webrtc;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kBox = 160;

// CPU seconds per thread id, with the thread's name, from /proc/self/task.
struct ThreadTimes {
    std::map<std::string, std::pair<std::string, double>> byTid;
};

ThreadTimes sampleThreads() {
    ThreadTimes out;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    const QStringList tids =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tids) {
        std::ifstream stat("/proc/self/task/" + tid.toStdString() + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        double utime = 0;
        double stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atof(field.c_str());
            if (i == 15) stime = std::atof(field.c_str());
        }
        out.byTid[tid.toStdString()] = {name, (utime + stime) / tick};
    }
    return out;
}

struct Load {
    double capture = 0;  // % of one core
    double encode = 0;
    double decode = 0;
    double process = 0;
    std::map<std::string, double> byName;  // threads of the same name added up
};

Load cpuBetween(const ThreadTimes& before, const ThreadTimes& after, double seconds) {
    Load load;
    for (const auto& [tid, entry] : after.byTid) {
        const auto& [name, total] = entry;
        const auto it = before.byTid.find(tid);
        const double used = total - (it == before.byTid.end() ? 0.0 : it->second.second);
        const double percent = 100.0 * used / seconds;
        load.process += percent;
        load.byName[name] += percent;
        if (name.rfind("pelcapture", 0) == 0) load.capture += percent;
        if (name.rfind("pelencode", 0) == 0) load.encode += percent;
        if (name.rfind("peldecode", 0) == 0) load.decode += percent;
    }
    return load;
}

struct Run {
    double fps = 0;
    Load cpu;
    std::string encoder;
};

// One loopback session at `preset`, sending `codec`; measures `seconds` after a warm-up while
// `moving` says whether the box keeps moving.
std::optional<Run> measure(const std::string& display, testing::XTestScreen& screen,
                           const std::string& codec, QualityPreset preset, bool moving, int seconds,
                           std::string* error) {
    const auto& info = qualityPresetInfo(preset);
    DisplayCaptureOptions options;
    options.display = display;
    options.frameRate = info.frameRate;
    auto capture = openDisplayCapture(options);
    if (!capture.ok()) {
        *error = capture.error;
        return std::nullopt;
    }
    PeerConnectionConfig config;
    config.videoCodecPreference = {codec};
    testing::LoopbackPair pair(config);
    VideoRenderer renderer;
    if (!bench::connectVideoLoopback(pair, *capture.value, renderer, error)) return std::nullopt;
    VideoSender* sender = pair.host().videoSender();
    if (!sender || sender->codecName() != codec) {
        *error = "the host did not send " + codec;
        return std::nullopt;
    }
    sender->setParameters(bench::presetSendParameters(info));

    // The box moves every 1/60 s whatever the preset's rate: every captured frame differs.
    int x = 0;
    int y = 200;
    QTimer painter;
    painter.setInterval(16);
    QObject::connect(&painter, &QTimer::timeout, [&] {
        screen.fill(x, y, kBox, kBox, 128);
        x = (x + 12) % (kWidth - kBox);
        y = 200 + (x / 12) % 600;
        screen.fill(x, y, kBox, kBox, 230);
        screen.flush();
    });
    painter.start();
    if (!testing::waitUntil([&] { return renderer.framesRendered() > 10; }, 15000)) {
        *error = "no video frames";
        return std::nullopt;
    }
    testing::spinFor(2000);  // past the start-up key frames
    if (!moving) {
        painter.stop();
        testing::spinFor(2000);  // the last change goes out
    }

    Run run;
    run.encoder = sender->encoderName();
    const auto framesBefore = renderer.framesRendered();
    const ThreadTimes before = sampleThreads();
    QElapsedTimer timer;
    timer.start();
    testing::spinFor(seconds * 1000);
    const ThreadTimes after = sampleThreads();
    const double elapsed = static_cast<double>(timer.elapsed()) / 1000.0;
    run.fps = static_cast<double>(renderer.framesRendered() - framesBefore) / elapsed;
    run.cpu = cpuBetween(before, after, elapsed);
    return run;
}

void print(const char* label, const std::string& codec, const Run& r) {
    std::printf(
        "%-9s %-5s %-11s %5.1f fps decoded | CPU %% of a core: capture %5.1f, encode "
        "%5.1f, decode %5.1f, process %5.1f | load %.2f\n",
        label, codec.c_str(), r.encoder.c_str(), r.fps, r.cpu.capture, r.cpu.encode, r.cpu.decode,
        r.cpu.process, testing::loadAverage());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bench::prepareLoopbackProcess();
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    std::vector<std::string> codecs;
    for (int i = 2; i < argc; ++i) codecs.emplace_back(argv[i]);
    if (codecs.empty()) codecs = encodableVideoCodecs();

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
    std::printf("moving %dx%d box on a 1920x1080 screen, %d s per run\n", kBox, kBox, seconds);
    for (const auto& codec : codecs) {
        for (QualityPreset preset : kQualityPresets) {
            const std::string name(qualityPresetName(preset));
            const auto run =
                measure(xvfb->display(), *screen, codec, preset, true, seconds, &error);
            if (!run) {
                std::printf("%-9s %-5s failed: %s\n", name.c_str(), codec.c_str(), error.c_str());
                continue;
            }
            print(name.c_str(), codec, *run);
        }
    }
    std::printf("unchanged screen (balanced preset)\n");
    for (const auto& codec : codecs) {
        const auto run = measure(xvfb->display(), *screen, codec, QualityPreset::balanced, false,
                                 seconds, &error);
        if (!run) {
            std::printf("idle      %-5s failed: %s\n", codec.c_str(), error.c_str());
            continue;
        }
        print("idle", codec, *run);
        std::printf("          busiest threads:");
        std::vector<std::pair<double, std::string>> threads;
        for (const auto& [name, percent] : run->cpu.byName) threads.emplace_back(percent, name);
        std::sort(threads.rbegin(), threads.rend());
        for (std::size_t i = 0; i < threads.size() && i < 8; ++i) {
            std::printf(" %s %.2f%s", threads[i].second.c_str(), threads[i].first,
                        i + 1 < std::min<std::size_t>(threads.size(), 8) ? "," : "\n");
        }
    }
    return 0;
}

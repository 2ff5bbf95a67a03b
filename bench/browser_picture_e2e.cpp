// The picture in the browser client beside the desktop client's, in one run: a host `pellora`
// on a 1920x1080 Xvfb display whose screen a painter animates (a box moving along a row), seen
// first by a client `pellora` on a display of its own (read from its screen by a poller), then
// by headless Chromium on the page pellora-signal serves (read from each video frame the page
// presents, through requestVideoFrameCallback). Prints, per client, the time from launching it
// (the desktop client) or opening the page with "#ID" (the browser, which answers its password
// prompt at once) to its first picture, the updates shown per second and the glass-to-glass
// latency (median and p95: from the painter sending a step to the X server to the client first
// showing it). Needs root (a network namespace of its own, as the loopback tests).
//
//   browser_picture_bench [--seconds N] [--screenshots DIR]

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "desk_process.h"
#include "desk_stage.h"
#include "headless_browser.h"
#include "picture_marker.h"
#include "scene_painter.h"
#include "screen_poller.h"
#include "services/testing/wait_until.h"
#include "shown_picture.h"
#include "webrtc/test_support/test_environment.h"

#include <X11/Xlib.h>

namespace {

using namespace pellora;
using namespace pellora::bench;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr auto kWarmUp = 3s;
constexpr auto kTail = 1s;
constexpr auto kReadInterval = 1500us;
const QString kPassword = QStringLiteral("bench host password");

struct Result {
    const char* client = "";
    QString failure;
    qint64 firstPictureMs = -1;
    double sinceSubmitMs = -1;  // the browser: from its password's submission to the picture
    PictureFigures figures;
    double seconds = 0;
};

// Records, for each frame the page presents, when it was presented and the luma of the row
// through the marker; window.__frames holds [presented at (ms since the epoch), base64 luma].
const char* const kFrameRecorder = R"((row) => {
  const v = document.getElementById('video');
  const c = document.createElement('canvas');
  const g = c.getContext('2d', { willReadFrequently: true });
  window.__frames = [];
  window.__record = false;
  const onFrame = (now, meta) => {
    if (window.__firstFrameAt === undefined) window.__firstFrameAt = performance.timeOrigin + meta.presentationTime;
    if (window.__record && v.videoWidth) {
      if (c.width !== v.videoWidth) { c.width = v.videoWidth; c.height = 1; }
      const y = Math.floor((row + 0.5) * v.videoHeight / 1080);
      g.drawImage(v, 0, y, v.videoWidth, 1, 0, 0, v.videoWidth, 1);
      const d = g.getImageData(0, 0, v.videoWidth, 1).data;
      let s = '';
      for (let i = 0; i < d.length; i += 4) s += String.fromCharCode((77 * d[i] + 150 * d[i + 1] + 29 * d[i + 2]) >> 8);
      window.__frames.push([performance.timeOrigin + meta.presentationTime, btoa(s)]);
    }
    v.requestVideoFrameCallback(onFrame);
  };
  v.requestVideoFrameCallback(onFrame);
  return true;
})";

Clock::time_point fromEpochMs(double ms, Clock::time_point steadyNow,
                              std::chrono::system_clock::time_point systemNow) {
    const auto sinceNow = std::chrono::duration<double, std::milli>(ms) -
                          std::chrono::duration<double, std::milli>(systemNow.time_since_epoch());
    return steadyNow + std::chrono::duration_cast<Clock::duration>(sinceNow);
}

// Starts `host` with the unattended password against the server at `url`, the calibration
// picture on its screen; its desk ID, or nullopt with `failure` set.
std::optional<QString> startHost(e2e::DeskProcess& host, const QString& url, ScenePainter& painter,
                                 QString* failure) {
    if (!host.setUnattendedPassword(kPassword)) {
        *failure = QStringLiteral("pellora --set-unattended-password failed");
        return std::nullopt;
    }
    const QString hostId = host.printId();
    painter.paintCalibration();
    if (!host.start(url, {QStringLiteral("--minimized")}) ||
        !host.waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                           QStringLiteral("connected"))) {
        *failure = QStringLiteral("the host did not start");
        return std::nullopt;
    }
    return hostId;
}

Result runDesktopClient(DeskStage& stage, ScenePainter& painter, int seconds) {
    Result result;
    result.client = "desktop client (pellora)";
    e2e::DeskProcess host(QStringLiteral("host1"), stage.dir.path(),
                          stage.hostScreen.displayName());
    e2e::DeskProcess client(QStringLiteral("client1"), stage.dir.path(),
                            stage.clientScreen.displayName());
    const QString url = stage.server.url().toString();
    const std::optional<QString> hostId = startHost(host, url, painter, &result.failure);
    if (!hostId) return result;
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    const QString display = stage.clientScreen.displayName();
    if (!client.start(url,
                      {QStringLiteral("--connect"), *hostId, QStringLiteral("--password-stdin")},
                      kPassword.toUtf8() + '\n') ||
        !test_support::waitUntil([&] { return showsCalibration(display, kWidth, kHeight); }, 30s)) {
        result.failure = QStringLiteral("no picture on the client's screen");
        return result;
    }
    result.firstPictureMs = sinceLaunch.elapsed();
    const std::optional<QRect> shown = findShownPicture(display, kWidth, kHeight);
    if (!shown) {
        result.failure = QStringLiteral("the host's picture did not settle on the client's screen");
        return result;
    }
    std::string error;
    auto poller = ScreenPoller::open(display.toStdString(), &error);
    if (!poller) {
        result.failure = QString::fromStdString(error);
        return result;
    }
    const SceneInfo& info = sceneInfo(Scene::box);
    StripView view;
    view.scale = static_cast<double>(shown->width()) / kWidth;
    const int y = shown->y() + static_cast<int>((info.crossAt + 0.5) * shown->height() / kHeight);
    poller->start(QRect(shown->x(), y, shown->width(), 1), info.track, view, kReadInterval);
    painter.start(Scene::box);
    test_support::spinFor(kWarmUp);
    const Clock::time_point windowStart = Clock::now();
    test_support::spinFor(std::chrono::seconds(seconds));
    const Clock::time_point windowEnd = Clock::now();
    test_support::spinFor(kTail);
    Timeline timeline{painter.stop(), poller->stop(), info.track.positions};
    result.figures = summarize(timeline, windowStart, windowEnd);
    result.seconds = std::chrono::duration<double>(windowEnd - windowStart).count();
    return result;
}

Result runBrowser(DeskStage& stage, ScenePainter& painter, int seconds,
                  const QString& screenshots) {
    Result result;
    result.client = "browser client (headless Chromium)";
    e2e::DeskProcess host(QStringLiteral("host2"), stage.dir.path(),
                          stage.hostScreen.displayName());
    const QString url = stage.server.url().toString();
    const std::optional<QString> hostId = startHost(host, url, painter, &result.failure);
    if (!hostId) return result;
    e2e::HeadlessBrowser browser(stage.dir.filePath(QStringLiteral("browser")), kWidth, kHeight);
    if (!browser.start()) {
        result.failure = browser.error();
        return result;
    }
    const QString page = QStringLiteral("http://127.0.0.1:%1/").arg(stage.server.port());
    // The page is loaded once without the desk, so that the timed opening below comes from the
    // browser's cache as a returning user's would, and its recorder is in place.
    if (!browser.open(page) ||
        !browser.waitFor(QStringLiteral("pellora.signaling.state === 'connected'"))) {
        result.failure = QStringLiteral("the page did not load: ") + browser.error();
        return result;
    }
    const SceneInfo& info = sceneInfo(Scene::box);
    if (!browser.open(page + QStringLiteral("#") + *hostId) ||
        !browser.evaluate(
            QStringLiteral("(%1)(%2)").arg(QLatin1String(kFrameRecorder)).arg(info.crossAt))) {
        result.failure = QStringLiteral("the page did not open: ") + browser.error();
        return result;
    }
    if (!browser.waitFor(QStringLiteral("pellora.session.awaitingPassword"), 30s) ||
        !browser.evaluate(
            QStringLiteral("window.__submittedAt = performance.timeOrigin + performance.now();"
                           "document.getElementById('prompt-password').value = '%1';"
                           "document.querySelector('#password-form button[type=submit]').click();")
                .arg(kPassword))) {
        result.failure = QStringLiteral("the page asked for no password");
        return result;
    }
    if (!browser.waitFor(QStringLiteral("window.__firstFrameAt !== undefined"), 30s)) {
        result.failure = QStringLiteral("no picture in the page");
        return result;
    }
    const auto opened = browser.evaluate(
        QStringLiteral("[window.__firstFrameAt - performance.timeOrigin, window.__firstFrameAt - "
                       "window.__submittedAt]"));
    if (opened) {
        result.firstPictureMs = qRound64(opened->toArray().at(0).toDouble());
        result.sinceSubmitMs = opened->toArray().at(1).toDouble();
    }
    if (!browser.waitFor(
            QStringLiteral("document.getElementById('video').videoWidth === %1").arg(kWidth),
            20s)) {
        result.failure = QStringLiteral("the page's picture is not 1920 wide");
        return result;
    }
    painter.start(Scene::box);
    browser.evaluate(QStringLiteral("window.__record = true"));
    test_support::spinFor(kWarmUp);
    if (!screenshots.isEmpty()) {
        QDir().mkpath(screenshots);
        browser.screenshot(screenshots + QStringLiteral("/browser-box.png"));
    }
    const Clock::time_point windowStart = Clock::now();
    test_support::spinFor(std::chrono::seconds(seconds));
    const Clock::time_point windowEnd = Clock::now();
    test_support::spinFor(kTail);
    browser.evaluate(QStringLiteral("window.__record = false"));
    std::vector<Clock::time_point> painted = painter.stop();
    const auto frames = browser.evaluate(QStringLiteral("window.__frames"));
    const Clock::time_point steadyNow = Clock::now();
    const auto systemNow = std::chrono::system_clock::now();
    if (!frames) {
        result.failure = QStringLiteral("the page's frames could not be read");
        return result;
    }
    std::vector<Sighting> sightings;
    std::optional<int> last;
    for (const QJsonValue& frame : frames->toArray()) {
        const QJsonArray pair = frame.toArray();
        const QByteArray luma = QByteArray::fromBase64(pair.at(1).toString().toLatin1());
        StripView view;
        view.scale = static_cast<double>(luma.size()) / kWidth;
        const std::optional<int> residue =
            decodeMarker(reinterpret_cast<const std::uint8_t*>(luma.constData()),
                         static_cast<int>(luma.size()), info.track, view);
        if (!residue || residue == last) continue;
        last = residue;
        sightings.push_back({*residue, fromEpochMs(pair.at(0).toDouble(), steadyNow, systemNow)});
    }
    Timeline timeline{std::move(painted), std::move(sightings), info.track.positions};
    result.figures = summarize(timeline, windowStart, windowEnd);
    result.seconds = std::chrono::duration<double>(windowEnd - windowStart).count();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    QString screenshots;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--screenshots") == 0 && i + 1 < argc) {
            screenshots = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: browser_picture_bench [--seconds N] [--screenshots DIR]\n");
            return 2;
        }
    }
    const auto network = webrtc::testing::isolateNetwork();
    if (!network.isolated) {
        std::fprintf(stderr, "needs its own network namespace (run as root): %s\n",
                     network.reason.c_str());
        return 1;
    }
    XInitThreads();  // the painter and the poller have X connections on threads of their own
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);

    DeskStage stage(kWidth, kHeight);
    if (!stage.start()) return 1;
    std::string error;
    auto painter =
        ScenePainter::open(stage.hostScreen.displayName().toStdString(), kWidth, kHeight, &error);
    if (!painter) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const Result results[] = {runDesktopClient(stage, *painter, seconds),
                              runBrowser(stage, *painter, seconds, screenshots)};

    std::printf("Box scene at 1920x1080, %d s window after %lld s of warm-up, load %.2f\n\n",
                seconds, static_cast<long long>(kWarmUp.count()), webrtc::testing::loadAverage());
    std::printf(
        "| client | first picture (ms) | updates shown/s | latency median (ms) | "
        "latency p95 (ms) | steps seen |\n|---|---|---|---|---|---|\n");
    for (const Result& r : results) {
        if (!r.failure.isEmpty()) {
            std::printf("| %s | failed: %s | | | | |\n", r.client, qPrintable(r.failure));
            continue;
        }
        std::printf("| %s | %lld | %.1f | %.1f | %.1f | %d of %d |\n", r.client,
                    static_cast<long long>(r.firstPictureMs), r.figures.shownPerSecond,
                    r.figures.medianMs, r.figures.p95Ms, r.figures.seen, r.figures.painted);
    }
    if (results[1].sinceSubmitMs >= 0) {
        std::printf(
            "\nThe browser's first picture came %.0f ms after its password was submitted "
            "(the opening includes loading the page, registering, the request and the "
            "prompt); the desktop client's counts from its launch.\n",
            results[1].sinceSubmitMs);
    }
    return 0;
}

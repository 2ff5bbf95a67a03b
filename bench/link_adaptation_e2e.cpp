// The picture over a link that carries less than the preset asks, with the host's video
// following the link and with the preset's fixed limits, side by side in one run. The host
// `pellora` and a local pellora-signal run on one network, the client `pellora` on another,
// joined by a veth pair (tests/e2e/split_network.h); a painter scrolls stripes over the whole
// 1920x1080 host screen 30 times a second, with confetti of small random rectangles thrown
// over them as often (so that the picture needs more than the cap carries), and a poller
// reads the marker column of the client's screen a few hundred times a second. For each way
// of running the host's video (following the link; fixed, PELLORA_TEST_VIDEO_FOLLOWS_LINK=0)
// and each link (clean; 5 % random loss in and out of the client; the client's incoming UDP
// policed to 2 Mbit/s) it prints the updates shown per second, the glass-to-glass latency
// (median, p95), the freezes (pauses of the picture over 500 ms), what the host sent, the key
// frames it made and was asked for, the lost packets it sent again, and how long after the
// link is clean again the host may send at the preset again. Needs root (network
// namespaces). It never passes or fails; it prints figures.
//
//   link_adaptation_bench [--seconds N] [--settle S] [--cap-kbps K] [--loss-percent P]
//                         [--screenshots DIR]
//
// Defaults: windows of 20 s, each after 10 s of settling, a 2000 kbit/s cap, 5 % loss.
// --screenshots saves the client's screen at the end of each window to DIR.
// PELLORA_UNDER_TEST=path runs that pellora instead of the one built here.

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desk_process.h"
#include "desk_stage.h"
#include "picture_marker.h"
#include "scene_painter.h"
#include "screen_poller.h"
#include "services/testing/wait_until.h"
#include "shown_picture.h"
#include "split_network.h"
#include "split_stage.h"
#include "webrtc/test_support/test_environment.h"
#include "webrtc/test_support/x_test_screen.h"
#include "x_screen.h"

#include <X11/Xlib.h>

namespace {

using namespace pellora;
using namespace pellora::bench;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr auto kReadInterval = 2ms;
constexpr auto kFreeze = 500ms;  // a pause of the picture longer than this is a freeze
constexpr auto kWarmUp = 3s;
// After a lossy or capped window, the link clean and the picture moving until the host's
// video is back at the preset (or this long), so that each window starts from the preset.
constexpr auto kRecoveryLimit = 90s;
constexpr int kPresetKbps = 6000;  // the balanced preset, the client's default
// The confetti: this many rectangles each 33 ms, right of the stripes' marker column.
constexpr int kConfetti = 1500;
constexpr int kConfettiLeft = 64;

struct Options {
    int seconds = 20;
    int settle = 10;
    int capKbps = 2000;
    double lossPercent = 5;
    QString screenshots;  // where to save the client's screen at the end of each window
};

void printUsage() {
    std::fprintf(stderr,
                 "usage: link_adaptation_bench [--seconds N] [--settle S] [--cap-kbps K] "
                 "[--loss-percent P] [--screenshots DIR]\n"
                 "PELLORA_UNDER_TEST=path runs that pellora instead of the one built here.\n");
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            printUsage();
            return std::nullopt;
        }
        const double value = std::atof(argv[++i]);
        if (flag == "--screenshots") {
            options.screenshots = QString::fromLocal8Bit(argv[i]);
        } else if (flag == "--seconds" && value >= 5) {
            options.seconds = static_cast<int>(value);
        } else if (flag == "--settle" && value >= 0) {
            options.settle = static_cast<int>(value);
        } else if (flag == "--cap-kbps" && value >= 100) {
            options.capKbps = static_cast<int>(value);
        } else if (flag == "--loss-percent" && value > 0 && value < 100) {
            options.lossPercent = value;
        } else {
            printUsage();
            return std::nullopt;
        }
    }
    return options;
}

QString uptime() {
    QProcess process;
    process.start(QStringLiteral("uptime"), {});
    process.waitForFinished(5'000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

enum class Link { clean, lossy, capped };
constexpr Link kLinks[] = {Link::clean, Link::lossy, Link::capped};

// One measured window and what the host said during it.
struct Window {
    Link link = Link::clean;
    Clock::time_point start;
    Clock::time_point end;
    double sentKbps = 0;  // the mean of the host's samples, one a second
    int lastTargetKbps = 0;
    int keyFrames = 0;  // made by the host's encoder in the window
    int keyFrameRequests = 0;
    int packetsResent = 0;  // lost video packets the host sent again (NACK, RTX) in the window
    // From the end of the window (the link clean again) until the host may send at the
    // preset again; nothing when it was not back within kRecoveryLimit.
    std::optional<double> backAtPresetSeconds;
    bool failed = false;
};

struct Figures {
    PictureFigures picture;
    int freezes = 0;
    double longestPauseMs = 0;
};

// The freezes of the picture in [from, to): pauses between two changes seen on the client's
// screen (or between an end of the window and the nearest change) over kFreeze.
Figures figuresOf(const Timeline& timeline, const Window& w) {
    Figures figures;
    figures.picture = summarize(timeline, w.start, w.end);
    Clock::time_point previous = w.start;
    auto pause = [&](Clock::time_point at) {
        const auto gap = at - previous;
        figures.longestPauseMs = std::max(figures.longestPauseMs,
                                          std::chrono::duration<double, std::milli>(gap).count());
        if (gap > kFreeze) ++figures.freezes;
        previous = at;
    };
    for (const Sighting& s : timeline.sightings) {
        if (s.at < w.start) continue;
        if (s.at >= w.end) break;
        pause(s.at);
    }
    pause(w.end);
    return figures;
}

QString linkName(Link link, const Options& options) {
    switch (link) {
        case Link::clean:
            return QStringLiteral("clean");
        case Link::lossy:
            return QStringLiteral("%1 % random loss").arg(options.lossPercent);
        case Link::capped:
            return QStringLiteral("capped at %1 kbit/s").arg(options.capKbps);
    }
    return {};
}

struct ModeResult {
    bool followsLink = true;
    QString failure;
    std::vector<Window> windows;
    std::vector<Figures> figures;
};

class ModeRun {
  public:
    ModeRun(e2e::SplitNetwork& network, DeskStage& stage, const QString& clientDisplay,
            ScenePainter& painter, ScreenPoller& poller, webrtc::testing::XTestScreen& confetti,
            const Options& options)
        : _network(network),
          _stage(stage),
          _clientDisplay(clientDisplay),
          _painter(painter),
          _poller(poller),
          _confetti(confetti),
          _options(options) {}

    ModeResult run(bool followsLink) {
        ModeResult result;
        result.followsLink = followsLink;
        const QString suffix = followsLink ? QStringLiteral("following") : QStringLiteral("fixed");
        const QString password = QStringLiteral("bench host password");
        e2e::DeskProcess host(QStringLiteral("host-") + suffix, _stage.dir.path(),
                              _stage.hostScreen.displayName());
        e2e::DeskProcess client(QStringLiteral("client-") + suffix, _stage.dir.path(),
                                _clientDisplay);
        client.setNetworkNamespace(_network.clientNamespace());
        if (!followsLink) {
            host.setEnvironment(QStringLiteral("PELLORA_TEST_VIDEO_FOLLOWS_LINK"),
                                QStringLiteral("0"));
        }
        _host = &host;
        result.failure = _connect(host, client, password);
        if (result.failure.isEmpty()) _measure(result);
        _host = nullptr;
        client.stop();
        host.stop();
        _network.restore();
        return result;
    }

  private:
    QString _connect(e2e::DeskProcess& host, e2e::DeskProcess& client, const QString& password) {
        if (!host.setUnattendedPassword(password)) return QStringLiteral("no host password");
        const QString hostId = host.printId();
        _painter.paintCalibration();
        if (!host.start(_stage.server.url().toString(), {QStringLiteral("--minimized")}) ||
            !host.waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                               QStringLiteral("connected"))) {
            return QStringLiteral("the host did not start: ") + host.log();
        }
        const QString clientUrl =
            QStringLiteral("ws://%1:%2/ws").arg(_network.hostAddress()).arg(_stage.server.port());
        if (!client.start(clientUrl,
                          {QStringLiteral("--connect"), hostId, QStringLiteral("--password-stdin")},
                          password.toUtf8() + '\n') ||
            !test_support::waitUntil(
                [&] { return showsCalibration(_clientDisplay, kWidth, kHeight); }, 30s)) {
            return QStringLiteral("no picture on the client's screen: ") + client.log();
        }
        const std::optional<QRect> shown = findShownPicture(_clientDisplay, kWidth, kHeight);
        if (!shown) return QStringLiteral("the host's picture did not settle on the client");
        _shown = *shown;
        return {};
    }

    QJsonObject _hostSession() { return _host->state(QStringLiteral("session")); }
    int _hostValue(const QJsonObject& session, const char* key) {
        return session.value(QString::fromLatin1(key)).toInt();
    }

    bool _apply(Link link) {
        switch (link) {
            case Link::clean:
                return true;
            case Link::lossy:
                return _network.makeLossy(_options.lossPercent / 100.0);
            case Link::capped:
                return _network.capRate(_options.capKbps);
        }
        return false;
    }

    // The link clean and the picture moving until the host may send at the preset again:
    // how long that took.
    std::optional<double> _recover() {
        const Clock::time_point from = Clock::now();
        const bool back = test_support::waitUntil(
            [&] { return _hostValue(_hostSession(), "videoTargetKbps") >= kPresetKbps; },
            kRecoveryLimit);
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        test_support::spinFor(2s);
        return back ? std::optional<double>(seconds) : std::nullopt;
    }

    void _measure(ModeResult& result) {
        const SceneInfo& info = sceneInfo(Scene::stripes);
        StripView view;
        view.scale = static_cast<double>(_shown.height()) / kHeight;
        const int x = _shown.x() + static_cast<int>((info.crossAt + 0.5) * _shown.width() / kWidth);
        _poller.start(QRect(x, _shown.y(), 1, _shown.height()), info.track, view, kReadInterval);
        _painter.start(Scene::stripes);
        std::atomic<bool> throwing{true};
        std::thread confetti([&] {
            while (throwing) {
                _confetti.paintNoise(kConfettiLeft, 0, kWidth - kConfettiLeft, kHeight, kConfetti);
                _confetti.flush();
                std::this_thread::sleep_for(33ms);
            }
        });
        test_support::spinFor(kWarmUp);
        for (Link link : kLinks) {
            Window w;
            w.link = link;
            if (!_apply(link)) {
                result.failure = QStringLiteral("cannot change the link: ") + _network.error();
                break;
            }
            test_support::spinFor(std::chrono::seconds(_options.settle));
            QJsonObject session = _hostSession();
            const int keyFramesBefore = _hostValue(session, "videoKeyFrames");
            const int requestsBefore = _hostValue(session, "videoKeyFrameRequests");
            const int resentBefore = _hostValue(session, "videoPacketsResent");
            w.start = Clock::now();
            double sentSum = 0;
            int samples = 0;
            while (Clock::now() - w.start < std::chrono::seconds(_options.seconds)) {
                test_support::spinFor(1s);
                session = _hostSession();
                sentSum += _hostValue(session, "videoSentKbps");
                ++samples;
            }
            w.end = Clock::now();
            _screenshot(result.followsLink, link);
            w.sentKbps = samples ? sentSum / samples : 0;
            w.lastTargetKbps = _hostValue(session, "videoTargetKbps");
            w.keyFrames = _hostValue(session, "videoKeyFrames") - keyFramesBefore;
            w.keyFrameRequests = _hostValue(session, "videoKeyFrameRequests") - requestsBefore;
            w.packetsResent = _hostValue(session, "videoPacketsResent") - resentBefore;
            w.failed = session.value(QStringLiteral("phase")) != QStringLiteral("connected");
            _network.restore();
            if (w.failed) {
                result.windows.push_back(w);
                result.failure = QStringLiteral("the session ended");
                break;
            }
            if (link != Link::clean) w.backAtPresetSeconds = _recover();
            result.windows.push_back(w);
        }
        test_support::spinFor(1s);  // steps painted late in the last window show
        throwing = false;
        confetti.join();
        Timeline timeline;
        timeline.painted = _painter.stop();
        timeline.sightings = _poller.stop();
        timeline.positions = info.track.positions;
        for (const Window& w : result.windows) result.figures.push_back(figuresOf(timeline, w));
    }

    // The client's whole screen as <mode>-<link>.png, when asked to.
    void _screenshot(bool followsLink, Link link) {
        if (_options.screenshots.isEmpty()) return;
        static const char* const names[] = {"clean", "lossy", "capped"};
        QDir().mkpath(_options.screenshots);
        e2e::grabScreen(_clientDisplay, QRect(0, 0, kWidth, kHeight))
            .save(QStringLiteral("%1/%2-%3.png")
                      .arg(_options.screenshots,
                           followsLink ? QStringLiteral("following") : QStringLiteral("fixed"),
                           QString::fromLatin1(names[static_cast<int>(link)])));
    }

    e2e::SplitNetwork& _network;
    DeskStage& _stage;
    QString _clientDisplay;
    ScenePainter& _painter;
    ScreenPoller& _poller;
    webrtc::testing::XTestScreen& _confetti;
    const Options& _options;
    e2e::DeskProcess* _host = nullptr;
    QRect _shown;
};

void printTable(const std::vector<ModeResult>& modes, const Options& options) {
    std::printf(
        "\n| link | host video | updates shown/s | glass-to-glass median (ms) | p95 (ms) | "
        "freezes > %lld ms | longest pause (ms) | host sent (kbit/s, mean) | host's bit rate "
        "at the end (kbit/s) | key frames made / asked for | packets sent again | back at the "
        "preset after (s) |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|\n",
        static_cast<long long>(kFreeze.count()));
    for (Link link : kLinks) {
        for (const ModeResult& mode : modes) {
            const QByteArray name = linkName(link, options).toUtf8();
            const char* way = mode.followsLink ? "follows the link" : "fixed preset";
            bool printed = false;
            for (std::size_t i = 0; i < mode.windows.size(); ++i) {
                const Window& w = mode.windows[i];
                if (w.link != link) continue;
                const Figures& f = mode.figures[i];
                const QByteArray back =
                    w.link == Link::clean ? QByteArray("–")
                    : w.backAtPresetSeconds
                        ? QByteArray::number(*w.backAtPresetSeconds, 'f', 1)
                        : QByteArray("not within ") +
                              QByteArray::number(static_cast<int>(kRecoveryLimit.count()));
                std::printf(
                    "| %s | %s | %.1f | %.0f | %.0f | %d | %.0f | %.0f | %d | %d / %d | %d | %s "
                    "|\n",
                    name.constData(), way, f.picture.shownPerSecond, f.picture.medianMs,
                    f.picture.p95Ms, f.freezes, f.longestPauseMs, w.sentKbps, w.lastTargetKbps,
                    w.keyFrames, w.keyFrameRequests, w.packetsResent, back.constData());
                printed = true;
            }
            if (!printed) {
                std::printf("| %s | %s | not measured | | | | | | | | | |\n", name.constData(),
                            way);
            }
        }
    }
    for (const ModeResult& mode : modes) {
        if (!mode.failure.isEmpty()) {
            std::printf("\n%s: %s\n", mode.followsLink ? "Following the link" : "Fixed preset",
                        qPrintable(mode.failure.left(2000)));
        }
    }
}

int run(const Options& options) {
    SplitStage split;
    if (!split.start(kWidth, kHeight)) return 1;
    DeskStage& stage = *split.stage;
    e2e::SplitNetwork* network = split.network.get();
    const auto& clientScreen = split.clientScreen;
    const QString clientDisplay = clientScreen->displayName();
    std::string error;
    auto painter =
        ScenePainter::open(stage.hostScreen.displayName().toStdString(), kWidth, kHeight, &error);
    auto poller = painter ? ScreenPoller::open(clientDisplay.toStdString(), &error) : nullptr;
    if (!painter || !poller) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto confetti =
        webrtc::testing::XTestScreen::open(stage.hostScreen.displayName().toStdString());
    if (!confetti) {
        std::fprintf(stderr, "cannot open the host's display\n");
        return 1;
    }

    std::printf("## Video over a constrained link, %s\n\n",
                qPrintable(QDateTime::currentDateTimeUtc().toString(
                    QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'"))));
    std::printf("- At the start: %s\n", qPrintable(uptime()));
    std::printf(
        "- Pellora: %s; host and pellora-signal on one network namespace, the client on "
        "another, joined by a veth pair; screens %dx%d (Xvfb); the client's default preset "
        "(balanced: %d kbit/s).\n"
        "- Picture: full-screen stripes scrolling 30 steps/s on the host's screen, %d random "
        "rectangles of 2 to 24 pixels thrown over them every 33 ms; the client's marker column "
        "read every %lld ms. Each link: %d s of settling, then a %d s window; "
        "after a lossy or capped one, the clean link until the host is back at the preset.\n"
        "- Loss: the iptables statistic match on both directions of the client's link; cap: an "
        "iptables hashlimit policer on the client's incoming UDP (a bucket of one second's "
        "bytes).\n",
        qPrintable(e2e::pelloraBinary()), kWidth, kHeight, kPresetKbps, kConfetti,
        static_cast<long long>(kReadInterval.count()), options.settle, options.seconds);
    std::fflush(stdout);

    ModeRun modeRun(*network, stage, clientDisplay, *painter, *poller, *confetti, options);
    std::vector<ModeResult> modes;
    for (bool followsLink : {true, false}) {
        modes.push_back(modeRun.run(followsLink));
        std::fprintf(stderr, "%s done\n", followsLink ? "following the link" : "fixed preset");
    }
    printTable(modes, options);
    std::printf("\n- At the end: %s\n", qPrintable(uptime()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) return 2;
    const auto network = webrtc::testing::isolateNetwork();
    if (!network.isolated) {
        std::fprintf(stderr, "needs its own network namespace (run as root): %s\n",
                     network.reason.c_str());
        return 1;
    }
    XInitThreads();  // the painter and the poller have X connections of their own
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);
    return run(*options);
}

// How a session between whole programs comes back after what networks do to a laptop. The
// host `pellora` and a local pellora-signal run on one network, the client `pellora` on
// another, joined by a veth pair (tests/e2e/split_network.h); a painter animates the host's
// screen, a poller reads the client's screen a few hundred times a second and a mouse moves
// over the client's window all the time, the host's pointer watched. It prints:
//   - over N cuts of every packet of the client's (iptables DROP in and out): the time from
//     the rule's removal to the picture moving again on the client's screen and to a pointer
//     move reaching the host (median and maximum);
//   - the same times after the client's address is replaced;
//   - whether a session with random loss on both directions of the client's link (the
//     iptables statistic match) stays up for a while, and the picture changes the client's
//     screen shows per second then and without loss.
// Needs root (network namespaces). It never passes or fails; it prints figures.
//
//   link_recovery_bench [--cuts N] [--cut-seconds S] [--loss-seconds S] [--loss-percent P]
//                       [--screenshots DIR] [--short]
//
// Defaults: 10 cuts of 15 s, 60 s with 2 % loss. --short: 3 cuts of 5 s, 15 s of loss.
// --cuts 0 measures only the lossy link and the address change.
// --screenshots saves the client's screen at the end of the first cut and once it is back,
// and once back after the address change, to DIR.
// PELLORA_UNDER_TEST=path runs that pellora instead of the one built here.

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "desk_process.h"
#include "desk_stage.h"
#include "picture_marker.h"
#include "pointer_traffic.h"
#include "scene_painter.h"
#include "screen_poller.h"
#include "services/testing/wait_until.h"
#include "shown_picture.h"
#include "split_network.h"
#include "split_stage.h"
#include "webrtc/test_support/test_environment.h"
#include "x_screen.h"

#include <X11/Xlib.h>

namespace {

using namespace pellora;
using namespace pellora::bench;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;  // the painter's scenes are laid out for this screen
constexpr int kHeight = 1080;
constexpr auto kReadInterval = 4ms;  // the client's strip read 250 times a second
// A pause in the picture or the pointer longer than this is an outage: the box scene changes
// 60 times a second and the mouse moves 50 times a second.
constexpr auto kGap = 500ms;
constexpr auto kFlow = 1s;
constexpr auto kRecoveryLimit = 60s;
// After an address change, how long to look for the end of an outage (or for one at all).
constexpr auto kAddressChangeWatch = 60s;
constexpr auto kSettle = 3s;  // normal running between two outages

struct Options {
    int cuts = 10;
    int cutSeconds = 15;
    int lossSeconds = 60;
    double lossPercent = 2;
    QString screenshots;  // where to save the client's screen in and after an outage
};

void printUsage() {
    std::fprintf(stderr,
                 "usage: link_recovery_bench [--cuts N] [--cut-seconds S] [--loss-seconds S] "
                 "[--loss-percent P] [--screenshots DIR] [--short]\n"
                 "PELLORA_UNDER_TEST=path runs that pellora instead of the one built here.\n");
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--short") {
            options.cuts = 3;
            options.cutSeconds = 5;
            options.lossSeconds = 15;
            continue;
        }
        if (i + 1 >= argc) {
            printUsage();
            return std::nullopt;
        }
        const double value = std::atof(argv[++i]);
        if (flag == "--cuts" && value >= 0) {
            options.cuts = static_cast<int>(value);
        } else if (flag == "--cut-seconds" && value >= 1) {
            options.cutSeconds = static_cast<int>(value);
        } else if (flag == "--loss-seconds" && value >= 5) {
            options.lossSeconds = static_cast<int>(value);
        } else if (flag == "--loss-percent" && value > 0 && value < 100) {
            options.lossPercent = value;
        } else if (flag == "--screenshots") {
            options.screenshots = QString::fromLocal8Bit(argv[i]);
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

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::vector<Clock::time_point> timesOf(const std::vector<Sighting>& sightings) {
    std::vector<Clock::time_point> times;
    times.reserve(sightings.size());
    for (const Sighting& s : sightings) times.push_back(s.at);
    return times;
}

// The end of an outage: the first of `times` (in order) at or after `since` that comes more
// than kGap after the one before it (which may lie before `since`: a cut began earlier) and
// starts a flow, changes no more than kGap apart for kFlow; a lone stale frame or move that
// surfaces when the link returns is not the flow coming back. Nothing while that is not known
// yet at `now`, or there was no such change.
std::optional<Clock::time_point> resumedAfter(const std::vector<Clock::time_point>& times,
                                              Clock::time_point since, Clock::time_point now) {
    for (auto it = std::lower_bound(times.begin(), times.end(), since); it != times.end(); ++it) {
        if (it != times.begin() && *it - *(it - 1) <= kGap) continue;
        if (now - *it < kFlow) return std::nullopt;
        auto next = it + 1;
        Clock::time_point previous = *it;
        while (next != times.end() && *next - *it <= kFlow && *next - previous <= kGap) {
            previous = *next;
            ++next;
        }
        if (previous - *it + kGap >= kFlow) return *it;
    }
    return std::nullopt;
}

int countBetween(const std::vector<Clock::time_point>& times, Clock::time_point from,
                 Clock::time_point to) {
    return static_cast<int>(std::lower_bound(times.begin(), times.end(), to) -
                            std::lower_bound(times.begin(), times.end(), from));
}

double longestGapMs(const std::vector<Clock::time_point>& times, Clock::time_point from,
                    Clock::time_point to) {
    Clock::time_point previous = from;
    double longest = 0;
    for (Clock::time_point t : times) {
        if (t < from) continue;
        if (t > to) break;
        longest = std::max(longest, msBetween(previous, t));
        previous = t;
    }
    return std::max(longest, msBetween(previous, to));
}

struct Recovery {
    std::optional<double> videoMs;  // from the event to the picture moving again
    std::optional<double> inputMs;  // from the event to a pointer move reaching the host
};

QString figure(const std::optional<double>& ms, const QString& unit = {}) {
    return ms ? QString::number(*ms, 'f', 0) + unit : QStringLiteral("not back");
}

// The median and the maximum of those that came back, and how many did not.
QString summary(std::vector<std::optional<double>> values) {
    std::vector<double> back;
    for (const auto& v : values) {
        if (v) back.push_back(*v);
    }
    const int missing = static_cast<int>(values.size() - back.size());
    if (back.empty()) return QStringLiteral("none came back");
    std::sort(back.begin(), back.end());
    const std::size_t n = back.size();
    const double median = n % 2 ? back[n / 2] : (back[n / 2 - 1] + back[n / 2]) / 2;
    QString text = QStringLiteral("median %1 ms, max %2 ms")
                       .arg(median, 0, 'f', 0)
                       .arg(back.back(), 0, 'f', 0);
    if (missing) text += QStringLiteral(" (%1 of %2 not back)").arg(missing).arg(values.size());
    return text;
}

// The running session and what watches it.
class WatchedSession {
  public:
    WatchedSession(e2e::SplitNetwork& network, ScreenPoller& poller, e2e::PointerTraffic& pointer,
                   e2e::DeskProcess& host, e2e::DeskProcess& client, QString screenshots)
        : _network(network),
          _poller(poller),
          _pointer(pointer),
          _host(host),
          _client(client),
          _screenshots(std::move(screenshots)) {}

    // Writes both programs' logs and session states to standard error, to explain an outage
    // that did not end.
    void reportState() {
        for (e2e::DeskProcess* desk : {&_host, &_client}) {
            std::fprintf(stderr, "---- %s session state\n%s\n---- %s log\n%s\n",
                         qPrintable(desk->name()),
                         QJsonDocument(desk->state(QStringLiteral("session")))
                             .toJson(QJsonDocument::Indented)
                             .constData(),
                         qPrintable(desk->name()), qPrintable(desk->log()));
        }
    }

    // Saves the client's whole screen as `name`.png, when asked to.
    void screenshot(const QString& name) {
        if (_screenshots.isEmpty()) return;
        QDir().mkpath(_screenshots);
        e2e::grabScreen(_client.display(), QRect(0, 0, kWidth, kHeight))
            .save(_screenshots + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    std::vector<Clock::time_point> pictureTimes() const {
        return timesOf(_poller.sightingsSoFar());
    }
    std::vector<Clock::time_point> pointerTimes() const { return _pointer.times(); }

    bool clientInSession() {
        return _client.state(QStringLiteral("session")).value(QStringLiteral("phase")) ==
               QStringLiteral("connected");
    }

    // Waits until the picture and the pointer have both come back after an outage that
    // ended (or began) at `since`, or `limit` passed.
    Recovery waitForRecovery(Clock::time_point since, std::chrono::milliseconds limit) {
        Recovery recovery;
        test_support::waitUntil(
            [&] {
                const Clock::time_point now = Clock::now();
                if (!recovery.videoMs) {
                    if (auto at = resumedAfter(pictureTimes(), since, now))
                        recovery.videoMs = msBetween(since, *at);
                }
                if (!recovery.inputMs) {
                    if (auto at = resumedAfter(pointerTimes(), since, now))
                        recovery.inputMs = msBetween(since, *at);
                }
                return recovery.videoMs && recovery.inputMs;
            },
            limit);
        return recovery;
    }

    // Whether the picture moves and the pointer arrives now.
    bool flowing() {
        const Clock::time_point from = Clock::now();
        test_support::spinFor(1s);
        const Clock::time_point to = Clock::now();
        return countBetween(pictureTimes(), from, to) > 10 &&
               countBetween(pointerTimes(), from, to) > 10;
    }

    e2e::SplitNetwork& network() { return _network; }
    e2e::DeskProcess& client() { return _client; }

  private:
    e2e::SplitNetwork& _network;
    ScreenPoller& _poller;
    e2e::PointerTraffic& _pointer;
    e2e::DeskProcess& _host;
    e2e::DeskProcess& _client;
    QString _screenshots;
};

bool measureCuts(WatchedSession& scene, const Options& options) {
    if (options.cuts == 0) return true;
    std::printf("\n### %d cuts of %d s (every packet of the client's dropped, in and out)\n\n",
                options.cuts, options.cutSeconds);
    std::printf(
        "| cut | picture back (ms) | input back (ms) | picture changes seen in the "
        "cut | client status at the end of the cut |\n|---|---|---|---|---|\n");
    std::vector<std::optional<double>> video;
    std::vector<std::optional<double>> input;
    for (int cut = 1; cut <= options.cuts; ++cut) {
        const Clock::time_point cutAt = Clock::now();
        if (!scene.network().cut()) {
            std::printf("cannot cut: %s\n", qPrintable(scene.network().error()));
            return false;
        }
        test_support::spinFor(std::chrono::seconds(options.cutSeconds));
        const QString status = scene.client()
                                   .state(QStringLiteral("session"))
                                   .value(QStringLiteral("statusText"))
                                   .toString();
        if (cut == 1) scene.screenshot(QStringLiteral("cut-end"));
        const Clock::time_point restoredAt = Clock::now();
        if (!scene.network().restore()) {
            std::printf("cannot restore: %s\n", qPrintable(scene.network().error()));
            return false;
        }
        // The first second of the cut may still show frames on their way.
        const int seenInCut = countBetween(scene.pictureTimes(), cutAt + 1s, restoredAt);
        const Recovery recovery = scene.waitForRecovery(restoredAt, kRecoveryLimit);
        video.push_back(recovery.videoMs);
        input.push_back(recovery.inputMs);
        if (cut == 1) scene.screenshot(QStringLiteral("cut-recovered"));
        std::printf("| %d | %s | %s | %d | %s |\n", cut, qPrintable(figure(recovery.videoMs)),
                    qPrintable(figure(recovery.inputMs)), seenInCut, qPrintable(status));
        std::fflush(stdout);
        if (!recovery.videoMs || !recovery.inputMs || !scene.clientInSession()) {
            std::printf(
                "\nThe session did not come back; no further cuts (the programs' logs "
                "and session states are on standard error).\n");
            scene.reportState();
            break;
        }
        test_support::spinFor(kSettle);
    }
    std::printf("\nFrom the rule's removal: picture %s; input %s.\n", qPrintable(summary(video)),
                qPrintable(summary(input)));
    return video.back() && input.back();
}

void measureAddressChange(WatchedSession& scene) {
    std::printf("\n### The client's address replaced\n\n");
    const QString before = scene.network().clientAddress();
    const Clock::time_point changedAt = Clock::now();
    if (!scene.network().replaceClientAddress()) {
        std::printf("cannot change the address: %s\n", qPrintable(scene.network().error()));
        return;
    }
    // Look for an outage first; when none shows within the watch, the link never stopped.
    test_support::spinFor(kGap + 200ms);
    Recovery recovery = scene.waitForRecovery(changedAt, kAddressChangeWatch);
    const Clock::time_point end = Clock::now();
    scene.screenshot(QStringLiteral("address-changed"));
    const double pictureGap = longestGapMs(scene.pictureTimes(), changedAt, end);
    const double pointerGap = longestGapMs(scene.pointerTimes(), changedAt, end);
    if (!recovery.videoMs && pictureGap <= std::chrono::duration<double, std::milli>(kGap).count())
        recovery.videoMs = 0;
    if (!recovery.inputMs && pointerGap <= std::chrono::duration<double, std::milli>(kGap).count())
        recovery.inputMs = 0;
    std::printf(
        "%s → %s: picture back %s, input back %s after the change (0 ms: no pause over "
        "%lld ms); longest pause of the picture %.0f ms, of the pointer %.0f ms; client %s.\n",
        qPrintable(before), qPrintable(scene.network().clientAddress()),
        qPrintable(figure(recovery.videoMs, QStringLiteral(" ms"))),
        qPrintable(figure(recovery.inputMs, QStringLiteral(" ms"))),
        static_cast<long long>(kGap.count()), pictureGap, pointerGap,
        scene.clientInSession() ? "in the session" : "no longer in the session");
    std::fflush(stdout);
    if (!recovery.videoMs || !recovery.inputMs) scene.reportState();
}

void measureLoss(WatchedSession& scene, const Options& options) {
    std::printf("\n### %.1f %% random loss in and out of the client for %d s\n\n",
                options.lossPercent, options.lossSeconds);
    const auto clean = std::chrono::seconds(std::min(10, options.lossSeconds));
    Clock::time_point from = Clock::now();
    test_support::spinFor(clean);
    Clock::time_point to = Clock::now();
    const double cleanRate = countBetween(scene.pictureTimes(), from, to) /
                             std::chrono::duration<double>(to - from).count();

    if (!scene.network().makeLossy(options.lossPercent / 100.0)) {
        std::printf("cannot make the link lossy: %s\n", qPrintable(scene.network().error()));
        return;
    }
    from = Clock::now();
    int downSamples = 0;
    int samples = 0;
    bool stayed = true;
    while (Clock::now() - from < std::chrono::seconds(options.lossSeconds)) {
        test_support::spinFor(1s);
        const QJsonObject session = scene.client().state(QStringLiteral("session"));
        ++samples;
        if (session.value(QStringLiteral("phase")) != QStringLiteral("connected")) stayed = false;
        if (!session.value(QStringLiteral("linkUp")).toBool()) ++downSamples;
    }
    to = Clock::now();
    const QJsonObject session = scene.client().state(QStringLiteral("session"));
    scene.network().restore();
    const std::vector<Clock::time_point> pictures = scene.pictureTimes();
    const double seconds = std::chrono::duration<double>(to - from).count();
    const double lossyRate = countBetween(pictures, from, to) / seconds;
    const bool movingAtTheEnd = countBetween(pictures, to - 5s, to) > 0;
    std::printf(
        "Session %s (phase connected at every one of %d samples a second apart: %s; link "
        "reported down at %d of them; picture moving in the last 5 s: %s).\n"
        "Picture changes shown on the client: %.1f/s with loss, %.1f/s over %lld s just before "
        "without; longest pause of the picture with loss %.0f ms; the client's own figure at "
        "the end: %d fps, %d kbit/s, %d ms round trip.\n",
        stayed && movingAtTheEnd ? "stayed up" : "did not stay up", samples, stayed ? "yes" : "no",
        downSamples, movingAtTheEnd ? "yes" : "no", lossyRate, cleanRate,
        static_cast<long long>(clean.count()), longestGapMs(pictures, from, to),
        session.value(QStringLiteral("statsFps")).toInt(),
        session.value(QStringLiteral("statsKbps")).toInt(),
        session.value(QStringLiteral("statsRttMs")).toInt());
    std::fflush(stdout);
}

int run(const Options& options) {
    QElapsedTimer total;
    total.start();
    SplitStage split;
    if (!split.start(kWidth, kHeight)) return 1;
    DeskStage& stage = *split.stage;
    e2e::SplitNetwork* network = split.network.get();
    const auto& clientScreen = split.clientScreen;
    const QString hostDisplay = stage.hostScreen.displayName();
    const QString clientDisplay = clientScreen->displayName();
    std::string error;
    auto painter = ScenePainter::open(hostDisplay.toStdString(), kWidth, kHeight, &error);
    auto poller = painter ? ScreenPoller::open(clientDisplay.toStdString(), &error) : nullptr;
    if (!painter || !poller) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    std::printf("## Link recovery, %s\n\n", qPrintable(QDateTime::currentDateTimeUtc().toString(
                                                QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'"))));
    std::printf("- At the start: %s\n", qPrintable(uptime()));
    std::printf(
        "- Pellora: %s; host and pellora-signal on one network namespace, the client on "
        "another (%s), joined by a veth pair; screens %dx%d (Xvfb).\n"
        "- Picture: a box moving along a row at 60 changes/s on the host's screen, the "
        "client's screen read every %lld ms; input: the client's pointer moved every 20 ms, "
        "the host's pointer read every 4 ms. Back = the first change after a pause of more "
        "than %lld ms.\n",
        qPrintable(e2e::pelloraBinary()), qPrintable(network->clientNamespace()), kWidth, kHeight,
        static_cast<long long>(kReadInterval.count()), static_cast<long long>(kGap.count()));
    std::fflush(stdout);

    const QString password = QStringLiteral("bench host password");
    e2e::DeskProcess host(QStringLiteral("host"), stage.dir.path(), hostDisplay);
    e2e::DeskProcess client(QStringLiteral("client"), stage.dir.path(), clientDisplay);
    client.setNetworkNamespace(network->clientNamespace());
    if (!host.setUnattendedPassword(password)) {
        std::fprintf(stderr, "pellora --set-unattended-password failed\n");
        return 1;
    }
    const QString hostId = host.printId();
    painter->paintCalibration();
    if (!host.start(stage.server.url().toString(), {QStringLiteral("--minimized")}) ||
        !host.waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                           QStringLiteral("connected"))) {
        std::fprintf(stderr, "the host did not start:\n%s\n", qPrintable(host.log()));
        return 1;
    }
    const QString clientUrl =
        QStringLiteral("ws://%1:%2/ws").arg(network->hostAddress()).arg(stage.server.port());
    if (!client.start(clientUrl,
                      {QStringLiteral("--connect"), hostId, QStringLiteral("--password-stdin")},
                      password.toUtf8() + '\n') ||
        !test_support::waitUntil([&] { return showsCalibration(clientDisplay, kWidth, kHeight); },
                                 30s)) {
        std::fprintf(stderr, "no picture on the client's screen:\n%s\n", qPrintable(client.log()));
        return 1;
    }
    const std::optional<QRect> shown = findShownPicture(clientDisplay, kWidth, kHeight);
    if (!shown) {
        std::fprintf(stderr, "the host's picture did not settle on the client's screen\n");
        return 1;
    }
    const SceneInfo& info = sceneInfo(Scene::box);
    StripView view;
    view.scale = static_cast<double>(shown->width()) / kWidth;
    const int stripY =
        shown->y() + static_cast<int>((info.crossAt + 0.5) * shown->height() / kHeight);
    poller->start(QRect(shown->x(), stripY, shown->width(), 1), info.track, view, kReadInterval);
    painter->start(Scene::box);
    // The pointer goes to and fro above the box's row, where it covers nothing measured.
    const int pointerY = shown->y() + shown->height() / 8;
    e2e::PointerTraffic pointer(clientDisplay, hostDisplay,
                                QPoint(shown->x() + shown->width() / 4, pointerY),
                                QPoint(shown->x() + shown->width() * 3 / 4, pointerY));
    if (!pointer.running()) {
        std::fprintf(stderr, "cannot move the pointers\n");
        return 1;
    }
    WatchedSession scene(*network, *poller, pointer, host, client, options.screenshots);
    test_support::spinFor(2s);
    if (!scene.flowing()) {
        std::fprintf(stderr,
                     "before any outage the picture does not move or the pointer does not "
                     "reach the host\n");
        return 1;
    }

    // The address change last: a session that does not come back from it ends the run.
    if (measureCuts(scene, options)) {
        test_support::spinFor(kSettle);
        measureLoss(scene, options);
        test_support::spinFor(kSettle);
        measureAddressChange(scene);
    }
    painter->stop();
    poller->stop();
    std::printf("\n- At the end: %s\n- Whole benchmark: %.0f s.\n", qPrintable(uptime()),
                total.elapsed() / 1000.0);
    client.stop();
    host.stop();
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
    XInitThreads();  // the painter, the poller and the pointer have X connections of their own
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);
    return run(*options);
}

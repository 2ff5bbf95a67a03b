// Soak of the two desks of a session over many sessions and over one long one. The host is a
// whole `pellora` program on an Xvfb display of its own (the real X11 plug-in), the client a
// whole desk in this process (settings, signaling, file transfers and a session manager over
// real webrtcbin), both registered with a local pellora-signal. Needs root (a network
// namespace of its own, as the loopback tests).
//
// Many sessions: each one connects, animates the host's screen, types text that a test X
// client on the host's display must receive, sends a small file that the host's user accepts
// (a click on its prompt) and that must land with the same bytes, and ends. After each the
// resident memory, threads and open descriptors of both desks are read; printed for the first
// session, session 20 and the last, with the slope of memory per session from session 20 on.
// The client's figures are this process's.
//
// Long session: the host's screen animated and a pointer move every 100 ms with a key tap
// every second. Prints memory at points along the way, the longest gap between two frames the
// client rendered, and the input latency (client's send to the host's X pointer at the place)
// over the first and the last 30 s.
//
//   session_soak_bench [--sessions N] [--session-seconds S] [--long-minutes M] [--hold S]
//                      [--short]
//
// Defaults: 200 sessions with 2 s of animation each, then a 30-minute session. --short: 25
// sessions with 1 s each, then 2 minutes. --sessions 0 or --long-minutes 0 leave a part out.
// --hold keeps both desks up and idle for S seconds at the end and prints their process IDs,
// e.g. for GStreamer's leaks tracer (GST_TRACERS=leaks, GST_LEAKS_TRACER_SIG=1, then SIGUSR1).

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/detached_task.h"
#include "core/testing/run_task.h"
#include "desk_process.h"
#include "desk_stage.h"
#include "host_bridge/test_support/x_event_probe.h"
#include "process_footprint.h"
#include "protocol/input_protocol.h"
#include "services/testing/session_test_desk.h"
#include "services/testing/wait_until.h"
#include "test_support/file_bytes.h"
#include "webrtc/test_support/test_environment.h"
#include "webrtc/test_support/x_test_screen.h"
#include "x_screen.h"

// Last: its macros (Bool, Status, CursorShape, ...) clash with Qt's headers.
#include <X11/Xlib.h>

namespace {

using namespace pellora;
using namespace std::chrono_literals;
using bench::Footprint;
using bench::footprintOf;
using Clock = std::chrono::steady_clock;
using test_support::randomBytes;
using test_support::readFileBytes;
using test_support::runTask;
using test_support::spinFor;
using test_support::waitUntil;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kBox = 160;
constexpr int kFileSize = 64 * 1024;
constexpr int kReportedSession = 20;
const QString kPassword = QStringLiteral("soak host password");

struct Options {
    int sessions = 200;
    int sessionSeconds = 2;
    int longMinutes = 30;
    // Seconds both desks stay up, idle, after the runs (to look into them from outside).
    int holdSeconds = 0;
};

void printUsage() {
    std::fprintf(stderr,
                 "usage: session_soak_bench [--sessions N] [--session-seconds S] "
                 "[--long-minutes M] [--hold S] [--short]\n");
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--short") {
            options = {.sessions = 25, .sessionSeconds = 1, .longMinutes = 2};
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const int value = std::atoi(argv[++i]);
        if (flag == "--sessions" && value >= 0) {
            options.sessions = value;
        } else if (flag == "--session-seconds" && value >= 1) {
            options.sessionSeconds = value;
        } else if (flag == "--long-minutes" && value >= 0) {
            options.longMinutes = value;
        } else if (flag == "--hold" && value >= 0) {
            options.holdSeconds = value;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// The normalized coordinate that lands on pixel `px` of an extent (see the input tests).
double at(int px, int extent) {
    return (px + 0.3) / (extent - 1);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile95(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 95 / 100)];
}

// Least-squares slope of `values` against their index.
double slope(const std::vector<double>& values) {
    const double n = static_cast<double>(values.size());
    if (n < 2) return 0;
    double sumX = 0, sumY = 0, sumXY = 0, sumXX = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        sumX += i;
        sumY += values[i];
        sumXY += i * values[i];
        sumXX += static_cast<double>(i) * i;
    }
    return (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
}

void printFootprint(const char* label, const Footprint& host, const Footprint& client) {
    std::printf("%-22s host %7lld KB %3d threads %3d fds | client %7lld KB %3d threads %3d fds\n",
                label, host.residentKb, host.threads, host.descriptors, client.residentKb,
                client.threads, client.descriptors);
    std::fflush(stdout);
}

// A box moving over the host's root window, so that every frame differs from the last.
class ScreenAnimation {
  public:
    explicit ScreenAnimation(webrtc::testing::XTestScreen& screen) : _screen(screen) {
        _timer.setInterval(33);
        QObject::connect(&_timer, &QTimer::timeout, [this] { _step(); });
        _timer.start();
    }

  private:
    void _step() {
        _screen.fill(_x, _y, kBox, kBox, 40);
        _x = (_x + 9) % (kWidth - kBox);
        _y = 100 + (_x / 9) % (kHeight - kBox - 100);
        _screen.fill(_x, _y, kBox, kBox, 220);
        _screen.flush();
    }

    webrtc::testing::XTestScreen& _screen;
    QTimer _timer;
    int _x = 0;
    int _y = 100;
};

// The client's rendered frames, looked at every 5 ms: the longest time without a new one.
class FrameGapWatch {
  public:
    explicit FrameGapWatch(test_support::SessionTestDesk& client) : _client(client) {
        _last = client.frames();
        _since.start();
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const std::uint64_t frames = _client.frames();
            if (frames == _last) return;
            _longestMs = std::max(_longestMs, _since.elapsed());
            _last = frames;
            _since.restart();
        });
        _timer.start();
    }
    qint64 longestMs() const { return std::max(_longestMs, _since.elapsed()); }
    std::uint64_t frames() const { return _last; }

  private:
    test_support::SessionTestDesk& _client;
    QTimer _timer;
    std::uint64_t _last = 0;
    QElapsedTimer _since;
    qint64 _longestMs = 0;
};

// Sends a file and keeps how its transfer ended in `*result` (which must outlive the task).
QCoro::Task<> sendFile(WebRtcSessionManager* manager, QString name, QByteArray bytes,
                       std::optional<FileTransferItem>* result) {
    auto sending = manager->sendFileBytes(name, bytes);
    *result = co_await sending;
}

class Soak {
  public:
    Soak(bench::DeskStage& stage, e2e::DeskProcess& host, test_support::SessionTestDesk& client,
         QString hostId)
        : _stage(stage), _host(host), _client(client), _hostId(std::move(hostId)) {}

    // Connects and waits until frames arrive; the reason when it did not.
    std::optional<QString> connect() {
        runTask(_client->connectToDesk(std::nullopt, _hostId, kPassword));
        if (!waitUntil([&] { return _client.connected(); }, 30s))
            return QStringLiteral("client not connected: ") + _client->lastErrorOrEmpty();
        if (!_host.waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                QStringLiteral("connected")))
            return QStringLiteral("host not connected");
        const std::uint64_t before = _client.frames();
        if (!waitUntil([&] { return _client.frames() > before + 5; }, 20s))
            return QStringLiteral("no frames");
        return std::nullopt;
    }

    std::optional<QString> end() {
        runTask(_client->endSession());
        if (!_host.waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                                QStringLiteral("idle")))
            return QStringLiteral("host not idle after the end");
        if (!waitUntil([&] { return _client.idle(); })) return QStringLiteral("client not idle");
        return std::nullopt;
    }

    // One whole session; the reason when a step failed.
    std::optional<QString> session(int number, int animationSeconds) {
        if (auto failed = connect()) return failed;
        const std::uint64_t before = _client.frames();
        spinFor(std::chrono::seconds(animationSeconds));
        if (_client.frames() <= before) return QStringLiteral("the picture stood still");
        if (auto failed = type()) return failed;
        if (auto failed = sendFileToHost(number)) return failed;
        return end();
    }

    // Typed text reaches a test X client holding the host's input focus.
    std::optional<QString> type() {
        test::XEventProbe probe(_host.display());
        if (!probe.ready()) return QStringLiteral("no X event probe");
        if (!_client->sendReliableInputMessage(InputProtocol::encodeTypeText("soak")))
            return QStringLiteral("input channel closed");
        QString typed;
        const auto gather = [&](const std::vector<test::ProbeEvent>& events) {
            typed.clear();
            for (const test::ProbeEvent& e : events) {
                if (e.type == 2 /* KeyPress */) typed += e.text;
            }
            return typed == QStringLiteral("soak");
        };
        // The probe reads X events only while asked; the client's send needs the event loop.
        if (!waitUntil([&] { return gather(probe.waitFor(gather, 20)); }, 10s))
            return QStringLiteral("typed \"%1\" instead of \"soak\"").arg(typed);
        return std::nullopt;
    }

    std::optional<QString> sendFileToHost(int number) {
        const QString name = QStringLiteral("soak-%1.bin").arg(number);
        const QByteArray bytes = randomBytes(kFileSize);
        std::optional<FileTransferItem> sent;
        startDetached(sendFile(_client.manager.get(), name, bytes, &sent), QStringLiteral("send"));
        if (_host.waitForItem(QStringLiteral("\u2713 Accept")).isEmpty() ||
            !_host.clickItem(QStringLiteral("\u2713 Accept"))) {
            waitUntil([&] { return sent.has_value(); }, 5s);
            return QStringLiteral("no offer prompt on the host");
        }
        _host.waitForItemGone(QStringLiteral("\u2713 Accept"));
        const QString target = _host.receivedDir() + QLatin1Char('/') + name;
        const bool landed =
            waitUntil([&] { return sent.has_value() && readFileBytes(target) == bytes; }, 20s);
        // Still running: it must end before `sent` goes.
        waitUntil([&] { return sent.has_value(); }, 30s);
        QFile::remove(target);
        if (!landed) return QStringLiteral("the file did not land with its bytes");
        return std::nullopt;
    }

    // Runs what the program's event loop would run after a tear-down. Above all the deferred
    // deletions (the closed peer connection goes with deleteLater), which processEvents, all
    // the waits here use, leaves queued: this process's desk would otherwise keep every
    // session's connection.
    static void settle() {
        for (int round = 0; round < 10; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

    // Ends what a failed session left and waits until both are idle again.
    void recover() {
        runTask(_client->endSession());
        _host.waitForState(QStringLiteral("session"), QStringLiteral("phase"),
                           QStringLiteral("idle"), 30s);
        waitUntil([&] { return _client.idle(); }, 10s);
        // A prompt left open would stand in the next session's way.
        if (!_host.item(QStringLiteral("\u2717 Reject")).isEmpty())
            _host.clickItem(QStringLiteral("\u2717 Reject"));
    }

    Footprint hostFootprint() const { return footprintOf(_host.processId()); }
    Footprint clientFootprint() const { return footprintOf(0); }

    bench::DeskStage& _stage;
    e2e::DeskProcess& _host;
    test_support::SessionTestDesk& _client;
    QString _hostId;
};

bool runManySessions(Soak& soak, const Options& options) {
    std::printf("== %d sessions, %d s of animation each\n", options.sessions,
                options.sessionSeconds);
    printFootprint("before", soak.hostFootprint(), soak.clientFootprint());
    std::vector<double> hostKb;
    std::vector<double> clientKb;
    std::optional<std::pair<Footprint, Footprint>> atReported;
    int failures = 0;
    int failedInARow = 0;
    QElapsedTimer clock;
    clock.start();
    for (int number = 1; number <= options.sessions; ++number) {
        if (const auto failed = soak.session(number, options.sessionSeconds)) {
            ++failures;
            std::printf("session %d failed: %s\n", number, qPrintable(*failed));
            soak.recover();
            if (++failedInARow == 3) {
                std::fprintf(stderr, "three sessions in a row failed; host log:\n%s\n",
                             qPrintable(soak._host.log().right(4000)));
                return false;
            }
            continue;
        }
        failedInARow = 0;
        Soak::settle();
        spinFor(300ms);
        const Footprint host = soak.hostFootprint();
        const Footprint client = soak.clientFootprint();
        if (number >= kReportedSession) {
            hostKb.push_back(static_cast<double>(host.residentKb));
            clientKb.push_back(static_cast<double>(client.residentKb));
        }
        if (number == 1 || number == kReportedSession || number == options.sessions ||
            number % 50 == 0) {
            const QByteArray label = QStringLiteral("after session %1").arg(number).toUtf8();
            printFootprint(label.constData(), host, client);
        }
        if (number == kReportedSession) atReported = {host, client};
        if (number == options.sessions && atReported) {
            std::printf(
                "from session %d to %d: memory slope host %.1f KB/session, client %.1f "
                "KB/session; threads host %+d client %+d; fds host %+d client %+d\n",
                kReportedSession, number, slope(hostKb), slope(clientKb),
                host.threads - atReported->first.threads,
                client.threads - atReported->second.threads,
                host.descriptors - atReported->first.descriptors,
                client.descriptors - atReported->second.descriptors);
        }
    }
    std::printf("%d sessions in %.0f s (%.1f s each), %d failed, load %.1f\n", options.sessions,
                clock.elapsed() / 1000.0, clock.elapsed() / 1000.0 / std::max(1, options.sessions),
                failures, webrtc::testing::loadAverage());
    std::fflush(stdout);
    return failures == 0;
}

struct LatencySample {
    double atSeconds = 0;
    double ms = 0;
};

bool runLongSession(Soak& soak, const Options& options) {
    std::printf("== one session of %d minutes\n", options.longMinutes);
    if (const auto failed = soak.connect()) {
        std::printf("the long session did not start: %s\n", qPrintable(*failed));
        return false;
    }
    Display* hostDisplay = XOpenDisplay(soak._host.display().toLocal8Bit().constData());
    if (!hostDisplay) return false;
    FrameGapWatch gaps(soak._client);
    // In milliseconds: a quarter of 2 minutes is no whole minute.
    const std::chrono::milliseconds total = std::chrono::minutes(options.longMinutes);
    const auto warmUp = std::min<std::chrono::milliseconds>(60s, total / 4);
    const auto memoryEvery = std::max<std::chrono::milliseconds>(15s, total / 10);
    const auto window = 30s;
    const QPoint points[2] = {QPoint(300, 300), QPoint(900, 400)};
    std::vector<LatencySample> latencies;
    int lost = 0;
    std::int64_t sequence = 0;
    bool keyDown = false;
    const auto start = Clock::now();
    auto nextMemory = start + warmUp;
    auto nextKey = start;
    while (Clock::now() - start < total) {
        const QPoint target = points[sequence % 2];
        const auto sent = Clock::now();
        soak._client->sendInputMessage(InputProtocol::encodeMouseMove(
            0, ++sequence, at(target.x(), kWidth), at(target.y(), kHeight)));
        const bool arrived =
            waitUntil([&] { return e2e::pointerPosition(hostDisplay) == target; }, 1s);
        const double seconds = std::chrono::duration<double>(sent - start).count();
        if (arrived) {
            latencies.push_back(
                {seconds, std::chrono::duration<double, std::milli>(Clock::now() - sent).count()});
        } else {
            ++lost;
        }
        if (Clock::now() >= nextKey) {
            keyDown = !keyDown;
            soak._client->sendReliableInputMessage(InputProtocol::encodeKeyEvent(
                "shift", 0x000700E1, std::nullopt, keyDown, false, false, false, false));
            nextKey += 500ms;
        }
        if (Clock::now() >= nextMemory) {
            const QByteArray label = QStringLiteral("at %1 s").arg(qRound(seconds)).toUtf8();
            printFootprint(label.constData(), soak.hostFootprint(), soak.clientFootprint());
            nextMemory += memoryEvery;
        }
        if (!soak._client.connected()) {
            std::printf("the session ended after %.0f s: %s\n", seconds,
                        qPrintable(soak._client->lastErrorOrEmpty()));
            XCloseDisplay(hostDisplay);
            return false;
        }
        spinFor(100ms);
    }
    XCloseDisplay(hostDisplay);
    Soak::settle();
    printFootprint("at the end", soak.hostFootprint(), soak.clientFootprint());
    const double totalSeconds = std::chrono::duration<double>(total).count();
    const double windowSeconds = std::chrono::duration<double>(window).count();
    std::vector<double> first;
    std::vector<double> last;
    for (const LatencySample& sample : latencies) {
        if (sample.atSeconds < windowSeconds) first.push_back(sample.ms);
        if (sample.atSeconds >= totalSeconds - windowSeconds) last.push_back(sample.ms);
    }
    std::printf("input latency, first 30 s: median %.1f ms, p95 %.1f ms (%zu moves)\n",
                median(first), percentile95(first), first.size());
    std::printf("input latency, last 30 s:  median %.1f ms, p95 %.1f ms (%zu moves)\n",
                median(last), percentile95(last), last.size());
    std::printf("moves lost (not at the host within 1 s): %d of %lld\n", lost,
                static_cast<long long>(sequence));
    std::printf("longest gap between rendered frames: %lld ms (%llu frames, load %.1f)\n",
                static_cast<long long>(gaps.longestMs()),
                static_cast<unsigned long long>(gaps.frames()), webrtc::testing::loadAverage());
    std::fflush(stdout);
    return !soak.end().has_value();
}

int run(const Options& options) {
    bench::DeskStage stage(kWidth, kHeight);
    if (!stage.start()) return 1;
    const QString url = stage.server.url().toString();
    e2e::DeskProcess host(QStringLiteral("host"), stage.dir.path(), stage.hostScreen.displayName());
    if (!host.setUnattendedPassword(kPassword)) return 1;
    const QString hostId = host.printId();
    if (!host.start(url) || !host.waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                                               QStringLiteral("connected"))) {
        std::fprintf(stderr, "the host did not start:\n%s\n", qPrintable(host.log()));
        return 1;
    }
    auto client = test_support::startSessionTestDesk(url, test_support::loopbackSessionTiming());
    if (!client->registered()) {
        std::fprintf(stderr, "the client did not register\n");
        return 1;
    }
    auto screen = webrtc::testing::XTestScreen::open(stage.hostScreen.displayName().toStdString());
    if (!screen) return 1;
    ScreenAnimation animation(*screen);

    Soak soak(stage, host, *client, hostId);
    bool ok = true;
    if (options.sessions > 0) ok = runManySessions(soak, options) && ok;
    if (options.longMinutes > 0) ok = runLongSession(soak, options) && ok;
    if (options.holdSeconds > 0) {
        std::printf("holding for %d s: host pid %lld, client pid %lld\n", options.holdSeconds,
                    static_cast<long long>(host.processId()), static_cast<long long>(getpid()));
        std::fflush(stdout);
        spinFor(std::chrono::seconds(options.holdSeconds));
    }
    if (!host.isRunning()) {
        std::fprintf(stderr, "the host program ended:\n%s\n", qPrintable(host.log().right(4000)));
        return 1;
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        printUsage();
        return 2;
    }
    const auto network = webrtc::testing::isolateNetwork();
    if (!network.isolated) {
        std::fprintf(stderr, "needs its own network namespace (run as root): %s\n",
                     network.reason.c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);
    return run(*options);
}

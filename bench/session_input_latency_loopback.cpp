// Input latency of a whole session on loopback: two WebRtcSessionManagers in one process (a
// real pellora-signal, real webrtcbin peers over the program's private veth pair), the host
// injecting through the real X11 host-bridge plug-in into a private Xvfb.
//
// For each move the client's sendInputMessage ("mm" on "pel-input") starts the clock; a
// thread with its own X connection polls XQueryPointer without pause and stops the clock when
// the X server reports the pointer at the move's pixel. Moves are sent one at a time (the next
// once the previous one arrived, or after 1 s, when it counts as lost) so the one-move-in-
// flight rule never coalesces them. Prints median, p99, mean and maximum over the moves
// (default 5000, after 200 not counted), the lost count, and the load average.
//
// With --transfer MB the client streams a file of that many megabytes (random bytes) to the
// host, which accepts it, while the moves are measured: the moves start once the file is
// moving, the file is cancelled after the last move, and the file's throughput meanwhile is
// printed too. Both desks share this process's one event loop, so the file's work and the
// input's queue behind each other here more than on two machines.
//
// Run as root for the private network namespace (libnice ignores loopback addresses):
//   session_input_latency_bench [moves] [--transfer MB]

#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app_settings.h"
#include "core/testing/run_task.h"
#include "host_bridge/host_bridge_plugin.h"
#include "host_bridge/method_channel.h"
#include "host_bridge/platform/x11/x11_platform.h"
#include "protocol/input_protocol.h"
#include "services/file_transfer_service.h"
#include "services/testing/file_transfer_link.h"
#include "services/testing/generated_stream.h"
#include "services/testing/session_test_desk.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/test_desk.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/test_support/test_environment.h"

// Last: its macros (Bool, Status, CursorShape, ...) clash with Qt's headers.
#include <X11/Xlib.h>

using namespace pellora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kWarmUp = 200;

double at(int px, int extent) {
    return (px + 0.3) / (extent - 1);
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromUtf8(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Polls the pointer on its own X connection while a target is set; reports the time the
// pointer was first seen there.
class PointerWatcher {
  public:
    explicit PointerWatcher(const std::string& display) : _display(XOpenDisplay(display.c_str())) {
        if (_display) _thread = std::thread([this] { _run(); });
    }
    ~PointerWatcher() {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        if (_thread.joinable()) _thread.join();
        if (_display) XCloseDisplay(_display);
    }
    bool ok() const { return _display != nullptr; }

    // Starts watching for (x, y); `onSeen` runs on the watcher thread.
    void watch(int x, int y, std::function<void(Clock::time_point)> onSeen) {
        {
            std::lock_guard lock(_mutex);
            _x = x;
            _y = y;
            _onSeen = std::move(onSeen);
            _armed = true;
        }
        _wake.notify_all();
    }
    void disarm() {
        std::lock_guard lock(_mutex);
        _armed = false;
    }

  private:
    void _run() {
        const Window root = DefaultRootWindow(_display);
        for (;;) {
            int x = 0;
            int y = 0;
            {
                std::unique_lock lock(_mutex);
                _wake.wait(lock, [this] { return _stop || _armed; });
                if (_stop) return;
                x = _x;
                y = _y;
            }
            Window r = 0;
            Window c = 0;
            int rx = 0;
            int ry = 0;
            int wx = 0;
            int wy = 0;
            unsigned int mask = 0;
            XQueryPointer(_display, root, &r, &c, &rx, &ry, &wx, &wy, &mask);
            if (rx != x || ry != y) continue;
            const Clock::time_point seen = Clock::now();
            std::function<void(Clock::time_point)> report;
            {
                std::lock_guard lock(_mutex);
                if (!_armed || _x != x || _y != y) continue;
                _armed = false;
                report = std::move(_onSeen);
            }
            if (report) report(seen);
        }
    }

    Display* _display;
    std::thread _thread;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stop = false;
    bool _armed = false;
    int _x = 0;
    int _y = 0;
    std::function<void(Clock::time_point)> _onSeen;
};

std::unique_ptr<test_support::SessionTestDesk> makeDesk(const QString& url) {
    SessionTiming timing;
    timing.handshakeTimeout = 30s;
    return test_support::startSessionTestDesk(url, timing);
}

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    int moves = 5000;
    qint64 transferMegabytes = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--transfer" && i + 1 < argc) {
            transferMegabytes = std::max(1, std::atoi(argv[++i]));
        } else {
            moves = std::max(1, std::atoi(argv[i]));
        }
    }
    const auto network = webrtc::testing::isolateNetwork();
    if (!network.isolated) std::fprintf(stderr, "note: %s\n", network.reason.c_str());
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);

    std::string error;
    auto xvfb = webrtc::testing::XvfbServer::start(kWidth, kHeight, &error);
    if (!xvfb) {
        std::fprintf(stderr, "Xvfb: %s\n", error.c_str());
        return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(xvfb->display()));
    QTemporaryDir scratch;
    X11PlatformOptions platformOptions;
    platformOptions.displayName = QString::fromStdString(xvfb->display());
    HostBridgePluginOptions pluginOptions;
    pluginOptions.displayRestoreFile = scratch.filePath(QStringLiteral("display_restore.json"));
    auto plugin = HostBridgePlugin::registerWith(
        ChannelMessenger::instance(), createX11Platform(platformOptions).value(), pluginOptions);
    test_support::SignalServerProcess server(QStringLiteral(PELLORA_SIGNAL_BINARY), scratch.path());
    if (!server.start()) {
        std::fprintf(stderr, "pellora-signal: %s\n", qUtf8Printable(server.log()));
        return 1;
    }

    auto host = makeDesk(server.url().toString());
    auto client = makeDesk(server.url().toString());
    host->acceptRequestsAutomatically();
    WebRtcSessionManager* hostManager = host->manager.get();
    WebRtcSessionManager& session = *client->manager;
    test_support::runTask(
        session.connectToDesk(QStringLiteral("Bench"), host->desk->settings().deviceId()));
    const bool up = test_support::waitUntil(
        [&] {
            return session.phase() == SessionPhase::connected &&
                   hostManager->phase() == SessionPhase::connected &&
                   session.sendReliableInputMessage(R"({"t":"ping"})");
        },
        60s);
    if (!up) {
        std::fprintf(stderr, "no session: %s / %s\n", qUtf8Printable(session.lastErrorOrEmpty()),
                     qUtf8Printable(hostManager->lastErrorOrEmpty()));
        return 1;
    }

    // The file, when asked: received into a scratch home's downloads folder.
    QString transferId;
    std::optional<Clock::time_point> transferStarted;
    qint64 transferredAtStart = 0;
    const auto hostReceived = [&] {
        const auto items = host->transfers->transfers();
        return items.isEmpty() ? qint64(0) : items.front().transferred;
    };
    if (transferMegabytes > 0) {
        qputenv("HOME", QFile::encodeName(scratch.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral(".config"))));
        FileTransferService* receiver = host->transfers.get();
        QObject::connect(receiver, &FileTransferService::changed, receiver, [receiver] {
            for (const FileOffer& offer : receiver->pendingOffers()) {
                test_support::start(receiver->acceptOffer(offer.id));
            }
        });
        const qint64 size = transferMegabytes * 1000 * 1000;
        test_support::start(session.sendFileStream(
            QStringLiteral("big.bin"), size,
            std::make_unique<test_support::GeneratedStream>(size, 3, 1 << 20)));
        if (!test_support::waitUntil([&] { return hostReceived() > 4'000'000; }, 60s)) {
            std::fprintf(stderr, "the file did not start moving\n");
            return 1;
        }
        transferId = host->transfers->transfers().front().id;
        transferStarted = Clock::now();
        transferredAtStart = hostReceived();
    }

    PointerWatcher watcher(xvfb->display());
    if (!watcher.ok()) return 1;
    const QString loadBefore = loadAverage();
    // Filled by the watcher thread, one slot per move; a report that comes after its move
    // timed out only writes its own slot and quits nothing.
    const int total = kWarmUp + moves;
    auto seenAt = std::make_unique<std::atomic<Clock::rep>[]>(static_cast<std::size_t>(total));
    QObject waker;
    QEventLoop* waiting = nullptr;
    int waitingFor = -1;
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(moves));
    int lost = 0;
    for (int i = 0; i < total; ++i) {
        // Every target differs from the one before it.
        const int x = 100 + i % 1000;
        const int y = 100 + (i / 1000) % 500;
        std::atomic<Clock::rep>& slot = seenAt[static_cast<std::size_t>(i)];
        slot = 0;
        watcher.watch(x, y, [&, i](Clock::time_point seen) {
            seenAt[static_cast<std::size_t>(i)] = seen.time_since_epoch().count();
            QMetaObject::invokeMethod(
                &waker,
                [&, i] {
                    if (waiting && waitingFor == i) waiting->quit();
                },
                Qt::QueuedConnection);
        });
        const std::string text =
            InputProtocol::encodeMouseMove(0, i, at(x, kWidth), at(y, kHeight));
        const Clock::time_point sent = Clock::now();
        if (!session.sendInputMessage(text)) {
            std::fprintf(stderr, "the input channel closed at move %d\n", i);
            return 1;
        }
        if (slot == 0) {
            QEventLoop loop;
            QTimer::singleShot(1000, &loop, &QEventLoop::quit);
            waiting = &loop;
            waitingFor = i;
            if (slot == 0) loop.exec();
            waiting = nullptr;
            waitingFor = -1;
        }
        watcher.disarm();
        const Clock::rep seen = slot;
        if (i < kWarmUp) continue;
        if (seen == 0) {
            ++lost;
            continue;
        }
        const auto elapsed = Clock::time_point(Clock::duration(seen)) - sent;
        latencies.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
    }
    const QString loadAfter = loadAverage();
    QString transferLine;
    if (transferStarted) {
        const double seconds =
            std::chrono::duration<double>(Clock::now() - *transferStarted).count();
        const qint64 moved = hostReceived() - transferredAtStart;
        const bool stillMoving =
            host->transfers->transfers().front().status == TransferStatus::active;
        transferLine =
            QStringLiteral("  during a %1 MB file transfer: %2 MB moved meanwhile (%3 MB/s)%4\n")
                .arg(transferMegabytes)
                .arg(static_cast<double>(moved) / 1e6, 0, 'f', 1)
                .arg(static_cast<double>(moved) / 1e6 / seconds, 0, 'f', 1)
                .arg(stillMoving ? QString() : QStringLiteral(" - it ended before the last move"));
        client->transfers->cancelTransfer(transferId);
        test_support::waitUntil(
            [&] { return host->transfers->transfers().front().status != TransferStatus::active; },
            10s);
    }
    std::sort(latencies.begin(), latencies.end());
    double sum = 0;
    for (double v : latencies) sum += v;
    std::printf(
        "session input latency, sendInputMessage(\"mm\") to XQueryPointer on the host's X "
        "server (loopback, %zu moves, %d lost):\n"
        "  median %.0f us  p99 %.0f us  mean %.0f us  max %.0f us\n"
        "  load average before %s, after %s\n%s",
        latencies.size(), lost, percentile(latencies, 0.5), percentile(latencies, 0.99),
        latencies.empty() ? 0.0 : sum / static_cast<double>(latencies.size()),
        latencies.empty() ? 0.0 : latencies.back(), qUtf8Printable(loadBefore),
        qUtf8Printable(loadAfter), qUtf8Printable(transferLine));

    test_support::runTask(session.endSession());
    test_support::waitUntil([&] { return hostManager->phase() == SessionPhase::idle; });
    return 0;
}

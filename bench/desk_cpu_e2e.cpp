// CPU use of a whole session as users run it: a host `pellora` (hidden to the tray) and a
// client `pellora` on Xvfb displays of their own, connected through a local pellora-signal.
// Prints the time from starting the client to its first remote frame, then the CPU of each
// program while the host screen is still and while a box moves across it at 60 changes a
// second. Needs root (a network namespace of its own, as the loopback tests).
//
//   desk_cpu_bench [seconds per phase, default 10]

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "desk_process.h"
#include "desk_stage.h"
#include "process_cpu.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/wait_until.h"
#include "test_support/xvfb_server.h"
#include "webrtc/test_support/test_environment.h"
#include "webrtc/test_support/x_test_screen.h"
#include "x_screen.h"

namespace {

using namespace pellora;
using namespace std::chrono_literals;
using bench::cpuTicks;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kBox = 240;

struct Usage {
    double host = 0;
    double client = 0;
};

// Percent of one core each program used over `seconds`, spinning the event loop meanwhile.
Usage measure(e2e::DeskProcess& host, e2e::DeskProcess& client, int seconds) {
    const long long hostBefore = cpuTicks(host.processId());
    const long long clientBefore = cpuTicks(client.processId());
    QElapsedTimer clock;
    clock.start();
    test_support::spinFor(std::chrono::seconds(seconds));
    const double elapsed = clock.elapsed() / 1000.0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return {100.0 * (cpuTicks(host.processId()) - hostBefore) / ticks / elapsed,
            100.0 * (cpuTicks(client.processId()) - clientBefore) / ticks / elapsed};
}

int run(int seconds) {
    bench::DeskStage stage(kWidth, kHeight);
    if (!stage.start()) return 1;
    const QTemporaryDir& dir = stage.dir;
    const test_support::XvfbServer& hostScreen = stage.hostScreen;
    const test_support::XvfbServer& clientScreen = stage.clientScreen;
    const test_support::SignalServerProcess& server = stage.server;
    const QString url = server.url().toString();
    const QString password = QStringLiteral("bench host password");
    e2e::DeskProcess host(QStringLiteral("host"), dir.path(), hostScreen.displayName());
    e2e::DeskProcess client(QStringLiteral("client"), dir.path(), clientScreen.displayName());
    if (!host.setUnattendedPassword(password)) return 1;
    const QString hostId = host.printId();
    if (!host.start(url, {QStringLiteral("--minimized")}) ||
        !host.waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                           QStringLiteral("connected"))) {
        std::fprintf(stderr, "the host did not start:\n%s\n", qPrintable(host.log()));
        return 1;
    }

    auto screen = webrtc::testing::XTestScreen::open(hostScreen.displayName().toStdString());
    if (!screen) return 1;
    screen->fill(0, 0, kWidth, kHeight, 40);
    screen->flush();

    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    const bool started =
        client.start(url, {QStringLiteral("--connect"), hostId, QStringLiteral("--password-stdin")},
                     password.toUtf8() + '\n');
    // The first frame is there when the middle of the client's screen (the video box, black
    // until then) shows the host's grey.
    const QRect middle(kWidth / 2 - 20, kHeight / 2 - 20, 40, 40);
    const bool video = started && test_support::waitUntil(
                                      [&] {
                                          const QImage shown =
                                              e2e::grabScreen(clientScreen.displayName(), middle);
                                          return !shown.isNull() &&
                                                 e2e::meanColour(shown, shown.rect()).green() >= 30;
                                      },
                                      30s);
    if (!video) {
        std::fprintf(stderr, "no video:\n%s\n", qPrintable(client.log()));
        return 1;
    }
    std::printf("client launch to first remote frame on its screen: %lld ms\n",
                static_cast<long long>(sinceLaunch.elapsed()));

    test_support::spinFor(3s);  // past the start-up key frames and the second preset pass
    const Usage idle = measure(host, client, seconds);
    std::printf("still host screen, %d s: host %.1f %%, client %.1f %% of one core (load %.1f)\n",
                seconds, idle.host, idle.client, webrtc::testing::loadAverage());

    int x = 0;
    int y = 200;
    QTimer painter;
    painter.setInterval(16);
    QObject::connect(&painter, &QTimer::timeout, [&] {
        screen->fill(x, y, kBox, kBox, 40);
        x = (x + 12) % (kWidth - kBox);
        y = 200 + (x / 12) % 600;
        screen->fill(x, y, kBox, kBox, 230);
        screen->flush();
    });
    painter.start();
    test_support::spinFor(2s);
    const Usage moving = measure(host, client, seconds);
    painter.stop();
    const QJsonObject stats = client.state(QStringLiteral("session"));
    std::printf(
        "moving %dx%d box, %d s: host %.1f %%, client %.1f %% of one core "
        "(%d fps received, load %.1f)\n",
        kBox, kBox, seconds, moving.host, moving.client,
        stats.value(QStringLiteral("statsFps")).toInt(), webrtc::testing::loadAverage());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto network = webrtc::testing::isolateNetwork();
    if (!network.isolated) {
        std::fprintf(stderr, "needs its own network namespace (run as root): %s\n",
                     network.reason.c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);
    return run(argc > 1 ? std::max(2, std::atoi(argv[1])) : 10);
}

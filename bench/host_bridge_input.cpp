// Latency of the host bridge's "mouseMove": from the channel call on the application side to
// the MotionNotify a separate X client receives, over 10,000 moves on a private Xvfb.
// Prints median, p99 and max in microseconds. (Named without the _bench suffix: it needs the
// plug-in and X, so packages/host_bridge builds it when PELLORA_BUILD_BENCH is on.)
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "host_bridge/host_bridge_plugin.h"
#include "host_bridge/platform/x11/x11_platform.h"
#include "host_bridge/test_support/x_event_probe.h"
#include "test_support/xvfb_server.h"

#include <X11/Xlib.h>

// Sends the moves one at a time: each goes through the application side of the channel, the Qt
// event loop runs until the reply arrives, and the probe then waits for the motion at the target
// column. Moves not seen in time are counted as lost and add no sample, so the percentiles cover
// only delivered moves.
int main(int argc, char** argv) {
    // Has to precede the QApplication constructor, which chooses its platform plug-in from this
    // variable.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    pellora::test_support::XvfbServer server(1920, 1080);
    if (!server.running()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    pellora::test::XEventProbe probe(server.displayName());
    QTemporaryDir data;
    pellora::ChannelMessenger messenger;
    pellora::MethodChannel app(QStringLiteral("host_bridge"), pellora::ChannelSide::application,
                               messenger);
    pellora::X11PlatformOptions platformOptions;
    platformOptions.displayName = server.displayName();
    pellora::HostBridgePluginOptions options;
    options.displayRestoreFile = data.path() + QStringLiteral("/r.json");
    auto plugin = pellora::HostBridgePlugin::registerWith(
        messenger, pellora::createX11Platform(platformOptions).value(), options);

    constexpr int kMoves = 10000;
    std::vector<double> micros;
    micros.reserve(kMoves);
    QElapsedTimer clock;
    clock.start();
    int lost = 0;
    for (int i = 0; i < kMoves; ++i) {
        // Targets run from 100 to 1099 and wrap, so consecutive moves never share a column and
        // each one asks for a real change of position.
        const int targetX = 100 + (i % 1000);
        const double x = targetX / 1919.0;
        // Columns repeat every 1000 moves; without clearing, an old event could match the new
        // target.
        probe.clear();
        const qint64 t0 = clock.nsecsElapsed();
        bool answered = false;
        // Any response, success or error, ends the wait below, which also keeps the captured local
        // alive until the callback has run.
        app.invokeMethod(QStringLiteral("mouseMove"),
                         QVariantMap{{QStringLiteral("x"), x}, {QStringLiteral("y"), 0.5}},
                         [&answered](const pellora::MethodResponse&) { answered = true; });
        while (!answered) QCoreApplication::processEvents();
        const auto& events = probe.waitFor(
            [targetX](const std::vector<pellora::test::ProbeEvent>& e) {
                return std::any_of(e.begin(), e.end(), [targetX](const auto& p) {
                    return p.type == MotionNotify && p.x == targetX;
                });
            },
            1000);
        const bool seen = std::any_of(events.begin(), events.end(), [targetX](const auto& p) {
            return p.type == MotionNotify && p.x == targetX;
        });
        if (!seen) {
            ++lost;
            continue;
        }
        // Nanoseconds to microseconds, read once both the reply and the motion are in.
        micros.push_back((clock.nsecsElapsed() - t0) / 1000.0);
    }
    std::sort(micros.begin(), micros.end());
    // Needs sorted samples. With 10,000 of them, 0.5 reads index 5000 and 0.99 index 9900; the
    // clamp keeps a quantile of 1 inside the vector.
    auto at = [&micros](double q) {
        return micros.empty()
                   ? 0.0
                   : micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))];
    };
    std::printf("mouseMove call -> MotionNotify at another X client, %zu moves (%d lost)\n",
                micros.size(), lost);
    std::printf("  median %.1f us   p99 %.1f us   max %.1f us\n", at(0.5), at(0.99),
                micros.empty() ? 0.0 : micros.back());
    return 0;
}

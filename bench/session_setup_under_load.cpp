// Sessions through a busy signaling server. Two whole desks in this process (settings,
// signaling and session managers over real webrtcbin peers, the host capturing a private Xvfb
// through the fake host-bridge platform) run sessions through a real pellora-signal: first
// while it serves only them, then while a crowd of registered desks (5,000 by default) pings
// it on the desks' own schedule and sends it 200 presence queries a second.
//
// Each session (after one to warm up): the client asks, the host's user accepts, the first frame of
// the host's screen reaches the client, the client ends. Prints the set-up time (request to first
// frame) of the idle and the loaded server (median and maximum) and their ratio, and counts every
// relayed session message: what each desk handed to its link against what the other one received
// from it, and the crowd's pings and presence queries against their answers.
//
// Exits 1 when a session did not come up, a relayed message or an answer is missing, or the
// server dropped a crowd desk: so its short setting is a test.
//
//   session_setup_load_bench [--sessions N] [--desks N] [--queries-per-second Q] [--short]
//
// Defaults: 20 sessions idle and 20 under load. --short: 3 and 3. Needs root (a network
// namespace of its own: libnice ignores loopback) and descriptors for the crowd.

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_settings.h"
#include "core/testing/run_task.h"
#include "host_bridge/host_bridge_plugin.h"
#include "host_bridge/method_channel.h"
#include "host_bridge/platform/fake/fake_platform.h"
#include "services/testing/session_test_desk.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/wait_until.h"
#include "testing/desk_crowd.h"
#include "webrtc/test_support/test_environment.h"
#include "webrtc/test_support/x_test_screen.h"

namespace {

using namespace pellora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::runTask;
using test_support::SessionTestDesk;
using test_support::waitUntil;

struct Options {
    int sessions = 20;
    int desks = 5000;
    double queriesPerSecond = 200;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--short") {
            options.sessions = 3;
        } else if (arg == "--sessions" && hasValue) {
            options.sessions = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--desks" && hasValue) {
            options.desks = std::max(2, std::atoi(argv[++i]));
        } else if (arg == "--queries-per-second" && hasValue) {
            options.queriesPerSecond = std::max(0.0, std::atof(argv[++i]));
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            std::exit(2);
        }
    }
    return options;
}

void raiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    if (limit.rlim_max < wanted && getuid() == 0) limit.rlim_max = limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// How many relayed session messages `receiver` got from `sender`.
int relaysFrom(const SessionTestDesk& receiver, const SessionTestDesk& sender) {
    const std::string id = sender.id().toStdString();
    int count = 0;
    for (const SignalingEnvelope& envelope : receiver.desk->messages()) {
        count += envelope.fromId == id ? 1 : 0;
    }
    return count;
}

struct SetUpTimes {
    std::vector<double> ms;
    int failed = 0;

    double median() const {
        if (ms.empty()) return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// `count` sessions from `client` to `host`, one after another.
SetUpTimes runSessions(SessionTestDesk& client, SessionTestDesk& host, int count) {
    SetUpTimes times;
    for (int i = 0; i < count; ++i) {
        const Clock::time_point asked = Clock::now();
        const std::uint64_t framesBefore = client.frames();
        runTask(client->connectToDesk(QStringLiteral("Loaded host"), host.id()));
        const bool shown = waitUntil(
            [&] {
                return client.connected() && host.connected() && client.frames() > framesBefore;
            },
            30s);
        if (shown) {
            times.ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        } else {
            ++times.failed;
            std::fprintf(stderr, "session %d did not show the host's screen: %s / %s\n", i + 1,
                         qUtf8Printable(client->lastErrorOrEmpty()),
                         qUtf8Printable(host->lastErrorOrEmpty()));
        }
        runTask(client->endSession());
        waitUntil([&] { return client.idle() && host.idle(); }, 10s);
    }
    return times;
}

void printTimes(const char* what, const SetUpTimes& times) {
    std::printf("%-28s set-up median %7.1f ms  max %7.1f ms  (%zu sessions, %d failed)\n", what,
                times.median(), times.max(), times.ms.size(), times.failed);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const auto network = webrtc::testing::isolateNetwork();
    if (!network.isolated) {
        std::fprintf(stderr, "no private network: %s\n", network.reason.c_str());
        return 1;
    }
    // The crowd's sockets here; the server, a process of its own, inherits the limit.
    raiseDescriptorLimit(static_cast<rlim_t>(options.desks) + 4096);
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);

    std::string error;
    auto xvfb = webrtc::testing::XvfbServer::start(1280, 720, &error);
    if (!xvfb) {
        std::fprintf(stderr, "Xvfb: %s\n", error.c_str());
        return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(xvfb->display()));
    if (auto screen = webrtc::testing::XTestScreen::open(xvfb->display())) {
        screen->paintNoise(0, 0, 1280, 720, 200);
        screen->flush();
    }
    QTemporaryDir scratch;
    QDir(scratch.path()).mkpath(QStringLiteral("home"));
    qputenv("HOME", QFile::encodeName(scratch.filePath(QStringLiteral("home"))));
    HostBridgePluginOptions pluginOptions;
    pluginOptions.displayRestoreFile = scratch.filePath(QStringLiteral("display_restore.json"));
    auto plugin = HostBridgePlugin::registerWith(
        ChannelMessenger::instance(), makeFakePlatform(std::make_shared<FakeHostState>(), false),
        pluginOptions);

    // The crowd shares a few source addresses; everything else about the server is as shipped.
    const QString many = QString::number(options.desks + 1000);
    test_support::SignalServerProcess server(
        QStringLiteral(PELLORA_SIGNAL_BINARY), scratch.path(),
        {QStringLiteral("--max-connections"), many, QStringLiteral("--max-connections-per-address"),
         many, QStringLiteral("--max-new-ids-per-address"), many, QStringLiteral("--quiet")});
    if (!server.start()) {
        std::fprintf(stderr, "pellora-signal: %s\n", qUtf8Printable(server.log()));
        return 1;
    }
    auto host = test_support::startSessionTestDesk(server.url().toString(),
                                                   test_support::loopbackSessionTiming());
    auto client = test_support::startSessionTestDesk(server.url().toString(),
                                                     test_support::loopbackSessionTiming());
    if (!host->registered() || !client->registered()) {
        std::fprintf(stderr, "the desks did not register: %s\n", qUtf8Printable(server.log()));
        return 1;
    }
    host->acceptRequestsAutomatically();
    std::printf(
        "== %d sessions on an idle server, then %d under a crowd of %d desks "
        "(pings every 15 s, %.0f presence queries/s)\n",
        options.sessions, options.sessions, options.desks, options.queriesPerSecond);
    std::fflush(stdout);

    // The first session of a process also starts the encoder and the peers' libraries.
    if (runSessions(*client, *host, 1).failed > 0) return 1;
    const SetUpTimes idle = runSessions(*client, *host, options.sessions);
    printTimes("idle server", idle);

    pellora::testing::DeskCrowd crowd(options.desks, server.port());
    const Clock::time_point crowdStart = Clock::now();
    if (!crowd.connectAll(120s)) {
        std::fprintf(stderr, "the crowd did not register: %lld of %d (%lld failed)\n",
                     crowd.registered.load(), options.desks, crowd.failed.load());
        return 1;
    }
    std::printf("crowd of %d desks registered in %.1f s\n", options.desks,
                std::chrono::duration<double>(Clock::now() - crowdStart).count());
    crowd.startTraffic({15s, options.queriesPerSecond});
    // Let the traffic reach its rate before the first session.
    test_support::spinFor(1s);
    const SetUpTimes loaded = runSessions(*client, *host, options.sessions);
    crowd.stopTraffic();
    printTimes("under load", loaded);
    if (idle.median() > 0) {
        std::printf("set-up time under load / idle (medians): %.2fx\n",
                    loaded.median() / idle.median());
    }

    // Every relay and every answer, counted once what is on its way has arrived.
    const auto relaysComplete = [&] {
        return relaysFrom(*host, *client) ==
                   static_cast<int>(client->desk->service().relaysSent()) &&
               relaysFrom(*client, *host) == static_cast<int>(host->desk->service().relaysSent());
    };
    const auto answersComplete = [&] {
        return crowd.pongs == crowd.pings && crowd.presenceResults == crowd.presenceQueries;
    };
    waitUntil([&] { return relaysComplete() && answersComplete(); }, 10s);
    std::printf("relayed session messages: client -> host %d of %llu, host -> client %d of %llu\n",
                relaysFrom(*host, *client),
                static_cast<unsigned long long>(client->desk->service().relaysSent()),
                relaysFrom(*client, *host),
                static_cast<unsigned long long>(host->desk->service().relaysSent()));
    std::printf(
        "crowd: %lld of %lld pings answered, %lld of %lld presence queries answered, "
        "%lld desks dropped\n",
        crowd.pongs.load(), crowd.pings.load(), crowd.presenceResults.load(),
        crowd.presenceQueries.load(), crowd.closed.load());

    const bool ok = idle.failed == 0 && loaded.failed == 0 && relaysComplete() &&
                    answersComplete() && crowd.closed == 0;
    std::printf("%s\n", ok ? "all delivered" : "LOST: see above");
    return ok ? 0 : 1;
}

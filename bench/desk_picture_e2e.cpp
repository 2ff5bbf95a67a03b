// The picture as a user sees it, from the host's screen to the client's screen, with whole
// programs: a host and a client `pellora` (connected through a local pellora-signal), then in
// the same run a scraping VNC server and its viewer, each pair on the same two 1920x1080 Xvfb
// displays. A painter animates the host's screen; a poller reads one strip of the client's
// screen over 400 times a second and decodes which step it shows. Per scene (a moving box,
// full-screen scrolling stripes) and machine (quiet, a busy loop on every core) it prints the
// updates shown per second, the glass-to-glass latency, the CPU of each program, and the time from
// launching the client to its first picture, as Markdown tables with the ratios Pellora / VNC.
// Needs root (a network namespace of its own, as the loopback tests).
//
//   desk_picture_bench [--seconds N] [--only pellora|vnc] [--scene box|stripes]
//                      [--load quiet|busy] [--screenshots DIR] [--pellora-window full]
//
// --screenshots saves the client's screen of each run, taken during the warm-up, to DIR.
// --pellora-window full gives the Pellora client's window the whole screen, as the VNC viewer
// has it (by default it keeps the size it opens with).

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "busy_loop.h"
#include "desk_process.h"
#include "desk_stage.h"
#include "picture_marker.h"
#include "process_cpu.h"
#include "scene_painter.h"
#include "screen_poller.h"
#include "services/testing/signal_server_process.h"
#include "services/testing/wait_until.h"
#include "shown_picture.h"
#include "test_support/xvfb_server.h"
#include "vnc_pair.h"
#include "webrtc/test_support/test_environment.h"
#include "webrtc/test_support/x_test_screen.h"
#include "x_screen.h"

#include <X11/Xlib.h>

namespace {

using namespace pellora;
using namespace pellora::bench;
using namespace std::chrono_literals;

// Both displays, the painter and the search for the shown picture take this one size, so a scale
// of 1.0 means the client shows the host's picture pixel for pixel.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr auto kWarmUp = 3s;            // animation before the window: past the start-up pictures
constexpr auto kTail = 1s;              // animation after it, so steps painted late in it show
// A pause rather than a period: the poller gets it as its interval, and 1 s / 1500 µs gives the
// 666. The rate really reached is printed per run in the notes.
constexpr auto kReadInterval = 1500us;  // 666 reads a second of the client's strip, when it can
// The same limit holds for both programs. A run that passes it is reported as failed and the
// benchmark goes on with the next one.
constexpr auto kFirstPictureLimit = 30s;

enum class Program { pellora, vnc };

// The defaults describe the full benchmark: 2 scenes x 2 loads x 2 programs = 8 runs. A flag
// replaces a whole list with a single entry, so the loops in run() need no special case for a
// narrowed benchmark.
struct Options {
    int seconds = 10;
    std::vector<Program> programs{Program::pellora, Program::vnc};
    std::vector<Scene> scenes{Scene::box, Scene::stripes};
    std::vector<bool> busyLoads{false, true};
    QString screenshots;            // where to save the client's screen of each run; empty: nowhere
    bool fullScreenClient = false;  // Pellora's client window resized to the whole screen
    // Used by runPellora alone, which writes it to the client's settings file before launch; the
    // VNC runs ignore it.
    QString preset;  // the client's quality preset; empty: a new installation's default
};

// Gives the spelling for the printed tables. The command line words (pellora, vnc) and the
// screenshot names are spelled separately.
const char* programName(Program program) {
    return program == Program::pellora ? "Pellora" : "TigerVNC";
}
const char* loadName(bool busy) {
    return busy ? "busy loop on each core" : "quiet";
}

void printUsage() {
    std::fprintf(stderr,
                 "usage: desk_picture_bench [--seconds N] [--only pellora|vnc] "
                 "[--scene box|stripes] [--load quiet|busy] [--screenshots DIR] "
                 "[--pellora-window full] [--preset speed|balanced|quality]\n"
                 "PELLORA_UNDER_TEST=path runs that pellora instead of the one built here.\n");
}

// Returns nullopt after printing the usage for anything it does not accept, which main turns into
// exit code 2. A repeated flag overwrites the earlier value, so "--only vnc --only pellora"
// measures Pellora.
std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Flags come in pairs with a value. One in last place has none, so a lone "--help" also
        // ends here and prints the usage.
        if (i + 1 >= argc) {
            printUsage();
            return std::nullopt;
        }
        // Steps over the value, so that the loop's own ++i lands on the next flag.
        const std::string value = argv[++i];
        // atoi gives 0 for text that is not a number, so "--seconds abc" fails the test for 2 or
        // more just as "--seconds 1" does, and both fall through to the usage at the end of the
        // chain.
        if (flag == "--seconds" && std::atoi(value.c_str()) >= 2) {
            options.seconds = std::atoi(value.c_str());
        } else if (flag == "--only" && (value == "pellora" || value == "vnc")) {
            options.programs = {value == "pellora" ? Program::pellora : Program::vnc};
        } else if (flag == "--scene" && (value == "box" || value == "stripes")) {
            options.scenes = {value == "box" ? Scene::box : Scene::stripes};
        } else if (flag == "--load" && (value == "quiet" || value == "busy")) {
            options.busyLoads = {value == "busy"};
        } else if (flag == "--pellora-window" && value == "full") {
            options.fullScreenClient = true;
        } else if (flag == "--preset" &&
                   (value == "speed" || value == "balanced" || value == "quality")) {
            options.preset = QString::fromStdString(value);
        } else if (flag == "--screenshots") {
            options.screenshots = QString::fromStdString(value);
        } else {
            printUsage();
            return std::nullopt;
        }
    }
    return options;
}

// Filled in stages: run() sets program, scene and load, the program's own function sets a failure
// or the remark, and Measurement sets the figures. The figures mean something when failure is
// empty, which is what the printing functions test first.
struct RunResult {
    Program program = Program::pellora;
    Scene scene = Scene::box;
    bool busy = false;
    QString failure;  // empty when the run measured
    PictureFigures figures;
    double hostCpu = 0;  // % of one core over the window
    double clientCpu = 0;
    double restCpu = 0;   // everything else on the machine over the window
    double hostXCpu = 0;  // the X servers of the host's and the client's display
    double clientXCpu = 0;
    // Stays at -1 until the picture has been seen. A run without a failure has passed
    // waitForFirstPicture, so the ratios never divide by or into the -1.
    qint64 firstPictureMs = -1;
    // In pixels of the client's screen, so it tells both where the picture sits and how far it was
    // scaled.
    QRect shown;
    double paintedPerSecond = 0;
    double readsPerSecond = 0;
    double benchCpu = 0;  // painter and poller threads, % of one core
    double load = 0;
    QString remark;
};

// One run's programs are started by the caller; this finds where the host's picture shows,
// animates the scene and reads the client's screen and the programs' CPU.
class Measurement {
  public:
    // One object serves all runs in turn. It keeps references to the painter and the poller, which
    // must outlive it, and the ids of the two X servers, which stay up for the whole benchmark.
    // The ids of the measured programs change per run and are passed to run() instead.
    Measurement(ScenePainter& painter, ScreenPoller& poller, QString clientDisplay, qint64 hostXPid,
                qint64 clientXPid, const Options& options)
        : _painter(painter),
          _poller(poller),
          _clientDisplay(std::move(clientDisplay)),
          _hostXPid(hostXPid),
          _clientXPid(clientXPid),
          _seconds(options.seconds),
          _screenshots(options.screenshots) {}

    // Waits for the host's first picture on the client's screen; false after the limit.
    bool waitForFirstPicture(const QElapsedTimer& sinceLaunch, RunResult& result) {
        // Looks for the calibration picture, so the caller must have painted it on the host's
        // screen before launching the client. spinning in waitUntil ends at the first sighting or
        // at the limit.
        const bool shown = test_support::waitUntil(
            [&] { return showsCalibration(_clientDisplay, kWidth, kHeight); }, kFirstPictureLimit);
        // Read right after the sighting, on the caller's clock that was started just before the
        // launch. On a timeout the field keeps its -1.
        if (shown) result.firstPictureMs = sinceLaunch.elapsed();
        return shown;
    }

    void run(qint64 hostPid, qint64 clientPid, RunResult& result) {
        // The calibration picture is still on the host's screen here, and the search needs it: the
        // scene starts further down and paints over it. Leaving early at this point is harmless to
        // later runs, as neither the painter nor the poller has been started.
        const std::optional<QRect> shown = findShownPicture(_clientDisplay, kWidth, kHeight);
        if (!shown) {
            result.failure =
                QStringLiteral("the host's picture did not settle on the client's screen");
            return;
        }
        result.shown = *shown;
        // The scene says which way its step marker runs and at which row or column of the host's
        // screen. The code below turns that into a strip one pixel thick on the client's screen.
        const SceneInfo& info = sceneInfo(result.scene);
        QRect strip;
        StripView view;
        if (info.alongRow) {
            // Client pixels per host pixel along the strip. A picture 960 wide gives 960 / 1920 =
            // 0.5, with which the poller can match marker positions given in host pixels.
            view.scale = static_cast<double>(shown->width()) / kWidth;
            // The added 0.5 aims at the middle of the host's row, so that scaling does not land on
            // the border to its neighbour. For row 200 and a picture 540 high starting at y = 100:
            // 100 + int(200.5 * 540 / 1080) = 100 + int(100.25) = 200.
            const int y =
                shown->y() + static_cast<int>((info.crossAt + 0.5) * shown->height() / kHeight);
            strip = QRect(shown->x(), y, shown->width(), 1);
        } else {
            // The marker runs down a column here, so the roles swap: the height gives the scale
            // and the width places the strip.
            view.scale = static_cast<double>(shown->height()) / kHeight;
            const int x =
                shown->x() + static_cast<int>((info.crossAt + 0.5) * shown->width() / kWidth);
            strip = QRect(x, shown->y(), 1, shown->height());
        }

        // Reading starts before painting, so the first steps of the animation cannot pass unread.
        _poller.start(strip, info.track, view, kReadInterval);
        _painter.start(result.scene);
        // Spins the event loop rather than sleeping, so this thread's Qt events are still handled
        // while the painter and the poller work on their own threads.
        test_support::spinFor(kWarmUp);
        if (!_screenshots.isEmpty()) {
            QDir().mkpath(_screenshots);
            // The name is built from scene, load and program, for example ending in
            // "-busy-vnc.png". These three differ between the runs of one benchmark, so no run
            // overwrites another's picture; a second benchmark with the same folder does.
            e2e::grabScreen(_clientDisplay, QRect(0, 0, kWidth, kHeight))
                .save(QStringLiteral("%1/%2-%3-%4.png")
                          .arg(_screenshots, QString::fromLatin1(info.name),
                               result.busy ? QStringLiteral("busy") : QStringLiteral("quiet"),
                               result.program == Program::pellora ? QStringLiteral("pellora")
                                                                  : QStringLiteral("vnc")));
            test_support::spinFor(1s);  // the grab's cost stays out of the window
        }
        // The counters are running totals, so they are read once on each side of the window and
        // subtracted. Both sets of readings sit directly next to the window's clock readings; work
        // put between them would be counted as the programs' CPU.
        const long long hostBefore = cpuTicks(hostPid);
        const long long clientBefore = cpuTicks(clientPid);
        const long long machineBefore = machineBusyTicks();
        const long long hostXBefore = cpuTicks(_hostXPid);
        const long long clientXBefore = cpuTicks(_clientXPid);
        // The same clock type as the timeline's is needed here, as summarize() compares these two
        // times with those of the painted and seen steps.
        const Clock::time_point windowStart = Clock::now();
        test_support::spinFor(std::chrono::seconds(_seconds));
        const Clock::time_point windowEnd = Clock::now();
        const long long hostAfter = cpuTicks(hostPid);
        const long long clientAfter = cpuTicks(clientPid);
        const long long machineAfter = machineBusyTicks();
        const long long hostXAfter = cpuTicks(_hostXPid);
        const long long clientXAfter = cpuTicks(_clientXPid);
        // Comes after the closing CPU readings, so the tail gives late steps time to arrive
        // without adding to the CPU figures.
        test_support::spinFor(kTail);
        // The order matters: the painter stops first while the poller still reads. Braces
        // guarantee evaluation from left to right, which the arguments of an ordinary function
        // call would not.
        Timeline timeline{_painter.stop(), _poller.stop(), info.track.positions};

        // The measured length is used instead of the requested one, since spinning can overrun it
        // and the CPU shares would come out too high.
        const double seconds = std::chrono::duration<double>(windowEnd - windowStart).count();
        const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
        // A negative count means that the process could not be read, which is taken as its having
        // ended. The check stands after both threads were stopped, so the next run can start them
        // again even when this one failed.
        if (hostBefore < 0 || hostAfter < 0 || clientBefore < 0 || clientAfter < 0) {
            result.failure = QStringLiteral("a program ended during the run");
            return;
        }
        // Ticks to seconds of CPU, then to a share of the window. With 100 ticks a second, 250
        // ticks in 10 s are 2.5 s of CPU, or 25 %. A program busy on several cores can go above
        // 100 %.
        result.hostCpu = 100.0 * static_cast<double>(hostAfter - hostBefore) / ticks / seconds;
        result.clientCpu =
            100.0 * static_cast<double>(clientAfter - clientBefore) / ticks / seconds;
        result.hostXCpu = 100.0 * static_cast<double>(hostXAfter - hostXBefore) / ticks / seconds;
        result.clientXCpu =
            100.0 * static_cast<double>(clientXAfter - clientXBefore) / ticks / seconds;
        // Starts from the whole machine's busy ticks and takes off the two programs. With 900
        // ticks in all, 250 for the host and 150 for the client, 500 remain, which is 50 % over 10
        // s at 100 ticks a second. The X servers are part of this, so hostXCpu and clientXCpu must
        // not be added to it.
        result.restCpu =
            100.0 *
            static_cast<double>((machineAfter - machineBefore) - (hostAfter - hostBefore) -
                                (clientAfter - clientBefore)) /
            ticks / seconds;
        result.figures = summarize(timeline, windowStart, windowEnd);
        // Counts steps painted inside the window. Compared with the rate the scene aims for, it
        // shows whether the painter itself kept up, which matters most under the busy loop.
        result.paintedPerSecond = result.figures.painted / seconds;
        result.readsPerSecond = _poller.readsPerSecond();
        // The threads' CPU covers the animation and not just the window, so the warm-up and the
        // tail belong in the divisor. A 10 s window gives 3000 + 1000 + 10000 = 14000 ms, and 700
        // ms of CPU would then be 5 %.
        const double animated =
            std::chrono::duration<double, std::milli>(kWarmUp + kTail).count() + seconds * 1000.0;
        result.benchCpu = 100.0 * (_painter.cpuMs() + _poller.cpuMs()) / animated;
        result.load = webrtc::testing::loadAverage();
    }

  private:
    ScenePainter& _painter;
    ScreenPoller& _poller;
    QString _clientDisplay;
    qint64 _hostXPid;
    qint64 _clientXPid;
    int _seconds;
    QString _screenshots;
};

// What stays the same for all runs. Each run adds its index to the names it uses under root, so
// runs do not pick up one another's settings.
struct Environment {
    QString root;
    QString hostDisplay;
    QString clientDisplay;
    QString signalingUrl;
};

// Gives the client's window the whole screen (there is no window manager to maximize it).
bool fillScreen(e2e::DeskProcess& client) {
    // Asks the running client for its window, so it must be called after client.start(). An answer
    // without an id counts as failure.
    const QJsonObject window = client.request(QStringLiteral("window"));
    if (!window.contains(QStringLiteral("id"))) return false;
    // JSON numbers are doubles. X window ids fit in 32 bits, which a double holds exactly; going
    // through an integer makes the text plain digits, where a large double could be printed with
    // an exponent.
    const QString id =
        QString::number(static_cast<qulonglong>(window.value(QStringLiteral("id")).toDouble()));
    // Moves to the corner first and then resizes, so the window covers the screen from 0,0. If the
    // move fails, the resize is not tried and the run fails.
    return client.xdotool(
               {QStringLiteral("windowmove"), id, QStringLiteral("0"), QStringLiteral("0")}) &&
           client.xdotool({QStringLiteral("windowsize"), id, QString::number(kWidth),
                           QString::number(kHeight)});
}

// Starts host and client, measures and asks the client for its own view of the session. Both
// processes are local objects, so they are destroyed on each way out and the next run starts with
// new ones.
void runPellora(const Environment& env, const Options& options, Measurement& measurement,
                ScenePainter& painter, int index, RunResult& result) {
    const QString password = QStringLiteral("bench host password");
    // The index rises with each run of either program, so these names are unique within the
    // benchmark and each run begins with a fresh configuration.
    e2e::DeskProcess host(QStringLiteral("host%1").arg(index), env.root, env.hostDisplay);
    e2e::DeskProcess client(QStringLiteral("client%1").arg(index), env.root, env.clientDisplay);
    if (!host.setUnattendedPassword(password)) {
        result.failure = QStringLiteral("pellora --set-unattended-password failed");
        return;
    }
    const QString hostId = host.printId();
    // Painted before the host starts, so the first frame it captures can already carry the picture
    // that waitForFirstPicture looks for.
    painter.paintCalibration();
    // Being launched is not enough: the client connects by the host's id through the signaling
    // server, so the host must be connected there first. This wait also keeps the host's start-up
    // out of the first picture time.
    if (!host.start(env.signalingUrl, {QStringLiteral("--minimized")}) ||
        !host.waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                           QStringLiteral("connected"))) {
        result.failure = QStringLiteral("the host did not start");
        std::fprintf(stderr, "%s\n", qPrintable(host.log()));
        return;
    }
    // The block ends before the client is launched, and that is needed: QSettings writes pending
    // changes to the file when it is destroyed, and the client has to find the preset there at
    // start-up.
    if (!options.preset.isEmpty()) {
        QSettings settings(client.configDir() + QStringLiteral("/Pellora.conf"),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("pel_quality_preset"), options.preset);
    }
    // Started before the launch and not after it, so the time includes the program's own start-up
    // and, with a full window, the resizing too.
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    // The conditions run in order and stop at the first failure: the window can be resized once
    // the client runs, and the wait for the picture comes last. All three share one failure text,
    // and the client's log on stderr tells them apart.
    if (!client.start(env.signalingUrl,
                      {QStringLiteral("--connect"), hostId, QStringLiteral("--password-stdin")},
                      password.toUtf8() + '\n') ||
        (options.fullScreenClient && !fillScreen(client)) ||
        !measurement.waitForFirstPicture(sinceLaunch, result)) {
        result.failure = QStringLiteral("no picture on the client's screen");
        std::fprintf(stderr, "%s\n", qPrintable(client.log()));
        return;
    }
    measurement.run(host.processId(), client.processId(), result);
    // Asked while the client still runs. The figures are the client's own, printed in the notes
    // beside those read from the screen as a cross-check.
    const QJsonObject session = client.state(QStringLiteral("session"));
    result.remark = QStringLiteral("client reports %1 fps, %2x%3 frames")
                        .arg(session.value(QStringLiteral("statsFps")).toInt())
                        .arg(session.value(QStringLiteral("statsFrameWidth")).toInt())
                        .arg(session.value(QStringLiteral("statsFrameHeight")).toInt());
}

// The counterpart of runPellora with the same order of steps: calibration picture, server, clock,
// viewer. Keeping the two alike is what makes their first picture times comparable.
void runVnc(const Environment& env, Measurement& measurement, ScenePainter& painter, int index,
            RunResult& result) {
    // A home folder per run, so settings left by one VNC run do not reach the next. It is created
    // before VncPair is given the path.
    const QString home = env.root + QStringLiteral("/vnc%1").arg(index);
    QDir().mkpath(home);
    VncPair vnc(home);
    painter.paintCalibration();
    if (!vnc.startServer(env.hostDisplay)) {
        result.failure = QStringLiteral("the VNC server did not start");
        std::fprintf(stderr, "%s\n", qPrintable(vnc.log()));
        return;
    }
    // The server is already up at this point, as the Pellora host is when its clock starts, so
    // both times count from the launch of the viewing side.
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    if (!vnc.startViewer(env.clientDisplay) ||
        !measurement.waitForFirstPicture(sinceLaunch, result)) {
        result.failure = QStringLiteral("no picture on the client's screen");
        std::fprintf(stderr, "%s\n", qPrintable(vnc.log()));
        return;
    }
    measurement.run(vnc.serverPid(), vnc.viewerPid(), result);
}

// Fixed notation, so large values do not turn into exponents in the tables: cell(12.345, 1) gives
// "12.3".
QString cell(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

// Prints one line of the table whose header run() has printed, so the nine columns must stay in
// step with it.
void printRow(const RunResult& r) {
    const char* scene = sceneInfo(r.scene).name;
    if (!r.failure.isEmpty()) {
        // The reason takes the fourth column and five empty cells follow, so a failed run still
        // fills all nine.
        std::printf("| %s | %s | %s | failed: %s | | | | | |\n", scene, loadName(r.busy),
                    programName(r.program), qPrintable(r.failure));
        return;
    }
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %lld |\n", scene, loadName(r.busy),
                programName(r.program), qPrintable(cell(r.figures.shownPerSecond, 1)),
                qPrintable(cell(r.figures.medianMs, 0)), qPrintable(cell(r.figures.p95Ms, 0)),
                qPrintable(cell(r.hostCpu, 0)), qPrintable(cell(r.clientCpu, 0)),
                static_cast<long long>(r.firstPictureMs));
}

// For example, 30 against 24 gives "1.25×". A zero on the other side gives a dash instead of a
// division by zero. For rates a value above 1 favours Pellora; for latency, CPU and first picture
// a value below 1 does.
QString ratio(double ours, double theirs) {
    return theirs > 0 ? cell(ours / theirs, 2) + QStringLiteral("×") : QStringLiteral("–");
}

void printRatios(const std::vector<RunResult>& results) {
    bool header = false;
    for (const RunResult& ours : results) {
        if (ours.program != Program::pellora || !ours.failure.isEmpty()) continue;
        // Looks for the VNC run with the same scene and load. If either side failed or was not
        // measured, there is no pair and no line.
        for (const RunResult& theirs : results) {
            if (theirs.program != Program::vnc || theirs.scene != ours.scene ||
                theirs.busy != ours.busy || !theirs.failure.isEmpty()) {
                continue;
            }
            // Printed with the first pair found, so a benchmark of a single program shows no empty
            // table.
            if (!header) {
                std::printf(
                    "\nPellora / TigerVNC:\n\n"
                    "| scene | machine | updates shown/s | latency median | latency p95 "
                    "| CPU host + client | first picture |\n"
                    "|---|---|---|---|---|---|---|\n");
                header = true;
            }
            const auto& a = ours.figures;
            const auto& b = theirs.figures;
            // CPU is compared as the sum of both ends, so work moved from host to client or back
            // does not look like a gain.
            std::printf(
                "| %s | %s | %s | %s | %s | %s | %s |\n", sceneInfo(ours.scene).name,
                loadName(ours.busy), qPrintable(ratio(a.shownPerSecond, b.shownPerSecond)),
                qPrintable(ratio(a.medianMs, b.medianMs)), qPrintable(ratio(a.p95Ms, b.p95Ms)),
                qPrintable(ratio(ours.hostCpu + ours.clientCpu, theirs.hostCpu + theirs.clientCpu)),
                qPrintable(ratio(static_cast<double>(ours.firstPictureMs),
                                 static_cast<double>(theirs.firstPictureMs))));
        }
    }
}

void printNotes(const std::vector<RunResult>& results) {
    std::printf(
        "\nPer run (the rest of the machine: all CPU time of the window but the two "
        "programs', i.e. both Xvfb servers, this bench, the busy loop and anything else "
        "running; the load average is the one-minute figure at the end):\n\n");
    for (const RunResult& r : results) {
        // Failed runs already have their reason in the main table and have no figures to show
        // here.
        if (!r.failure.isEmpty()) continue;
        std::printf(
            "- %s, %s, %s: picture at %d,%d %dx%d on the client's screen; %d of %d steps "
            "painted in the window seen (%.1f painted/s); strip read %.0f/s; the bench's "
            "own threads %.1f %% of a core; X servers of the host's and the client's display "
            "%.0f %% and %.0f %%; the rest of the machine %.0f %% of a core; load %.1f%s%s\n",
            sceneInfo(r.scene).name, loadName(r.busy), programName(r.program), r.shown.x(),
            r.shown.y(), r.shown.width(), r.shown.height(), r.figures.seen, r.figures.painted,
            r.paintedPerSecond, r.readsPerSecond, r.benchCpu, r.hostXCpu, r.clientXCpu, r.restCpu,
            r.load, r.remark.isEmpty() ? "" : "; ", qPrintable(r.remark));
    }
}

int run(const Options& options) {
    QElapsedTimer total;
    total.start();
    // Checked before any display is started, so a missing viewer costs no set-up time and Pellora
    // can still be measured alone.
    const QString missingVnc = VncPair::missingPrograms();
    std::vector<Program> programs;
    for (Program program : options.programs) {
        if (program == Program::vnc && !missingVnc.isEmpty()) {
            std::printf(
                "TigerVNC not measured: %s not found (Debian: apt-get install "
                "tigervnc-scraping-server tigervnc-viewer)\n\n",
                qPrintable(missingVnc));
            continue;
        }
        programs.push_back(program);
    }
    // Happens when VNC alone was asked for and is not installed. The message above has already
    // said why.
    if (programs.empty()) return 1;

    DeskStage stage(kWidth, kHeight);
    if (!stage.start()) return 1;
    const test_support::XvfbServer& hostScreen = stage.hostScreen;
    const test_support::XvfbServer& clientScreen = stage.clientScreen;
    std::string error;
    auto painter =
        ScenePainter::open(hostScreen.displayName().toStdString(), kWidth, kHeight, &error);
    // The poller is tried only after the painter opened, so error holds the message of the one
    // that failed.
    auto poller =
        painter ? ScreenPoller::open(clientScreen.displayName().toStdString(), &error) : nullptr;
    if (!painter || !poller) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The pointers out of the way of the marker's tracks and of the middle of the screens.
    for (const QString& display : {hostScreen.displayName(), clientScreen.displayName()}) {
        // A connection of its own for each display, closed again at the end of the block. A
        // display that cannot be opened here is passed over, as this step alone does not decide
        // whether the benchmark can run.
        if (auto screen = webrtc::testing::XTestScreen::open(display.toStdString())) {
            screen->movePointer(kWidth - 1, kHeight - 1);
            screen->flush();
        }
    }
    // The texts are copied into env, and measurement keeps its own copy of the client's display
    // name.
    const Environment env{stage.dir.path(), hostScreen.displayName(), clientScreen.displayName(),
                          stage.server.url().toString()};
    Measurement measurement(*painter, *poller, env.clientDisplay, hostScreen.processId(),
                            clientScreen.processId(), options);

    std::printf("## Picture from screen to screen, %s\n\n",
                qPrintable(QDateTime::currentDateTimeUtc().toString(
                    QStringLiteral("yyyy-MM-dd hh:mm 'UTC'"))));
    std::printf(
        "- Machine: %u cores, load average %.2f at the start; host and client on two "
        "%dx%d Xvfb displays of it.\n",
        std::thread::hardware_concurrency(), webrtc::testing::loadAverage(), kWidth, kHeight);
    std::printf(
        "- Pellora: %s, host and client with the settings of a new installation "
        "(%s quality preset, default codec), through a local pellora-signal; the client's "
        "window %s.\n",
        qPrintable(e2e::pelloraBinary()),
        options.preset.isEmpty() ? "default" : qPrintable(options.preset),
        options.fullScreenClient ? "resized to the whole screen" : "at the size it opens with");
    std::printf(
        "- TigerVNC: X0tigervnc (the x0vncserver server) and vncviewer -FullScreen, "
        "default settings, no security on a localhost port.\n");
    std::printf(
        "- Scenes: box = a 240x240 box moving along a row at 60 changes/s over a still "
        "background; stripes = full-screen horizontal stripes (each a row of uneven grey "
        "blocks) scrolling at 30 changes/s, every row changing each step, with the step marker "
        "in a 32-pixel column at the left edge.\n");
    std::printf(
        "- Each run: launch the client, time its first picture of the host's screen, find "
        "where it shows, animate %lld s, then measure %d s: updates shown/s = distinct "
        "steps first seen on the client's screen per second (one strip read every %lld µs), "
        "latency = first seen minus when the painter sent the step to the X server, CPU from /proc "
        "in %% of one core. Busy loop = one "
        "spinning thread per core at nice 0 for the whole run.\n\n",
        static_cast<long long>(std::chrono::seconds(kWarmUp).count()), options.seconds,
        static_cast<long long>(kReadInterval.count()));
    std::printf(
        "| scene | machine | program | updates shown/s | latency median (ms) | latency p95 "
        "(ms) | CPU host (%%) | CPU client (%%) | first picture (ms) |\n"
        "|---|---|---|---|---|---|---|---|---|\n");
    // Output to a file or pipe is buffered in large blocks. Flushing shows the header at once and
    // keeps it ahead of anything the runs write to stderr.
    std::fflush(stdout);

    std::vector<RunResult> results;
    int index = 0;
    // The program is the innermost loop, so Pellora and VNC are measured one after the other under
    // the same scene and load, and a slow drift of the machine affects both sides of a ratio about
    // equally.
    for (Scene scene : options.scenes) {
        for (bool busy : options.busyLoads) {
            for (Program program : programs) {
                RunResult result;
                result.program = program;
                result.scene = scene;
                result.busy = busy;
                {
                    // The block bounds the load: its threads exist before the programs are
                    // launched, so the first picture time is taken under load too, and the object
                    // is destroyed before the row is printed and the next run begins.
                    std::optional<BusyLoop> load;
                    // hardware_concurrency() may return 0 when the number is unknown; max keeps at
                    // least one thread.
                    if (busy) load.emplace(std::max(1u, std::thread::hardware_concurrency()));
                    if (program == Program::pellora) {
                        runPellora(env, options, measurement, *painter, index, result);
                    } else {
                        runVnc(env, measurement, *painter, index, result);
                    }
                }
                // Counts failed runs as well, so a name used by a failed run is not used again.
                ++index;
                printRow(result);
                std::fflush(stdout);
                results.push_back(result);
            }
        }
    }
    printRatios(results);
    printNotes(results);
    std::printf("\nWhole benchmark: %.0f s.\n", total.elapsed() / 1000.0);
    return 0;
}

}  // namespace

// Exit code 2 stands for a wrong command line and 1 for a benchmark that could not be set up.
// Failed single runs still end with 0, as their reasons are in the table.
int main(int argc, char** argv) {
    // Parsed before the network is isolated, so the usage can be read without root.
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) return 2;
    // Done before threads and child programs exist: on Linux those started later inherit the
    // network namespace of their creator, so the programs under test can reach each other in it.
    const auto network = webrtc::testing::isolateNetwork();
    if (!network.isolated) {
        std::fprintf(stderr, "needs its own network namespace (run as root): %s\n",
                     network.reason.c_str());
        return 1;
    }
    // Xlib requires this call before its other calls in the program, so it must stay ahead of
    // everything that opens a display.
    XInitThreads();  // the painter and the poller have X connections on threads of their own
    // Qt reads this while constructing the application, so it has to be set first. The bench
    // itself shows no window and needs no display for Qt.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);
    return run(*options);
}

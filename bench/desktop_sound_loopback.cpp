// Desktop sound, host to client, on this machine. Each desk has a private PulseAudio daemon
// with a null sink; the bench records both sinks' monitors and times sound onsets in them.
// Prints:
//   - the output path's own delay for each way this program could play (the plug-in's libpulse
//     stream, GStreamer's pulsesink through appsrc, Qt Multimedia's QAudioSink): from handing
//     a 20 ms block to the path until it sounds on the output, median and p95;
//   - the delay from the host's output to the client's output through the product's path:
//     the plug-in's capture, the packets, a real "pel-audio" data channel between two webrtcbin
//     peers (SessionChannels, with its 64 KiB rule), DesktopAudioPlayer and the plug-in's
//     playback; median and p95;
//   - the CPU of capture and encoding, and of decoding and playing, in % of one core.
//
// Run as root for the private network namespace (libnice ignores loopback addresses):
//   desktop_sound_loopback [seconds per measurement, default 10]

#include <fcntl.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMediaDevices>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "host_bridge/system_audio.h"
#include "protocol/data_channel_labels.h"
#include "services/desktop_audio_player.h"
#include "services/session_channels.h"
#include "test_support/pulse_daemon.h"
#include "webrtc/test_support/loopback_pair.h"
#include "webrtc/test_support/test_environment.h"

namespace {

using namespace pellora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::PulseDaemon;

double msSince(Clock::time_point epoch, Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - epoch).count();
}

const Clock::time_point kEpoch = Clock::now();

double nowMs() {
    return msSince(kEpoch, Clock::now());
}

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Figures {
    double median = 0, p95 = 0;
    std::size_t count = 0;
};

Figures figuresOf(std::vector<double> values) {
    Figures f;
    f.count = values.size();
    if (values.empty()) return f;
    std::sort(values.begin(), values.end());
    f.median = values[values.size() / 2];
    f.p95 = values[std::min(values.size() - 1, static_cast<std::size_t>(values.size() * 0.95))];
    return f;
}

// Records a daemon's output monitor on a thread of its own and notes the time of every sound
// onset: a sample above kLoud after at least kQuietMs below kQuiet. Times are those of the
// samples, from the moment each piece of the recording arrived.
class OnsetRecorder {
  public:
    static constexpr int kLoud = 1500;
    static constexpr int kQuiet = 300;
    static constexpr double kQuietMs = 60;

    explicit OnsetRecorder(const PulseDaemon& daemon) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string server = "--server=" + daemon.serverAddress();
        _pid = fork();
        if (_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], 1);
            close(fds[0]);
            execlp("pacat", "pacat", "--record", server.c_str(), "--device=out.monitor", "--raw",
                   "--format=s16le", "--rate=48000", "--channels=2", "--latency-msec=5",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        _fd = fds[0];
        _thread = std::thread([this] { _read(); });
    }
    ~OnsetRecorder() {
        if (_pid > 0) kill(_pid, SIGTERM);
        if (_thread.joinable()) _thread.join();
        if (_fd >= 0) close(_fd);
        if (_pid > 0) waitpid(_pid, nullptr, 0);
    }
    std::vector<double> onsets() {
        std::lock_guard lock(_mutex);
        return _onsets;
    }

  private:
    void _read() {
        std::int16_t buffer[4096];
        double quietSince = -1e9;
        bool quiet = false;
        std::size_t carry = 0;
        char* bytes = reinterpret_cast<char*>(buffer);
        for (;;) {
            const ssize_t n = read(_fd, bytes + carry, sizeof buffer - carry);
            if (n <= 0) return;
            const double arrived = nowMs();
            const std::size_t total = carry + static_cast<std::size_t>(n);
            const std::size_t frames = total / 4;
            for (std::size_t k = 0; k < frames; ++k) {
                const int v = std::abs(static_cast<int>(buffer[2 * k]));
                const double t = arrived - static_cast<double>(frames - k) / 48.0;
                if (v > kLoud) {
                    if (quiet && t - quietSince >= kQuietMs) {
                        std::lock_guard lock(_mutex);
                        _onsets.push_back(t);
                    }
                    quiet = false;
                } else if (v < kQuiet) {
                    if (!quiet) quietSince = t;
                    quiet = true;
                }
            }
            carry = total % 4;
            std::memmove(bytes, bytes + frames * 4, carry);
        }
    }

    pid_t _pid = -1;
    int _fd = -1;
    std::thread _thread;
    std::mutex _mutex;
    std::vector<double> _onsets;
};

// Pairs each onset of `from` with the first onset of `to` after it (within 1 s).
std::vector<double> delays(const std::vector<double>& from, const std::vector<double>& to) {
    std::vector<double> result;
    for (double a : from) {
        const auto it = std::lower_bound(to.begin(), to.end(), a);
        if (it != to.end() && *it - a < 1000) result.push_back(*it - a);
    }
    return result;
}

// 20 ms stereo blocks: 1 kHz beeps of 100 ms every 500 ms, silence between them.
QByteArray block(long index) {
    QByteArray bytes(960 * 4, '\0');
    if (index % 25 < 5) {
        auto* s = reinterpret_cast<std::int16_t*>(bytes.data());
        for (int k = 0; k < 960; ++k) {
            const double x =
                8000 * std::sin(2 * std::numbers::pi * 1000 * (index * 960 + k) / 48000.0);
            s[2 * k] = s[2 * k + 1] = static_cast<std::int16_t>(std::lround(x));
        }
    }
    return bytes;
}

// Runs the event loop for `span` without polling it.
void runFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// A null sink started idle renders far ahead until a client's low latency takes effect (up to
// two seconds): each output is warmed up with silence first, so that start is not measured.
constexpr auto kWarmUp = 3s;
constexpr long kWarmUpBlocks = 150;

// Feeds blocks in real time to `play`: kWarmUp of silence, then beeps for `seconds`; the
// times the beeps were handed over.
std::vector<double> feedBeeps(const std::function<void(const QByteArray&)>& play, int seconds) {
    std::vector<double> handed;
    long index = -kWarmUpBlocks;
    QElapsedTimer clock;
    clock.start();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Catch up on the blocks due by now, so the feed keeps the output's pace.
        while ((index + kWarmUpBlocks) * 20 <= clock.elapsed()) {
            if (index < 0) {
                play(QByteArray(960 * 4, '\0'));
            } else {
                if (index % 25 == 0) handed.push_back(nowMs());
                play(block(index));
            }
            ++index;
        }
    });
    timer.start(5);
    runFor(kWarmUp + std::chrono::seconds(seconds));
    timer.stop();
    return handed;
}

void printFigures(const char* what, const std::vector<double>& values) {
    const Figures f = figuresOf(values);
    std::printf("  %-44s median %6.1f ms   p95 %6.1f ms   (%zu onsets)\n", what, f.median, f.p95,
                f.count);
}

// ---- The output paths -----------------------------------------------------------------------

void measureOutputPaths(int seconds) {
    std::printf("Output path: from handing a block over to hearing it on the output\n");
    {
        PulseDaemon client;
        OnsetRecorder heard(client);
        SystemAudio audio(client.serverAddress(), nullptr);
        const auto handed =
            feedBeeps([&](const QByteArray& b) { audio.feed(b, 48000, 2); }, seconds);
        test_support::spinFor(300ms);
        printFigures("libpulse stream (the plug-in's playback)", delays(handed, heard.onsets()));
    }
    {
        PulseDaemon client;
        OnsetRecorder heard(client);
        const std::string description =
            "appsrc name=src is-live=true format=time do-timestamp=true "
            "caps=audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved ! "
            "pulsesink server=" +
            client.serverAddress().substr(0) + " buffer-time=40000 latency-time=10000";
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
        if (!pipeline) {
            std::printf("  pulsesink: %s\n", error ? error->message : "no pipeline");
        } else {
            GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
            const auto handed = feedBeeps(
                [&](const QByteArray& b) {
                    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, b.size(), nullptr);
                    gst_buffer_fill(buffer, 0, b.constData(), b.size());
                    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
                },
                seconds);
            test_support::spinFor(300ms);
            printFigures("GStreamer pulsesink (buffer 40 ms)", delays(handed, heard.onsets()));
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(src);
            gst_object_unref(pipeline);
        }
    }
    {
        PulseDaemon client;
        OnsetRecorder heard(client);
        qputenv("PULSE_SERVER", QByteArray::fromStdString(client.serverAddress()));
        QAudioFormat format;
        format.setSampleRate(48000);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::Int16);
        QAudioSink sink(QMediaDevices::defaultAudioOutput(), format);
        sink.setBufferSize(48000 * 4 * 40 / 1000);
        QIODevice* device = sink.start();
        if (!device) {
            std::printf("  QAudioSink: did not start\n");
        } else {
            const auto handed = feedBeeps([&](const QByteArray& b) { device->write(b); }, seconds);
            test_support::spinFor(300ms);
            printFigures("Qt Multimedia QAudioSink (buffer 40 ms)", delays(handed, heard.onsets()));
        }
        sink.stop();
        qunsetenv("PULSE_SERVER");
    }
}

// ---- Capture and playback CPU ---------------------------------------------------------------

void measureIdleCpu(int seconds) {
    const double cpu0 = processCpuMs();
    const double wall0 = nowMs();
    runFor(std::chrono::seconds(seconds));
    std::printf("This process idle (its event loop and the peers' threads): %.2f %% of one core\n",
                100 * (processCpuMs() - cpu0) / (nowMs() - wall0));
}

std::vector<QByteArray> measureCaptureCpu(int seconds) {
    PulseDaemon host;
    host.playTone(1000);
    std::vector<QByteArray> packets;
    SystemAudio capture(host.serverAddress(), [&](const QByteArray& p) { packets.push_back(p); });
    bool started = false;
    capture.startCapture([&](bool ok) { started = ok; });
    test_support::waitUntil([&] { return !packets.empty(); }, 10s);
    runFor(kWarmUp);
    packets.clear();
    const double cpu0 = processCpuMs();
    const double wall0 = nowMs();
    runFor(std::chrono::seconds(seconds));
    const double cpu = processCpuMs() - cpu0;
    const double wall = nowMs() - wall0;
    std::printf("Host capture and encoding: %.2f %% of one core (%zu packets in %.1f s)%s\n",
                100 * cpu / wall, packets.size(), wall / 1000, started ? "" : " NOT STARTED");
    return packets;
}

void measurePlaybackCpu(const std::vector<QByteArray>& packets) {
    PulseDaemon client;
    SystemAudio audio(client.serverAddress(), nullptr);
    DesktopAudioPlayer player(
        {.feed = [&](QByteArray pcm, int channels, int rate) { audio.feed(pcm, rate, channels); },
         .stop = [&] { audio.stopPlayback(); }});
    std::size_t next = 0;
    QElapsedTimer clock;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        while (next < packets.size() && static_cast<qint64>(next) * 20 <= clock.elapsed()) {
            player.handlePacket(packets[next++]);
        }
    });
    // Warmed up with the first packets (see kWarmUp), measured on the rest.
    clock.start();
    // Packets come every 20 ms from the network; so does the feed here.
    timer.start(20);
    runFor(kWarmUp);
    const std::size_t first = next;
    const std::uint64_t droppedBefore = audio.droppedBlocks();
    const double cpu0 = processCpuMs();
    const double wall0 = nowMs();
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (next >= packets.size()) loop.quit();
    });
    loop.exec();
    timer.stop();
    const double cpu = processCpuMs() - cpu0;
    const double wall = nowMs() - wall0;
    std::printf(
        "Client decoding and playback: %.2f %% of one core (%zu packets in %.1f s, "
        "%llu dropped by the queue)\n",
        100 * cpu / wall, packets.size() - first, wall / 1000,
        static_cast<unsigned long long>(audio.droppedBlocks() - droppedBefore));
}

// ---- Host output to client output -----------------------------------------------------------

void measureSession(int seconds) {
    PulseDaemon host;
    PulseDaemon client;
    webrtc::testing::LoopbackPair pair;
    std::string error;
    if (!pair.create(std::nullopt, &error) || !pair.negotiate(false, &error) ||
        !pair.waitConnected(20'000)) {
        std::printf("Host to client: no loopback session: %s\n", error.c_str());
        return;
    }
    SessionChannels hostChannels;
    SessionChannels clientChannels;
    for (webrtc::DataChannel* c : pair.clientChannels) clientChannels.adopt(c);
    test_support::waitUntil([&] { return pair.hostChannels.size() == 4; }, 10s);
    for (webrtc::DataChannel* c : pair.hostChannels) hostChannels.adopt(c);
    test_support::waitUntil([&] { return hostChannels.audioOpen() && clientChannels.audioOpen(); },
                            10s);

    SystemAudio capture(host.serverAddress(),
                        [&](const QByteArray& p) { hostChannels.sendAudio(p); });
    SystemAudio playback(client.serverAddress(), nullptr);
    DesktopAudioPlayer player({.feed = [&](QByteArray pcm, int channels,
                                           int rate) { playback.feed(pcm, rate, channels); },
                               .stop = [&] { playback.stopPlayback(); }});
    QObject::connect(&clientChannels, &SessionChannels::audioPacket,
                     [&](const QByteArray& p) { player.handlePacket(p); });
    capture.startCapture([](bool) {});

    // The first packets wake the client's output (see kWarmUp) before the beeps are timed.
    host.playTone(1000);
    runFor(kWarmUp);
    host.stopTone();
    runFor(500ms);
    OnsetRecorder played(host);
    OnsetRecorder heard(client);
    runFor(300ms);
    // Beeps on the host's output: a sine switched on for 150 ms every 500 ms.
    std::atomic<bool> done = false;
    std::thread beeper([&] {
        while (!done) {
            const auto module =
                host.pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                            QStringLiteral("sink=out"), QStringLiteral("frequency=1000")});
            std::this_thread::sleep_for(150ms);
            if (module) host.pactl({QStringLiteral("unload-module"), *module});
            std::this_thread::sleep_for(350ms);
        }
    });
    runFor(std::chrono::seconds(seconds));
    done = true;
    beeper.join();
    test_support::spinFor(500ms);
    std::printf("Host output to client output over a loopback session:\n");
    printFigures("capture, channel, player, playback", delays(played.onsets(), heard.onsets()));
}

}  // namespace

int main(int argc, char** argv) {
    const auto network = webrtc::testing::isolateNetwork();
    if (!network.isolated) std::fprintf(stderr, "note: %s\n", network.reason.c_str());
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    measureOutputPaths(seconds);
    measureIdleCpu(seconds);
    // Enough packets for the playback's warm-up and its measurement.
    const std::vector<QByteArray> packets =
        measureCaptureCpu(seconds + static_cast<int>(kWarmUp.count()));
    measurePlaybackCpu(packets);
    measureSession(seconds);
    return 0;
}

// Payload throughput of "pel-control" between two peer connections in one process: 24,576-byte
// chunks sent as Base64 inside a JSON object, the sender keeping the channel's buffered amount
// under 1 MiB (refilling on the low-threshold event, as the file transfer does). Prints figures,
// with the load average of the machine, which the two peers share with everything else.
//
// Run as root for the private network namespace (libnice ignores loopback addresses), e.g.
//   build/packages/webrtc/webrtc_channel_throughput [seconds] [message-bytes...]
// With message sizes it also sends plain text messages of each size (same buffer rule) and
// prints the payload rate per size, to find sizes the transport handles badly.

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "webrtc/peer_connection.h"
#include "webrtc/test_support/loopback_pair.h"
#include "webrtc/test_support/test_environment.h"

using namespace pellora::webrtc;

namespace {

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct RunResult {
    double megabytesPerSecond = 0;
    double megabytes = 0;
    double seconds = 0;
    double peakKiB = 0;
    double cpuPercent = 0;
    double messagesPerSecond = 0;
};

// Sends messages made by `next` (which returns the payload bytes it carries) for `seconds`,
// refilling up to just under 1 MiB whenever the low-threshold event fires, and waits until
// `received()` has caught up.
RunResult run(DataChannel* control, int seconds, const std::function<std::uint64_t()>& next,
              const std::function<std::uint64_t()>& received,
              const std::function<std::uint64_t()>& messagesIn) {
    // Refill when the buffer drains to half: waiting on the event leaves the cores to the
    // stack's own threads, which a polling sender would compete with.
    constexpr std::uint64_t kHighWater = 1024 * 1024 - 70000;
    control->setBufferedAmountLowThreshold(512 * 1024);
    QEventLoop drained;
    QObject::connect(control, &DataChannel::bufferedAmountLow, &drained, &QEventLoop::quit);
    QTimer recheck;  // in case the event is missed between the check and the wait
    recheck.setInterval(20);
    QObject::connect(&recheck, &QTimer::timeout, &drained, &QEventLoop::quit);
    recheck.start();

    const std::uint64_t receivedBefore = received();
    const std::uint64_t messagesBefore = messagesIn();
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = cpuSeconds();
    std::uint64_t peak = 0;
    std::uint64_t sent = 0;
    while (timer.elapsed() < seconds * 1000) {
        while (control->bufferedAmount() < kHighWater) {
            const std::uint64_t payload = next();
            if (payload == 0) break;
            sent += payload;
            peak = std::max(peak, control->bufferedAmount());
        }
        drained.exec();
    }
    testing::waitUntil([&] { return received() - receivedBefore >= sent; }, 10000);
    RunResult r;
    r.seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    r.megabytes = static_cast<double>(received() - receivedBefore) / 1e6;
    r.megabytesPerSecond = r.megabytes / r.seconds;
    r.peakKiB = static_cast<double>(peak) / 1024.0;
    r.cpuPercent = 100.0 * (cpuSeconds() - cpuStart) / r.seconds;
    r.messagesPerSecond = static_cast<double>(messagesIn() - messagesBefore) / r.seconds;
    QObject::disconnect(control, &DataChannel::bufferedAmountLow, &drained, &QEventLoop::quit);
    return r;
}

// "InDatagrams=… RcvbufErrors=…" from the UDP counters of this network namespace.
std::string udpCounters() {
    std::FILE* f = std::fopen("/proc/net/snmp", "r");
    if (!f) return "n/a";
    char names[512] = {0};
    char values[512] = {0};
    std::string out;
    while (std::fgets(names, sizeof names, f)) {
        if (std::strncmp(names, "Udp:", 4) != 0) continue;
        if (!std::fgets(values, sizeof values, f)) break;
        char* nameSave = nullptr;
        char* valueSave = nullptr;
        char* name = strtok_r(names + 4, " \n", &nameSave);
        char* value = strtok_r(values + 4, " \n", &valueSave);
        while (name && value) {
            const std::string n = name;
            if (n == "InDatagrams" || n == "RcvbufErrors" || n == "SndbufErrors" ||
                n == "InErrors") {
                out += (out.empty() ? "" : " ") + n + "=" + value;
            }
            name = strtok_r(nullptr, " \n", &nameSave);
            value = strtok_r(nullptr, " \n", &valueSave);
        }
        break;
    }
    std::fclose(f);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const auto network = testing::isolateNetwork();
    if (!network.isolated) std::fprintf(stderr, "note: %s\n", network.reason.c_str());
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    testing::LoopbackPair pair;
    std::string error;
    if (!pair.create(std::nullopt, &error) || !pair.negotiate(false, &error) ||
        !pair.waitConnected(20000)) {
        std::fprintf(stderr, "setup failed: %s\n", error.c_str());
        return 1;
    }
    DataChannel* control = pair.clientChannels[2];
    testing::waitUntil([&] { return control->state() == DataChannelState::open; }, 10000);
    testing::waitUntil([&] { return pair.hostChannels.size() == 4; }, 10000);
    DataChannel* receiver = nullptr;
    for (DataChannel* c : pair.hostChannels) {
        if (c->label() == "pel-control") receiver = c;
    }
    bool plain = false;
    std::uint64_t payloadIn = 0;
    std::uint64_t messagesIn = 0;
    QObject::connect(receiver, &DataChannel::textMessage, receiver, [&](const std::string& text) {
        ++messagesIn;
        if (plain) {
            payloadIn += text.size();
            return;
        }
        // The receiver pays for decoding too, as the file transfer does.
        const auto start = text.find("\"d\":\"") + 5;
        const auto end = text.find('"', start);
        payloadIn += static_cast<std::uint64_t>(
            QByteArray::fromBase64(
                QByteArray::fromRawData(text.data() + start, static_cast<qsizetype>(end - start)))
                .size());
    });
    auto received = [&] { return payloadIn; };
    auto messages = [&] { return messagesIn; };

    QByteArray chunk(24576, '\0');
    for (int i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
    int seq = 0;
    std::string message;
    auto nextChunk = [&]() -> std::uint64_t {
        const QByteArray encoded = chunk.toBase64();
        message.assign("{\"t\":\"fc\",\"i\":");
        message.append(std::to_string(seq++));
        message.append(",\"d\":\"");
        message.append(encoded.constData(), static_cast<std::size_t>(encoded.size()));
        message.append("\"}");
        if (!control->sendText(message).ok()) return 0;
        return static_cast<std::uint64_t>(chunk.size());
    };
    const double loadBefore = testing::loadAverage();
    const RunResult r = run(control, seconds, nextChunk, received, messages);
    std::printf(
        "pel-control payload: %.1f MB/s received (%.1f MB in %.1f s, %.0f messages/s of %zu "
        "bytes), peak buffered %.0f KiB, process CPU %.0f %% of one core (both peers), load "
        "average %.2f before, %.2f after\n",
        r.megabytesPerSecond, r.megabytes, r.seconds, r.messagesPerSecond, message.size(),
        r.peakKiB, r.cpuPercent, loadBefore, testing::loadAverage());
    std::fflush(stdout);

    std::printf("UDP in this namespace: %s\n", udpCounters().c_str());
    plain = true;
    for (int i = 2; i < argc; ++i) {
        const auto size = static_cast<std::size_t>(std::max(1, std::atoi(argv[i])));
        const std::string text(std::min(size, DataChannel::kMaxMessageSize), 'p');
        auto nextText = [&]() -> std::uint64_t {
            return control->sendText(text).ok() ? text.size() : 0;
        };
        const RunResult s = run(control, seconds, nextText, received, messages);
        std::printf(
            "plain text %6zu bytes: %6.1f MB/s, %6.0f messages/s, CPU %3.0f %%, load %.2f\n",
            text.size(), s.megabytesPerSecond, s.messagesPerSecond, s.cpuPercent,
            testing::loadAverage());
        std::fflush(stdout);
    }
    if (argc > 2) std::printf("UDP in this namespace: %s\n", udpCounters().c_str());
    return 0;
}

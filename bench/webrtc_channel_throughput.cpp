// Payload throughput of "pel-control" between two peer connections in one process: 24,576-byte
// chunks sent as Base64 inside a JSON object, the sender keeping the channel's buffered amount
// under 1 MiB (refilling on the low-threshold event, as the file transfer does). Prints figures.
//
// Run as root for the private network namespace (libnice ignores loopback addresses), e.g.
//   build/packages/webrtc/webrtc_channel_throughput [seconds]

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
    DataChannel* received = nullptr;
    for (DataChannel* c : pair.hostChannels) {
        if (c->label() == "pel-control") received = c;
    }
    std::uint64_t payloadIn = 0;
    QObject::connect(received, &DataChannel::textMessage, received, [&](const std::string& text) {
        // The receiver pays for decoding too, as the file transfer does.
        const auto start = text.find("\"d\":\"") + 5;
        const auto end = text.find('"', start);
        payloadIn += static_cast<std::uint64_t>(
            QByteArray::fromBase64(
                QByteArray::fromRawData(text.data() + start, static_cast<qsizetype>(end - start)))
                .size());
    });
    // Refill when the buffer drains to half: waiting on the event leaves the cores to the
    // stack's own threads, which a polling sender would compete with.
    constexpr std::uint64_t kHighWater = 1024 * 1024 - 40000;
    control->setBufferedAmountLowThreshold(512 * 1024);
    QEventLoop drained;
    QObject::connect(control, &DataChannel::bufferedAmountLow, &drained, &QEventLoop::quit);
    QTimer recheck;  // in case the event is missed between the check and the wait
    recheck.setInterval(20);
    QObject::connect(&recheck, &QTimer::timeout, &drained, &QEventLoop::quit);
    recheck.start();
    QByteArray chunk(24576, '\0');
    for (int i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);

    QElapsedTimer timer;
    timer.start();
    const double cpuStart = cpuSeconds();
    std::uint64_t peak = 0;
    std::uint64_t sent = 0;
    int seq = 0;
    std::string message;
    while (timer.elapsed() < seconds * 1000) {
        while (control->bufferedAmount() < kHighWater) {
            const QByteArray encoded = chunk.toBase64();
            message.assign("{\"t\":\"fc\",\"i\":");
            message.append(std::to_string(seq++));
            message.append(",\"d\":\"");
            message.append(encoded.constData(), static_cast<std::size_t>(encoded.size()));
            message.append("\"}");
            if (!control->sendText(message).ok()) break;
            sent += static_cast<std::uint64_t>(chunk.size());
            peak = std::max(peak, control->bufferedAmount());
        }
        drained.exec();
    }
    testing::waitUntil([&] { return payloadIn >= sent; }, 10000);
    const double elapsed = static_cast<double>(timer.elapsed()) / 1000.0;
    const double cpu = cpuSeconds() - cpuStart;
    std::printf(
        "pel-control payload: %.1f MB/s received (%.1f MB in %.1f s), peak buffered "
        "%.0f KiB, process CPU %.0f %% of one core (both peers)\n",
        static_cast<double>(payloadIn) / 1e6 / elapsed, static_cast<double>(payloadIn) / 1e6,
        elapsed, static_cast<double>(peak) / 1024.0, 100.0 * cpu / elapsed);
    return 0;
}

// File transfer over real WebRTC data channels, sender and receiver in two processes (so each
// side's memory and CPU time are its own), negotiated over a socket pair. Prints:
//   - the same channel's raw payload throughput (Base64 messages of the size and form of the
//     chunks, the same drain rule, no hashing, no file);
//   - for each chunk form (Base64 text chunks, as with a desk that does not announce binary
//     chunks, then binary chunks) and each kind of content (random bytes, a compressible log),
//     the payload throughput of a streamed file (default 300 MB, from a generator: the sender
//     never holds the file) from the first byte read to the receiver's verified, saved file,
//     each side's CPU seconds per MB moved and its share of one core, the bytes on the wire per
//     file byte, and each side's peak resident memory above its resident memory before;
//   - the ratio of each binary run to the Base64 run of the same content;
//   - the round trip of a short message on "pel-input" every 5 ms (the receiver sends it back),
//     without a file and during each run: what a pointer move waits behind the file.
//
// Run as root for the private network namespace (libnice ignores loopback addresses):
//   file_transfer_bench [megabytes] [--pin] [--chunk BYTES] [--only random|log]
//                       [--chunks Base64|binary] [--no-channel] [--no-yield]
// --pin puts the sender on CPU 0 and the receiver on CPU 1 (every thread of each process), as
// two machines would have a core each; without it both share all cores. --chunk sets the file
// bytes per binary chunk (the service's default otherwise). --only, --chunks and
// --no-channel (no raw channel run) leave out runs, for a profiler to see one kind alone.
// The sender tells its service of each echo it sends, as a session tells it of input, so binary
// chunks give way to it; --no-yield leaves that out (the file then keeps its whole window).

#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "protocol/input_protocol.h"
#include "services/bool_completer.h"
#include "services/file_transfer_messages.h"
#include "services/file_transfer_service.h"
#include "services/session_channels.h"
#include "services/testing/generated_stream.h"
#include "webrtc/peer_connection.h"
#include "webrtc/session_channel_specs.h"
#include "webrtc/test_support/loopback_pair.h"
#include "webrtc/test_support/test_environment.h"

using namespace pellora;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using webrtc::DataChannel;
using webrtc::DataChannelState;
using webrtc::PeerConnection;

namespace {

constexpr int kStepMs = 30000;

// ---- Process figures ---------------------------------------------------------------------

long statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    }
    return -1;
}

// Starts a new peak: VmHWM counts from now on.
void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop until `done()` holds (checked every few milliseconds) or `timeoutMs`
// passed; returns `done()`. Unlike a processEvents-and-sleep loop, the thread sleeps only in the
// event loop's own wait, so nothing that arrives waits for a sleep to end.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// ---- Signaling over the socket pair: one JSON object per line --------------------------------

class Pipe {
  public:
    explicit Pipe(int fd) {
        socket.setSocketDescriptor(fd);
        QObject::connect(&socket, &QLocalSocket::readyRead, &socket, [this] {
            while (socket.canReadLine()) {
                const QByteArray line = socket.readLine();
                Json message = Json::parse(line.constData(), nullptr, false);
                if (message.is_discarded()) continue;
                if (onMessage && onMessage(message)) continue;  // handled at once
                inbox.push_back(std::move(message));
            }
        });
    }
    void send(const Json& message) {
        socket.write(QByteArray::fromStdString(message.dump() + "\n"));
        socket.flush();
    }
    // The next queued message of `type`, waiting up to `timeoutMs`.
    std::optional<Json> take(const std::string& type, int timeoutMs = kStepMs) {
        std::optional<Json> found;
        runUntil(
            [&] {
                for (auto it = inbox.begin(); it != inbox.end(); ++it) {
                    if ((*it)["type"] == type) {
                        found = std::move(*it);
                        inbox.erase(it);
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    std::function<bool(const Json&)> onMessage;

  private:
    QLocalSocket socket;
    std::deque<Json> inbox;
};

void relayCandidates(PeerConnection& pc, Pipe& pipe) {
    QObject::connect(&pc, &PeerConnection::iceCandidate, &pc,
                     [&pipe](const webrtc::IceCandidate& c) {
                         pipe.send({{"type", "candidate"},
                                    {"candidate", c.candidate},
                                    {"mid", c.sdpMid},
                                    {"index", c.sdpMLineIndex}});
                     });
    pipe.onMessage = [&pc](const Json& m) {
        if (m["type"] != "candidate") return false;
        pc.addIceCandidate({m["candidate"].get<std::string>(), m["mid"].get<std::string>(),
                            m["index"].get<int>()});
        return true;
    };
}

template <typename T>
bool await(const QFuture<T>& future) {
    return runUntil([&] { return future.isFinished(); }, kStepMs);
}

// ---- The control channel binding, as a session makes it ------------------------------------

// Sends and drains through SessionChannels, the session's own channel rules.
void bind(FileTransferService& service, SessionChannels& channels, std::uint64_t* rawPayload) {
    service.setSendControl(
        [&channels](std::string text) { return channels.sendControl(std::move(text)); });
    service.setWaitForBufferLow([&channels] { return channels.waitForControlBufferLow(); });
    service.setSendBinary(
        [&channels](QByteArray bytes) { return channels.sendControlBinary(std::move(bytes)); });
    QObject::connect(&channels, &SessionChannels::controlBinary, &service,
                     [&service](const QByteArray& bytes) {
                         QCoro::Task<> handling = service.handleBinaryMessage(bytes);
                     });
    QObject::connect(
        &channels, &SessionChannels::controlText, &service,
        [&service, rawPayload](const std::string& text) {
            auto message = InputProtocol::tryDecode(text);
            if (!message || !(*message)["t"].is_string()) return;
            const std::string type = (*message)["t"];
            if (type == "fr") {
                // The raw peer pays for parsing and decoding like a chunk.
                const auto& data = (*message)["data"].get_ref<const std::string&>();
                *rawPayload += static_cast<std::uint64_t>(
                    QByteArray::fromBase64(
                        QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())))
                        .size());
                return;
            }
            if (!InputProtocol::isFileTransferType(type)) return;
            QCoro::Task<> handling = service.handleControlMessage(std::move(*message));
        });
}

// Pins every thread this process starts from now on (and the calling one) to `cpu`.
void pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

// A server log, generated as it is read: compresses about as well as real logs do.
class LogStream : public QIODevice {
  public:
    explicit LogStream(qint64 size) : _size(size) { open(QIODevice::ReadOnly); }
    // Read front to back only; a read at the end gives 0 bytes, as a file's does.
    qint64 size() const override { return _size; }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        qint64 written = 0;
        while (written < maxSize && _produced < _size) {
            if (_lineAt == _line.size()) nextLine();
            const qint64 n =
                std::min({maxSize - written, static_cast<qint64>(_line.size()) - _lineAt,
                          _size - _produced});
            std::memcpy(data + written, _line.constData() + _lineAt, static_cast<size_t>(n));
            written += n;
            _lineAt += n;
            _produced += n;
        }
        return written;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    void nextLine() {
        ++_count;
        _line = QStringLiteral(
                    "2026-12-17T05:%1:%2.%3Z INFO pellora.session: peer %4 sent frame "
                    "%5 (%6 bytes, rtt %7 ms)\n")
                    .arg(_count / 60000 % 60, 2, 10, QLatin1Char('0'))
                    .arg(_count / 1000 % 60, 2, 10, QLatin1Char('0'))
                    .arg(_count % 1000, 3, 10, QLatin1Char('0'))
                    .arg(100000000 + _count % 7 * 13)
                    .arg(_count)
                    .arg(1000 + _count * 7919 % 60000)
                    .arg(_count * 31 % 97)
                    .toUtf8();
        _lineAt = 0;
    }
    qint64 _size;
    qint64 _produced = 0;
    qint64 _count = 0;
    QByteArray _line;
    qint64 _lineAt = 0;
};

QCoro::Task<> keepResult(QCoro::Task<FileTransferItem> task,
                         std::shared_ptr<std::optional<FileTransferItem>> out) {
    *out = co_await std::move(task);
}

// Pointer moves beside the file: a short message on "pel-input" every 5 ms, which the receiver
// sends straight back. Its round trip less the idle one is what the file's bytes on the way made
// it wait (the way back carries only the receiver's reports).
class InputEcho {
  public:
    explicit InputEcho(DataChannel& input) : _input(input) {
        QObject::connect(&input, &DataChannel::textMessage, &_timer, [this](const std::string& t) {
            const auto found = _sentAt.find(t);
            if (found == _sentAt.end()) return;
            _microseconds.push_back(static_cast<double>(found->second.nsecsElapsed()) / 1000.0);
            _sentAt.erase(found);
        });
        QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] {
            const std::string text = "m" + std::to_string(_next++);
            QElapsedTimer sentAt;
            sentAt.start();
            if (_input.sendText(text).ok()) _sentAt.emplace(text, sentAt);
            if (onSend) onSend();
        });
        _timer.start(5);
    }
    std::function<void()> onSend;

    // The round trips since the last call (sorted, microseconds), and a fresh start.
    std::vector<double> take() {
        std::vector<double> taken;
        taken.swap(_microseconds);
        _sentAt.clear();
        std::sort(taken.begin(), taken.end());
        return taken;
    }
    static double at(const std::vector<double>& sorted, double p) {
        if (sorted.empty()) return 0;
        return sorted[std::min(sorted.size() - 1,
                               static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
    }

  private:
    DataChannel& _input;
    QTimer _timer;
    std::map<std::string, QElapsedTimer> _sentAt;
    std::vector<double> _microseconds;
    std::uint64_t _next = 0;
};

// Sends `bytes` of raw chunk payload with the drain rule of the file transfer, in messages of
// exactly the size of the transfer's chunk messages ("fr" in place of "fc", an ID of the same
// length): the data channel's throughput depends on the message size, so the peer must match.
QCoro::Task<> blast(SessionChannels& channels, std::uint64_t bytes) {
    QByteArray chunk(24576, '\0');
    for (int i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
    const QString id = makeFileTransferId();
    for (std::uint64_t sent = 0, seq = 0; sent < bytes; sent += 24576, ++seq) {
        auto draining = channels.waitForControlBufferLow();
        if (co_await draining) co_return;
        std::string text =
            FileTransferMessages::encodeChunk(id, static_cast<std::int64_t>(seq), chunk);
        text[7] = 'r';  // {"t":"fc" -> {"t":"fr"
        auto sending = channels.sendControl(std::move(text));
        if (!co_await sending) co_return;
    }
}

// ---- The receiving process (host) ------------------------------------------------------------

int runReceiver(int fd, int argc, char** argv, bool pin) {
    if (pin) pinTo(1);
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);
    Pipe pipe(fd);
    auto created = PeerConnection::create({});
    if (!created.ok()) return 1;
    std::unique_ptr<PeerConnection> pc = std::move(*created.value);
    relayCandidates(*pc, pipe);
    // Received files go to the downloads folder of a scratch home (set once GStreamer has
    // started, so that it keeps its plug-in registry).
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("tmp"));
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    qputenv("TMPDIR", QFile::encodeName(home.filePath(QStringLiteral("tmp"))));

    SessionChannels channels;
    FileTransferService service;
    std::uint64_t rawPayload = 0;
    QObject::connect(pc.get(), &PeerConnection::dataChannel, pc.get(), [&](DataChannel* channel) {
        if (channels.adopt(channel) && channel == channels.control()) {
            bind(service, channels, &rawPayload);
        }
        if (channel->label() == "pel-input") {
            QObject::connect(channel, &DataChannel::textMessage, channel,
                             [channel](const std::string& text) { channel->sendText(text); });
        }
    });
    QObject::connect(&service, &FileTransferService::changed, &service, [&service] {
        for (const FileOffer& offer : service.pendingOffers()) {
            QCoro::Task<> accepting = service.acceptOffer(offer.id);
        }
    });

    const auto offer = pipe.take("offer");
    if (!offer) return 1;
    if (!await(
            pc->setRemoteDescription({webrtc::SdpType::offer, (*offer)["sdp"].get<std::string>()})))
        return 1;
    auto answer = pc->createAnswer();
    if (!await(answer) || !answer.result().ok()) return 1;
    if (!await(pc->setLocalDescription(*answer.result().value))) return 1;
    pipe.send({{"type", "answer"}, {"sdp", answer.result().value->sdp}});

    const auto raw = pipe.take("raw");
    if (!raw) return 1;
    const std::uint64_t rawBytes = (*raw)["bytes"];
    runUntil([&] { return rawPayload >= rawBytes; }, 600000);
    pipe.send({{"type", "raw-done"}, {"bytes", rawPayload}});

    for (;;) {
        const auto next = pipe.take("transfer", 600000);
        if (!next || (*next)["end"].get<bool>()) break;
        service.clear();
        const FileTransferCounters before = service.counters();
        const long baseline = statusKiB("VmRSS:");
        resetPeakRss();
        const double cpuStart = cpuSeconds();
        pipe.send({{"type", "ready"}});
        runUntil(
            [&] {
                const auto items = service.transfers();
                return !items.isEmpty() && items.front().status != TransferStatus::active;
            },
            3600 * 1000);
        const double cpu = cpuSeconds() - cpuStart;
        const auto items = service.transfers();
        const FileTransferItem item = items.isEmpty() ? FileTransferItem{} : items.front();
        pipe.send({{"type", "received"},
                   {"ok", item.status == TransferStatus::completed},
                   {"reason", item.reason.toStdString()},
                   {"bytes", item.transferred},
                   {"binaryChunks",
                    service.counters().binaryChunksReceived - before.binaryChunksReceived},
                   {"rssBaselineKiB", baseline},
                   {"rssPeakKiB", statusKiB("VmHWM:")},
                   {"cpuSeconds", cpu}});
        QFile::remove(item.savedPath);
    }
    return 0;
}

// ---- The sending process (client) ------------------------------------------------------------

struct Options {
    std::int64_t megabytes = 300;
    bool pin = false;
    qint64 chunkBytes = 0;
    std::string only;
    std::string chunks;
    bool channelRun = true;
    bool yield = true;
};

int runSender(int fd, int argc, char** argv, const Options& options) {
    if (options.pin) pinTo(0);
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);
    Pipe pipe(fd);
    auto created = PeerConnection::create({});
    if (!created.ok()) {
        std::fprintf(stderr, "peer connection: %s\n", created.error.c_str());
        return 1;
    }
    std::unique_ptr<PeerConnection> pc = std::move(*created.value);
    relayCandidates(*pc, pipe);
    DataChannel* control = nullptr;
    DataChannel* input = nullptr;
    for (const auto& wanted : webrtc::sessionChannelSpecs()) {
        DataChannel* channel = pc->createDataChannel(wanted.label, wanted.init);
        if (wanted.label == "pel-control") control = channel;
        if (wanted.label == "pel-input") input = channel;
    }
    auto offer = pc->createOffer();
    if (!await(offer) || !offer.result().ok()) return 1;
    if (!await(pc->setLocalDescription(*offer.result().value))) return 1;
    pipe.send({{"type", "offer"}, {"sdp", offer.result().value->sdp}});
    const auto answer = pipe.take("answer");
    if (!answer) return 1;
    if (!await(pc->setRemoteDescription(
            {webrtc::SdpType::answer, (*answer)["sdp"].get<std::string>()})))
        return 1;
    const auto open = [](DataChannel* c) { return c && c->state() == DataChannelState::open; };
    if (!runUntil([&] { return open(control) && open(input); }, kStepMs)) {
        std::fprintf(stderr, "the control and input channels did not open\n");
        return 1;
    }
    input->setUrgentDelivery(true);
    InputEcho echo(*input);
    runUntil([] { return false; }, 2000);
    const std::vector<double> idleEcho = echo.take();

    SessionChannels channels;
    channels.adopt(control);
    FileTransferService service;
    std::uint64_t unused = 0;
    bind(service, channels, &unused);

    // The channel alone, for comparison.
    const std::uint64_t rawBytes =
        options.channelRun
            ? static_cast<std::uint64_t>(std::min<std::int64_t>(options.megabytes, 100)) * 1000 *
                  1000
            : 0;
    pipe.send({{"type", "raw"}, {"bytes", rawBytes}});
    QElapsedTimer timer;
    timer.start();
    QCoro::Task<> blasting = blast(channels, rawBytes);
    if (!pipe.take("raw-done", 600000)) return 1;
    const double rawSeconds = static_cast<double>(timer.elapsed()) / 1000.0;
    const double rawRate = static_cast<double>(rawBytes) / 1e6 / rawSeconds;

    if (options.chunkBytes > 0) service.setBinaryChunkBytes(options.chunkBytes);
    if (options.yield) echo.onSend = [&service] { service.noteInput(); };
    std::printf("file transfer, %lld MB streamed over pel-control (two processes, loopback, %s):\n",
                static_cast<long long>(options.megabytes),
                options.pin ? "sender on CPU 0, receiver on CPU 1" : "both on every core");
    std::printf("  the channel alone (Base64 messages): %.1f MB/s\n", rawRate);
    std::printf("  binary chunks carry %lld file bytes\n",
                static_cast<long long>(service.binaryChunkBytes()));
    std::printf(
        "  input echo without a file: median %.0f us, p99 %.0f us (%zu echoes); binary "
        "chunks %s\n",
        InputEcho::at(idleEcho, 0.5), InputEcho::at(idleEcho, 0.99), idleEcho.size(),
        options.yield ? "give way to it" : "keep their whole window (--no-yield)");
    std::printf("  %-7s %-7s %8s %7s  %-22s %-22s %6s %6s %9s %9s  %s\n", "chunks", "content",
                "MB/s", "x", "sender CPU s/MB (%)", "receiver CPU s/MB (%)", "wire", "zstd",
                "snd RSS+", "rcv RSS+", "input echo median/p99 us");
    const std::int64_t size = options.megabytes * 1000 * 1000;
    std::map<std::string, double> base64Rate;
    for (const bool binary : {false, true}) {
        for (const std::string content : {"random", "log"}) {
            if (!options.only.empty() && options.only != content) continue;
            if (!options.chunks.empty() && options.chunks != (binary ? "binary" : "Base64")) {
                continue;
            }
            service.clear();
            service.setBinaryChunks(binary);
            const FileTransferCounters before = service.counters();
            pipe.send({{"type", "transfer"}, {"end", false}});
            if (!pipe.take("ready")) return 1;
            std::unique_ptr<QIODevice> source;
            if (content == "random") {
                source = std::make_unique<test_support::GeneratedStream>(size, 1);
            } else {
                source = std::make_unique<LogStream>(size);
            }
            const long baseline = statusKiB("VmRSS:");
            resetPeakRss();
            const double cpuStart = cpuSeconds();
            timer.restart();
            echo.take();
            auto done = std::make_shared<std::optional<FileTransferItem>>();
            QCoro::Task<> sending = keepResult(
                service.sendFileStream(QStringLiteral("bench.bin"), size, std::move(source)), done);
            const auto received = pipe.take("received", 3600 * 1000);
            const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
            const double cpu = cpuSeconds() - cpuStart;
            const long senderPeak = statusKiB("VmHWM:");
            const std::vector<double> echoes = echo.take();
            runUntil([&] { return done->has_value(); }, kStepMs);
            if (!received || !(*received)["ok"].get<bool>()) {
                std::fprintf(
                    stderr, "transfer failed: %s\n",
                    received ? (*received)["reason"].get<std::string>().c_str() : "no answer");
                pipe.send({{"type", "transfer"}, {"end", true}});
                return 1;
            }
            const FileTransferCounters& after = service.counters();
            const double wire =
                static_cast<double>(after.chunkMessageBytesSent - before.chunkMessageBytesSent) /
                static_cast<double>(after.fileBytesSent - before.fileBytesSent);
            const qint64 chunks = binary ? after.binaryChunksSent - before.binaryChunksSent
                                         : after.base64ChunksSent - before.base64ChunksSent;
            const double zstdShare = chunks > 0 ? static_cast<double>(after.compressedChunksSent -
                                                                      before.compressedChunksSent) /
                                                      static_cast<double>(chunks)
                                                : 0.0;
            const double megabytes = static_cast<double>(size) / 1e6;
            const double rate = megabytes / seconds;
            if (!binary) base64Rate[content] = rate;
            const double receiverCpu = (*received)["cpuSeconds"].get<double>();
            const long receiverBaseline = (*received)["rssBaselineKiB"];
            const long receiverPeak = (*received)["rssPeakKiB"];
            char senderCpu[32];
            char receiverCpuText[32];
            std::snprintf(senderCpu, sizeof senderCpu, "%.4f (%3.0f %%)", cpu / megabytes,
                          100.0 * cpu / seconds);
            std::snprintf(receiverCpuText, sizeof receiverCpuText, "%.4f (%3.0f %%)",
                          receiverCpu / megabytes, 100.0 * receiverCpu / seconds);
            std::printf(
                "  %-7s %-7s %8.1f %6.2fx  %-22s %-22s %6.3f %5.0f%% %7.1fMB %7.1fMB  %.0f / "
                "%.0f\n",
                binary ? "binary" : "Base64", content.c_str(), rate,
                binary && base64Rate.count(content) ? rate / base64Rate[content] : 1.0, senderCpu,
                receiverCpuText, wire, 100.0 * zstdShare, (senderPeak - baseline) / 1024.0,
                (receiverPeak - receiverBaseline) / 1024.0, InputEcho::at(echoes, 0.5),
                InputEcho::at(echoes, 0.99));
            std::fflush(stdout);
        }
    }
    pipe.send({{"type", "transfer"}, {"end", true}});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pin") {
            options.pin = true;
        } else if (arg == "--chunk" && i + 1 < argc) {
            options.chunkBytes = std::atoll(argv[++i]);
        } else if (arg == "--only" && i + 1 < argc) {
            options.only = argv[++i];
        } else if (arg == "--chunks" && i + 1 < argc) {
            options.chunks = argv[++i];
        } else if (arg == "--no-channel") {
            options.channelRun = false;
        } else if (arg == "--no-yield") {
            options.yield = false;
        } else {
            options.megabytes = std::max(1, std::atoi(argv[i]));
        }
    }
    const auto network = webrtc::testing::isolateNetwork();
    if (!network.isolated) std::fprintf(stderr, "note: %s\n", network.reason.c_str());
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::close(fds[0]);
        std::_Exit(runReceiver(fds[1], argc, argv, options.pin));
    }
    ::close(fds[1]);
    const int result = runSender(fds[0], argc, argv, options);
    int status = 0;
    waitpid(child, &status, 0);
    return result;
}

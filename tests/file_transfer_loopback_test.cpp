// File transfer between two services wired back to back through the real "pel-control" data
// channels of two WebRTC peer connections in one process (client sends, host receives, unless a
// case says otherwise). The receiver saves into the platform's downloads folder under a scratch
// HOME. Both desks speak binary chunks unless a case turns them off on one side.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "core/utf8.h"
#include "protocol/input_protocol.h"
#include "services/bool_completer.h"
#include "services/file_transfer_send_window.h"
#include "services/file_transfer_service.h"
#include "services/file_transfer_sha256.h"
#include "services/session_channels.h"
#include "services/testing/file_transfer_link.h"
#include "services/testing/generated_stream.h"
#include "services/testing/small_disk.h"
#include "webrtc/test_support/loopback_pair.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test_support::finish;
using test_support::GeneratedStream;
using test_support::SmallDisk;
using test_support::start;
using webrtc::DataChannel;
using webrtc::DataChannelState;

// ---- The control channel binding ------------------------------------------------------------

// Changes a text or a binary message before it is sent.
struct Tamper {
    // Either function may be left empty, and bind() then sends that kind of message unchanged.
    // They edit the message in place.
    std::function<void(std::string&)> text;
    std::function<void(QByteArray&)> binary;
};

// Wires `service` to the session channels' control channel the way a session does: sending and
// draining through SessionChannels, file-transfer messages handed to the service.
void bind(FileTransferService& service, SessionChannels& channels, Tamper tamper = {}) {
    // The callbacks hold `channels` by reference, so the channels must outlive the service's use
    // of them. The tamper functions are copied in and need not outlive this call.
    service.setSendControl([&channels, outgoing = tamper.text](std::string text) {
        if (outgoing) outgoing(text);
        return channels.sendControl(std::move(text));
    });
    service.setSendBinary([&channels, outgoing = tamper.binary](QByteArray bytes) {
        if (outgoing) outgoing(bytes);
        return channels.sendControlBinary(std::move(bytes));
    });
    // The service is the connection's context object, so Qt drops the connection when the service
    // is destroyed, and messages that arrive later are not handed to it.
    QObject::connect(
        &channels, &SessionChannels::controlBinary, &service,
        [&service](const QByteArray& bytes) { start(service.handleBinaryMessage(bytes)); });
    service.setWaitForBufferLow([&channels] { return channels.waitForControlBufferLow(); });
    QObject::connect(&channels, &SessionChannels::controlText, &service,
                     [&service](const std::string& text) {
                         // The checks must stay in this order: get<std::string>() throws on a
                         // value that is not a string, so the type is tested first. A message that
                         // fails a check is dropped without an error.
                         auto message = InputProtocol::tryDecode(text);
                         if (!message || !message->contains("t") || !(*message)["t"].is_string())
                             return;
                         if (!InputProtocol::isFileTransferType((*message)["t"].get<std::string>()))
                             return;
                         start(service.handleControlMessage(std::move(*message)));
                     });
}

// ---- Fixture ---------------------------------------------------------------------------------

DataChannel* byLabel(const std::vector<DataChannel*>& channels, const std::string& label) {
    // Gives the first match, or null while no channel has that label, which the polling in
    // SetUpTestSuite() relies on.
    for (DataChannel* c : channels) {
        if (c->label() == label) return c;
    }
    return nullptr;
}

// The peer connections and their two control channels serve the whole suite, while each test gets
// new services, session channels and a scratch home on top of them. A test that needs other
// settings calls makeServices() again, and must then also call acceptEverything() again, because
// that connection went with the old receiver.
class FileTransferLoopbackTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pair = new webrtc::testing::LoopbackPair();
        std::string error;
        setupError.clear();
        // A failure is kept in `setupError` instead of being reported here; SetUp() then fails
        // each test with that text.
        if (!pair->create(std::nullopt, &error) || !pair->negotiate(false, &error) ||
            !pair->waitConnected(30000)) {
            setupError = "loopback peers did not connect: " + error;
            return;
        }
        // The lookup is repeated along with the state check, since a channel may not be in the
        // list yet when the peers have just connected.
        webrtc::testing::waitUntil(
            [] {
                DataChannel* host = byLabel(pair->hostChannels, "pel-control");
                DataChannel* client = byLabel(pair->clientChannels, "pel-control");
                return host && client && host->state() == DataChannelState::open &&
                       client->state() == DataChannelState::open;
            },
            20000);
        clientControl = byLabel(pair->clientChannels, "pel-control");
        hostControl = byLabel(pair->hostChannels, "pel-control");
        if (!hostControl || hostControl->state() != DataChannelState::open) {
            setupError = "the control channel did not open";
        }
    }
    static void TearDownTestSuite() {
        delete pair;
        pair = nullptr;
    }

    void SetUp() override {
        // When one of these checks fails, the test body is skipped but TearDown() still runs.
        // `saved` is still empty at that point, so the environment is left as it was.
        ASSERT_TRUE(setupError.empty()) << setupError;
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(fromUtf8("tmp"));
        // The host's downloads folder is the platform's, under a scratch home.
        saved = {{"HOME", qgetenv("HOME")},
                 {"XDG_CONFIG_HOME", qgetenv("XDG_CONFIG_HOME")},
                 {"TMPDIR", qgetenv("TMPDIR")}};
        // Set before the services are made, so that nothing they look up can lead to the real
        // home.
        qputenv("HOME", QFile::encodeName(home.path()));
        // On Linux, Qt reads the downloads folder from user-dirs.dirs in the configuration folder,
        // so an inherited XDG_CONFIG_HOME could point out of the scratch home.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(fromUtf8(".config"))));
        qputenv("TMPDIR", QFile::encodeName(home.filePath(fromUtf8("tmp"))));
        makeServices();
    }
    void TearDown() override {
        // The services go first, because their callbacks refer to the session channels. The
        // control channels themselves live on for the next test, so what is still in flight is let
        // through now, with no service to take it.
        client.reset();
        host.reset();
        webrtc::testing::spinFor(200);  // chunks still on their way reach nobody
        for (const auto& [name, value] : saved) {
            // qgetenv() gives a null array for a variable that was not set and an empty one for a
            // variable set to nothing, so isNull() tells which of them to unset.
            if (value.isNull()) {
                qunsetenv(name);
            } else {
                qputenv(name, value);
            }
        }
    }
    // `clientBinary`, `hostBinary`: whether each desk announces binary chunks.
    void makeServices(Tamper clientTamper = {}, bool clientBinary = true, bool hostBinary = true,
                      Tamper hostTamper = {}) {
        FileTransferTiming timing;
        timing.offerTimeout = 20s;
        // Read when the services are made, so a test that changes `windowTimeout` has to call
        // makeServices() afterwards for the change to count.
        timing.windowTimeout = windowTimeout;
        // The old services must be gone before the session channels they refer to are replaced
        // below.
        client.reset();
        host.reset();
        clientChannels = std::make_unique<SessionChannels>();
        hostChannels = std::make_unique<SessionChannels>();
        // The new session channels take over the same two data channels of the suite, so calling
        // this again within a test needs no new negotiation.
        clientChannels->adopt(clientControl);
        hostChannels->adopt(hostControl);
        client = std::make_unique<FileTransferService>(timing);
        host = std::make_unique<FileTransferService>(timing);
        bind(*client, *clientChannels, std::move(clientTamper));
        bind(*host, *hostChannels, std::move(hostTamper));
        client->setBinaryChunks(clientBinary);
        host->setBinaryChunks(hostBinary);
    }
    void acceptEverything() { acceptEverythingOn(host.get()); }
    void acceptEverythingOn(FileTransferService* receiver) {
        // Offers are looked at only when the service reports a change, so this must be connected
        // before the other side sends. The receiver is its own context object, and the connection
        // ends with it.
        QObject::connect(receiver, &FileTransferService::changed, receiver, [receiver] {
            for (const FileOffer& offer : receiver->pendingOffers()) {
                start(receiver->acceptOffer(offer.id));
            }
        });
    }
    QString folder() const { return home.filePath(fromUtf8("Downloads/Pellora")); }
    // Files being written wait in the received-files folder's hidden ".partial" folder.
    QStringList parts() const {
        return QDir(folder() + fromUtf8("/.partial")).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }
    static std::optional<FileTransferItem> itemOf(const FileTransferService& service,
                                                  const QString& id) {
        // The item is a copy taken at this moment and does not follow the transfer; ask again to
        // see progress.
        for (const auto& item : service.transfers()) {
            if (item.id == id) return item;
        }
        return std::nullopt;
    }
    std::optional<FileTransferItem> hostItem(const QString& id) const { return itemOf(*host, id); }
    static std::optional<FileTransferItem> outcomeOn(const FileTransferService& service,
                                                     const QString& id, int timeoutMs = 30000) {
        // On a timeout this still returns what there is: an item that is active, or nothing if the
        // transfer never showed up. Callers therefore check both that there is an item and its
        // status.
        webrtc::testing::waitUntil(
            [&] {
                const auto item = itemOf(service, id);
                return item && item->status != TransferStatus::active;
            },
            timeoutMs);
        return itemOf(service, id);
    }
    std::optional<FileTransferItem> hostOutcome(const QString& id, int timeoutMs = 30000) {
        return outcomeOn(*host, id, timeoutMs);
    }

    // A generated file streaming from the client to the host.
    struct Streaming {
        // Holds no value until the send has ended. It is shared so that the running task and the
        // test see the same place, also after a Streaming has been returned by value.
        std::shared_ptr<std::optional<FileTransferItem>> result =
            std::make_shared<std::optional<FileTransferItem>>();  // the sender's outcome
        QCoro::Task<> sending;
        QString id;  // once more than 1 MB arrived, else empty
    };
    // Starts streaming `size` bytes as `name` and waits until more than 1 MB arrived.
    Streaming streamUntilMidway(const QString& name, qint64 size) {
        Streaming streaming;
        streaming.sending = test_support::detail::storeResult(
            client->sendFileStream(name, size, std::make_unique<GeneratedStream>(size, 8)),
            streaming.result);
        // Counts what the host received, not what the client sent. The mark is half of the window
        // a sender starts with, so it is reached even if no report from the receiver comes back.
        const bool midway = webrtc::testing::waitUntil(
            [&] {
                const auto items = host->transfers();
                return !items.isEmpty() &&
                       items.front().transferred > FileSendWindow::kStartBytes / 2;
            },
            30000);
        // Taking the front item presumes that this is the host's first transfer, so call this on
        // newly made services. After a timeout the id stays empty, which the callers check.
        if (midway) streaming.id = host->transfers().front().id;
        return streaming;
    }

    static inline webrtc::testing::LoopbackPair* pair = nullptr;
    // Both pointers are found among the pair's channels and are not deleted here; they are of no
    // use once TearDownTestSuite() has deleted the pair.
    static inline DataChannel* clientControl = nullptr;
    static inline DataChannel* hostControl = nullptr;
    static inline std::string setupError;

    std::chrono::milliseconds windowTimeout = 60s;
    QTemporaryDir home;
    std::vector<std::pair<const char*, QByteArray>> saved;
    // Declared before the services on purpose of order: members are destroyed in reverse, so the
    // services would go before the channels their callbacks refer to, even without TearDown().
    std::unique_ptr<SessionChannels> clientChannels;
    std::unique_ptr<SessionChannels> hostChannels;
    std::unique_ptr<FileTransferService> client;
    std::unique_ptr<FileTransferService> host;
};

// A file that cannot be opened reads as empty, just like an empty file, so the tests check the
// transfer's status besides its content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads pieces of 4 MiB, so a large file is not held in memory: 300,000,000 bytes take 72 reads. A
// file that cannot be opened gives an empty string, which matches no checksum.
QString shaOfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    TransferSha256 hash;
    while (!file.atEnd()) hash.update(file.read(4 << 20));
    return hash.finish();
}

// ---- Tests -----------------------------------------------------------------------------------

TEST_F(FileTransferLoopbackTest, SmallFilesArriveWhole) {
    acceptEverything();
    // An empty file, one of exactly 24 KiB (24 * 1024 = 24576) and one a single byte longer. The
    // size is also the seed of the contents, and each size has a file name of its own, so no name
    // is taken twice.
    for (const qint64 size : {0, 24576, 24577}) {
        SCOPED_TRACE(size);
        const QByteArray content =
            GeneratedStream::contents(size, static_cast<std::uint64_t>(size));
        const QString name = QStringLiteral("f%1.bin").arg(size);
        const auto sent = finish(client->sendFile(content, name));
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->status, TransferStatus::completed) << sent->reason.toStdString();
        // The two sides settle separately, so the host's outcome is waited for even though the
        // sender has finished.
        const auto received = hostOutcome(sent->id);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->status, TransferStatus::completed) << received->reason.toStdString();
        EXPECT_EQ(received->savedPath, QDir(folder()).filePath(name));
        EXPECT_EQ(readAll(received->savedPath), content);
    }
    EXPECT_TRUE(parts().isEmpty());
}

TEST_F(FileTransferLoopbackTest, A300MegabyteStreamArrivesWithItsChecksum) {
    acceptEverything();
    constexpr qint64 kSize = 300LL * 1000 * 1000;
    // At most about a minute: a machine too slow to move the whole file in that time skips the
    // rest of the check (it says how far it got); one that stops moving fails.
    constexpr auto kBudget = 60s;
    // Counted from the last change in progress, while the budget counts from the start.
    constexpr auto kStall = 15s;
    auto result = std::make_shared<std::optional<FileTransferItem>>();
    const auto started = std::chrono::steady_clock::now();
    QCoro::Task<> sending = test_support::detail::storeResult(
        client->sendFileStream(fromUtf8("big.bin"), kSize,
                               std::make_unique<GeneratedStream>(kSize, 42, 1 << 20)),
        result);
    // Starts below zero so that the first reading, even one of 0 bytes, counts as a move and sets
    // the clock for the stall check.
    qint64 lastProgress = -1;
    auto lastMove = std::chrono::steady_clock::now();
    bool overBudget = false;
    while (!result->has_value()) {
        webrtc::testing::spinFor(100);
        const auto items = host->transfers();
        const qint64 progress = items.isEmpty() ? 0 : items.front().transferred;
        const auto now = std::chrono::steady_clock::now();
        if (progress != lastProgress) {
            lastProgress = progress;
            lastMove = now;
        }
        // Checked before the budget, so that a stalled transfer fails and is not passed off as a
        // slow machine: one that stops at 40 s fails at about 55 s, still within the 60 s.
        ASSERT_LT(now - lastMove, kStall) << "no progress at " << progress << " bytes";
        if (now - started > kBudget) {
            overBudget = true;
            break;
        }
    }
    if (overBudget) {
        // The list cannot be empty here: without an item the progress would stay at 0, and the
        // stall check would have ended the test after 15 s.
        const QString id = host->transfers().front().id;
        // Even a skipped run ends its transfer properly and checks that cancelling it leaves no
        // partial file, before GTEST_SKIP() leaves the test.
        client->cancelTransfer(id);
        ASSERT_TRUE(webrtc::testing::waitUntil([&] { return result->has_value(); }, 20000));
        const auto received = hostOutcome(id);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->status, TransferStatus::cancelled);
        EXPECT_TRUE(parts().isEmpty());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        GTEST_SKIP() << "only " << lastProgress / 1000000 << " MB of 300 arrived in "
                     << static_cast<int>(seconds) << " s ("
                     << static_cast<double>(lastProgress) / 1e6 / seconds
                     << " MB/s); the rest of the check needs a faster machine";
    }
    // The first star is for the shared pointer, the second for the optional, which has a value
    // because the loop ends without one only when over budget.
    const FileTransferItem sent = **result;
    EXPECT_EQ(sent.status, TransferStatus::completed) << sent.reason.toStdString();
    const auto received = hostOutcome(sent.id);
    ASSERT_TRUE(received);
    ASSERT_EQ(received->status, TransferStatus::completed) << received->reason.toStdString();
    EXPECT_EQ(received->savedPath, QDir(folder()).filePath(fromUtf8("big.bin")));
    EXPECT_EQ(QFileInfo(received->savedPath).size(), kSize);
    // The expected checksum comes from the generator, given the same size and seed (42) as the
    // stream, so the file need not be kept in memory for comparison.
    EXPECT_EQ(shaOfFile(received->savedPath), GeneratedStream::shaOf(kSize, 42));
    EXPECT_TRUE(parts().isEmpty());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("300 MB over pel-control in %.1f s (%.1f MB/s)\n", seconds, 300.0 / seconds);
    QFile::remove(received->savedPath);
}

TEST_F(FileTransferLoopbackTest, TheReceiverDeclines) {
    auto result = std::make_shared<std::optional<FileTransferItem>>();
    // Nothing accepts offers in this test, so the offer stays pending until it is rejected below.
    // The send is not finished on the spot, because its outcome depends on that rejection.
    QCoro::Task<> sending = test_support::detail::storeResult(
        client->sendFile(QByteArray("not wanted"), fromUtf8("no.txt")), result);
    ASSERT_TRUE(
        webrtc::testing::waitUntil([&] { return !host->pendingOffers().isEmpty(); }, 20000));
    ASSERT_TRUE(finish(host->rejectOffer(host->pendingOffers().front().id)));
    ASSERT_TRUE(webrtc::testing::waitUntil([&] { return result->has_value(); }, 20000));
    EXPECT_EQ((*result)->status, TransferStatus::cancelled);
    EXPECT_EQ((*result)->reason, fromUtf8("Declined by receiver"));
    // A declined offer leaves no item among the host's transfers, and the received-files folder is
    // not created for it either.
    EXPECT_TRUE(host->transfers().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(FileTransferLoopbackTest, TheSenderCancelsMidStreamAndThePartialFileIsGone) {
    acceptEverything();
    // Large enough that plenty is left to send when the cancel comes, just after the first
    // megabyte.
    Streaming streaming = streamUntilMidway(fromUtf8("partial.bin"), 200LL * 1000 * 1000);
    const QString id = streaming.id;
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(parts().size(), 1);
    // The id was read from the host's item but is used on the client: both sides know a transfer
    // by the same id.
    client->cancelTransfer(id);
    ASSERT_TRUE(webrtc::testing::waitUntil([&] { return streaming.result->has_value(); }, 20000));
    EXPECT_EQ((*streaming.result)->status, TransferStatus::cancelled);
    const auto received = hostOutcome(id);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->status, TransferStatus::cancelled);
    EXPECT_EQ(received->reason, fromUtf8("Cancelled by sender"));
    EXPECT_TRUE(parts().isEmpty());
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty());
}

TEST_F(FileTransferLoopbackTest, AChunkTamperedWithInTransitFailsTheChecksum) {
    // One byte of the first chunk's file bytes changed on its way out, in either form; random
    // data, so the binary chunk goes raw and the change reaches the file bytes.
    const auto base64 = [done = false](std::string& text) mutable {
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the text begins with the tag of a Base64 chunk. Other messages pass unchanged.
        if (done || text.rfind(R"({"t":"fc")", 0) != 0) return;
        done = true;
        // The text searched for is 8 characters long, so adding 8 gives the first Base64 character
        // and 10 more the eleventh. Putting A or B there keeps the text valid Base64, so it still
        // decodes and the checksum has to find the change.
        const auto at = text.find(R"("data":")") + 8 + 10;
        text[at] = text[at] == 'A' ? 'B' : 'A';
    };
    // The service copies its callbacks for each call, so the flag lives outside them.
    const auto binary = [done = std::make_shared<bool>(false)](QByteArray& message) {
        if (*done) return;
        *done = true;
        // Counted from the end, because a binary chunk has its header in front and its file bytes
        // behind. Flipping the lowest bit changes the byte whatever its value: 0x41 becomes 0x40.
        message[message.size() - 100] = static_cast<char>(message[message.size() - 100] ^ 0x01);
    };
    struct Case {
        const char* name;
        Tamper tamper;
        // Decides which form the client sends, and so which of the two tamper functions gets to
        // work: a host that does not announce binary chunks is sent Base64.
        bool receiverBinary;
    };
    const std::vector<Case> cases = {
        {"Base64 chunks", Tamper{base64, {}}, false},
        {"binary chunks", Tamper{{}, binary}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeServices(c.tamper, true, c.receiverBinary);
        acceptEverything();
        const auto sent =
            finish(client->sendFile(GeneratedStream::contents(300000, 5), fromUtf8("t.bin")));
        ASSERT_TRUE(sent);
        const auto received = hostOutcome(sent->id);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->status, TransferStatus::failed);
        EXPECT_EQ(received->reason, fromUtf8("Checksum mismatch"));
        // Makes sure the case really used the form it is named after; otherwise its tamper
        // function would not have run.
        EXPECT_EQ(client->counters().binaryChunksSent > 0, c.receiverBinary);
        EXPECT_TRUE(parts().isEmpty());
        EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty());
    }
}

TEST_F(FileTransferLoopbackTest, ABinaryChunkOutOfPlaceEndsTheTransferAsCorrupt) {
    // The second chunk claims to start where the first did: lost, repeated or forged.
    // The service copies its callbacks for each call, so the count lives outside them.
    auto sentChunks = std::make_shared<int>(0);
    makeServices(Tamper{{}, [sentChunks](QByteArray& message) {
                            // Counts the binary messages and changes the second one only.
                            if (++*sentChunks != 2) return;
                            // The second byte holds the length of a field that stands before the
                            // offset: with a length of 36, the 8 offset bytes would be at 38 to
                            // 45. The cast keeps a length above 127 from turning negative where
                            // char is signed.
                            const int offsetAt = 2 + static_cast<std::uint8_t>(message[1]);
                            for (int i = 0; i < 8; ++i) message[offsetAt + i] = 0;
                        }});
    acceptEverything();
    auto result = std::make_shared<std::optional<FileTransferItem>>();
    QCoro::Task<> sending = test_support::detail::storeResult(
        client->sendFileStream(fromUtf8("o.bin"), 100'000'000,
                               std::make_unique<GeneratedStream>(100'000'000, 6)),
        result);
    ASSERT_TRUE(webrtc::testing::waitUntil([&] { return result->has_value(); }, 30000));
    // The side that finds the fault ends as failed, and the other as cancelled, with the same
    // reason.
    EXPECT_EQ((*result)->status, TransferStatus::cancelled);
    EXPECT_EQ((*result)->reason, fromUtf8("Corrupt chunk"));
    const auto received = hostOutcome((*result)->id);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->status, TransferStatus::failed);
    EXPECT_EQ(received->reason, fromUtf8("Corrupt chunk"));
    EXPECT_TRUE(parts().isEmpty());
}

TEST_F(FileTransferLoopbackTest, TheFormatIsBinaryOnlyWhenBothDesksAnnounceIt) {
    // Who sends and which desks announce binary chunks; a desk that does not announce them
    // behaves, on the wire, as one that does not know them.
    struct Case {
        const char* name;
        bool clientSends;
        bool clientBinary;
        bool hostBinary;
    };
    const std::vector<Case> cases = {
        {"both announce, client sends", true, true, true},
        {"both announce, host sends", false, true, true},
        {"only the sender announces", true, true, false},
        {"only the receiver announces", true, false, true},
        {"only the sender announces, host sends", false, false, true},
        {"only the receiver announces, host sends", false, true, false},
        {"neither announces", true, false, false},
    };
    // 3,000,017 is odd, so with any even chunk size the last chunk is a partial one and the
    // rounding up in the counts below is put to the test.
    constexpr qint64 kSize = 3 * 1000 * 1000 + 17;
    const QByteArray content = GeneratedStream::contents(kSize, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeServices({}, c.clientBinary, c.hostBinary);
        // These refer to the services made for this case, so they are taken after makeServices(),
        // which destroys the earlier ones.
        FileTransferService& sender = c.clientSends ? *client : *host;
        FileTransferService& receiver = c.clientSends ? *host : *client;
        acceptEverythingOn(&receiver);
        const auto sent = finish(sender.sendFile(content, fromUtf8("format.bin")));
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->status, TransferStatus::completed) << sent->reason.toStdString();
        const auto received = outcomeOn(receiver, sent->id);
        ASSERT_TRUE(received);
        ASSERT_EQ(received->status, TransferStatus::completed) << received->reason.toStdString();
        EXPECT_EQ(readAll(received->savedPath), content);
        // Frees the name, since the cases all send a file called format.bin.
        QFile::remove(received->savedPath);
        const bool binary = c.clientBinary && c.hostBinary;
        const FileTransferCounters& sentCounts = sender.counters();
        if (binary) {
            EXPECT_EQ(sentCounts.base64ChunksSent, 0);
            // Division rounded up, so that a partial last chunk counts: with chunks of 1,000,000
            // bytes, (3,000,017 + 999,999) / 1,000,000 gives 4.
            EXPECT_EQ(sentCounts.binaryChunksSent,
                      (kSize + sender.binaryChunkBytes() - 1) / sender.binaryChunkBytes());
        } else {
            EXPECT_EQ(sentCounts.binaryChunksSent, 0);
            EXPECT_EQ(sentCounts.base64ChunksSent, (kSize + FileTransferService::kChunkBytes - 1) /
                                                       FileTransferService::kChunkBytes);
        }
        // Holds for both forms: with Base64 chunks the two counts are 0.
        EXPECT_EQ(receiver.counters().binaryChunksReceived, sentCounts.binaryChunksSent);
        // Counts the bytes of the file and not of the messages, so it is the same in either form.
        EXPECT_EQ(sentCounts.fileBytesSent, kSize);
    }
    EXPECT_TRUE(parts().isEmpty());
}

TEST_F(FileTransferLoopbackTest, ChunksThatShrinkGoCompressedAndRandomDataGoesRaw) {
    // A log, an uncompressed image (a gradient, as BMP rows would hold it) and random bytes.
    QByteArray log;
    for (int line = 0; log.size() < 2'000'000; ++line) {
        log += QStringLiteral("2026-12-17 05:%1:%2 INFO pellora.session: frame %3 sent, %4 bytes\n")
                   .arg(line / 60 % 60, 2, 10, QLatin1Char('0'))
                   .arg(line % 60, 2, 10, QLatin1Char('0'))
                   .arg(line)
                   .arg(1000 + line * 7 % 5000)
                   .toUtf8();
    }
    QByteArray image(3 * 1024 * 768, Qt::Uninitialized);
    for (qsizetype i = 0; i < image.size(); ++i) {
        const qsizetype pixel = i / 3;
        // Column / 4, plus 40 for each colour channel, plus row / 8. Byte 24601 is channel 1 of
        // pixel 8200, at column 8 and row 8, and gets 2 + 40 + 1 = 43. Sums above 255 keep their
        // low 8 bits.
        image[i] = static_cast<char>((pixel % 1024) / 4 + (i % 3) * 40 + (pixel / 1024) / 8);
    }
    struct Case {
        const char* name;
        QByteArray content;
        bool compresses;
    };
    const std::vector<Case> cases = {
        {"log", log, true},
        {"image", image, true},
        {"random", GeneratedStream::contents(4'000'000, 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New services for each case, so that the counters read below cover this one file.
        makeServices();
        acceptEverything();
        const auto sent = finish(client->sendFile(c.content, fromUtf8("c.bin")));
        ASSERT_TRUE(sent);
        const auto received = hostOutcome(sent->id);
        ASSERT_TRUE(received);
        ASSERT_EQ(received->status, TransferStatus::completed) << received->reason.toStdString();
        EXPECT_EQ(readAll(received->savedPath), c.content);
        QFile::remove(received->savedPath);
        const FileTransferCounters& counts = client->counters();
        ASSERT_GT(counts.binaryChunksSent, 0);
        EXPECT_EQ(host->counters().compressedChunksReceived, counts.compressedChunksSent);
        if (c.compresses) {
            // Every chunk must have been compressed, not just some, and the messages together must
            // be less than half the size of the file, headers included.
            EXPECT_EQ(counts.compressedChunksSent, counts.binaryChunksSent);
            EXPECT_LT(counts.chunkMessageBytesSent, counts.fileBytesSent / 2);
        } else {
            EXPECT_EQ(counts.compressedChunksSent, 0);
            // Raw chunks carry the file bytes unchanged plus a header for each, so the messages
            // add up to more than the file.
            EXPECT_GT(counts.chunkMessageBytesSent, counts.fileBytesSent);
        }
    }
}

TEST_F(FileTransferLoopbackTest, EitherSideCancelsABinaryTransferAndNoPartialFileStays) {
    struct Case {
        const char* name;
        bool senderCancels;
        const char* senderReason;
        const char* receiverReason;
    };
    // The side that cancels shows no reason of its own; the other side's reason says who
    // cancelled.
    const std::vector<Case> cases = {
        {"sender", true, "", "Cancelled by sender"},
        {"receiver", false, "Cancelled by receiver", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeServices();
        acceptEverything();
        Streaming streaming = streamUntilMidway(fromUtf8("partial.bin"), 500LL * 1000 * 1000);
        const QString id = streaming.id;
        ASSERT_FALSE(id.isEmpty());
        EXPECT_EQ(parts().size(), 1);
        // Confirms that binary chunks were in use before the cancel, as the test's name says.
        EXPECT_GT(client->counters().binaryChunksSent, 0);
        if (c.senderCancels) {
            client->cancelTransfer(id);
        } else {
            host->cancelTransfer(id);
        }
        const auto& result = streaming.result;
        ASSERT_TRUE(webrtc::testing::waitUntil([&] { return result->has_value(); }, 20000));
        EXPECT_EQ((*result)->status, TransferStatus::cancelled);
        EXPECT_EQ((*result)->reason, fromUtf8(c.senderReason));
        const auto received = hostOutcome(id);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->status, TransferStatus::cancelled);
        EXPECT_EQ(received->reason, fromUtf8(c.receiverReason));
        // Waited for, since the partial file may be removed a little after the status has changed.
        ASSERT_TRUE(webrtc::testing::waitUntil([&] { return parts().isEmpty(); }, 5000));
        EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty());
    }
}

TEST_F(FileTransferLoopbackTest, ABinarySenderGoesNoFurtherThanItsWindowBeyondWhatWasWritten) {
    // The host's reports of what it wrote never reach the client.
    Tamper noReports{[](std::string& text) {
                         // Runs on the host's outgoing texts. An "{}" still reaches the client,
                         // but it has no "t", so the client's handler set up in bind() drops it.
                         const auto message = InputProtocol::tryDecode(text);
                         if (message && message->value("t", std::string()) == "fw") text = "{}";
                     },
                     {}};
    // Must come before makeServices(), which reads it; the services made in SetUp() still have the
    // 60 s timeout.
    windowTimeout = 1s;
    makeServices({}, true, true, std::move(noReports));
    acceptEverything();
    Streaming streaming = streamUntilMidway(fromUtf8("stalled.bin"), 100LL * 1000 * 1000);
    ASSERT_FALSE(streaming.id.isEmpty());
    const auto& result = streaming.result;
    ASSERT_TRUE(webrtc::testing::waitUntil([&] { return result->has_value(); }, 20000));
    const QString reason = fromUtf8("Receiver stopped taking the file");
    EXPECT_EQ((*result)->status, TransferStatus::failed);
    EXPECT_EQ((*result)->reason, reason);
    // Without reports the window does not move, so the sender stops after exactly its starting
    // window, far short of the 100 MB. The host's count below is the same, so all that was sent
    // did arrive.
    EXPECT_EQ((*result)->transferred, FileSendWindow::kStartBytes);
    const auto received = hostOutcome(streaming.id);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->status, TransferStatus::cancelled);
    EXPECT_EQ(received->reason, reason);
    EXPECT_EQ(received->transferred, FileSendWindow::kStartBytes);
    ASSERT_TRUE(webrtc::testing::waitUntil([&] { return parts().isEmpty(); }, 5000));
}

TEST_F(FileTransferLoopbackTest, ADiskThatFillsUpEndsTheTransferOnBothSidesAndTheSessionGoesOn) {
    // The host's downloads on a 16 MB disk; a 12 MB file fits when offered, then something
    // else takes 8 MB of the disk while it arrives.
    const QString downloads = home.filePath(fromUtf8("Downloads"));
    // The small disk takes the place of the downloads folder in the scratch home. Where it cannot
    // be mounted, the test is skipped.
    SmallDisk disk(downloads, "16m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error();
    // With a margin of 64 KiB, the offer of 12,000,000 bytes still fits the 16 MiB disk
    // (16,777,216 bytes), so it is accepted and space runs out only while the file arrives.
    host->setFreeSpaceMargin(64 * 1024);
    acceptEverything();
    Streaming streaming = streamUntilMidway(fromUtf8("big.bin"), 12LL * 1000 * 1000);
    const QString id = streaming.id;
    ASSERT_FALSE(id.isEmpty());
    QFile filler(QDir(downloads).filePath(fromUtf8("filler.bin")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    // 8 MiB (8,388,608 bytes) and the 12,000,000 of the file come to more than the disk holds, so
    // the transfer has to fail. The filler itself fits only while the transfer has taken less than
    // the other 8 MiB, hence the early moment.
    ASSERT_EQ(filler.write(QByteArray(8 << 20, 'f')), 8 << 20);
    filler.close();

    const QString reason = fromUtf8("Write failed: No space left on device");
    const auto& result = streaming.result;
    ASSERT_TRUE(webrtc::testing::waitUntil([&] { return result->has_value(); }, 20000));
    EXPECT_EQ((*result)->status, TransferStatus::cancelled);
    EXPECT_EQ((*result)->reason, reason);
    const auto received = hostOutcome(id);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->status, TransferStatus::failed);
    EXPECT_EQ(received->reason, reason);
    // The filler is the one file left, so the failed transfer has given its space back.
    EXPECT_EQ(disk.contents(), QStringList{filler.fileName()});

    // The channel goes on: a file that fits arrives.
    const QByteArray small = GeneratedStream::contents(300 * 1000, 3);
    // Uses the same services and channel as the failed transfer, not new ones, so it shows that
    // the failure did not break them.
    const auto sent = finish(client->sendFile(small, fromUtf8("small.bin")));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, TransferStatus::completed) << sent->reason.toStdString();
    const auto after = hostOutcome(sent->id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, TransferStatus::completed) << after->reason.toStdString();
    EXPECT_EQ(readAll(QDir(folder()).filePath(fromUtf8("small.bin"))), small);
}

TEST_F(FileTransferLoopbackTest, PeerNamesStayInTheFolderAndTakenNamesGetAPrefix) {
    acceptEverything();
    const std::vector<std::pair<QString, QString>> cases = {
        {fromUtf8("../../etc/passwd"), fromUtf8("passwd")},
        {fromUtf8("C:\\Users\\x\\report.pdf"), fromUtf8("report.pdf")},
        {fromUtf8("a<b>c:d|e?f*g.txt"), fromUtf8("a_b_c_d_e_f_g.txt")},
        {fromUtf8("CON"), fromUtf8("_CON")},
        {fromUtf8("report.pdf"), QString()},  // taken by the second case: gets the prefix
    };
    // Each file's content is the name it was sent under, so reading a saved file back tells which
    // of the sent files it is, even when two end up with the same base name.
    for (const auto& [sentName, savedName] : cases) {
        SCOPED_TRACE(sentName.toStdString());
        const auto sent = finish(client->sendFile(sentName.toUtf8(), sentName));
        ASSERT_TRUE(sent);
        const auto received = hostOutcome(sent->id);
        ASSERT_TRUE(received);
        ASSERT_EQ(received->status, TransferStatus::completed) << received->reason.toStdString();
        const QFileInfo file(received->savedPath);
        // absolutePath() is the folder that holds the file, so this fails if a name led to any
        // other folder, even one below the received-files folder.
        EXPECT_EQ(file.absolutePath(), QFileInfo(folder()).absoluteFilePath());
        if (savedName.isEmpty()) {
            // The digits are not known beforehand, so the name is matched by its shape:
            // 1234567890123_report.pdf would pass.
            EXPECT_TRUE(QRegularExpression(fromUtf8("^[0-9]{13}_report\\.pdf$"))
                            .match(file.fileName())
                            .hasMatch())
                << file.fileName().toStdString();
        } else {
            EXPECT_EQ(file.fileName(), savedName);
        }
        EXPECT_EQ(readAll(received->savedPath), sentName.toUtf8());
    }
    // Five files for five sends: the second report.pdf did not overwrite the first.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 5);
    // Had the first name been followed as a path, ../../etc/passwd from Downloads/Pellora would
    // have put an "etc" folder here. The "tmp" folder is the one SetUp() makes.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{fromUtf8("Downloads"), fromUtf8("tmp")}));
}

}  // namespace
}  // namespace pellora

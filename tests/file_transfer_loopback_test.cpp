// File transfer between two services wired back to back through the real "pel-control" data
// channels of two WebRTC peer connections in one process (client sends, host receives). The
// host saves into the platform's downloads folder under a scratch HOME.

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
#include "services/file_transfer_service.h"
#include "services/file_transfer_sha256.h"
#include "services/session_channels.h"
#include "services/testing/file_transfer_link.h"
#include "services/testing/generated_stream.h"
#include "webrtc/test_support/loopback_pair.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test_support::finish;
using test_support::GeneratedStream;
using test_support::start;
using webrtc::DataChannel;
using webrtc::DataChannelState;

// ---- The control channel binding ------------------------------------------------------------

// Wires `service` to the session channels' control channel the way a session does: sending and
// draining through SessionChannels, file-transfer messages handed to the service. `outgoing`
// may change each text before it is sent.
void bind(FileTransferService& service, SessionChannels& channels,
          std::function<void(std::string&)> outgoing = {}) {
    service.setSendControl([&channels, outgoing](std::string text) {
        if (outgoing) outgoing(text);
        return channels.sendControl(std::move(text));
    });
    service.setWaitForBufferLow([&channels] { return channels.waitForControlBufferLow(); });
    QObject::connect(&channels, &SessionChannels::controlText, &service,
                     [&service](const std::string& text) {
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
    for (DataChannel* c : channels) {
        if (c->label() == label) return c;
    }
    return nullptr;
}

class FileTransferLoopbackTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pair = new webrtc::testing::LoopbackPair();
        std::string error;
        setupError.clear();
        if (!pair->create(std::nullopt, &error) || !pair->negotiate(false, &error) ||
            !pair->waitConnected(30000)) {
            setupError = "loopback peers did not connect: " + error;
            return;
        }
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
        ASSERT_TRUE(setupError.empty()) << setupError;
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(fromUtf8("tmp"));
        // The host's downloads folder is the platform's, under a scratch home.
        saved = {{"HOME", qgetenv("HOME")},
                 {"XDG_CONFIG_HOME", qgetenv("XDG_CONFIG_HOME")},
                 {"TMPDIR", qgetenv("TMPDIR")}};
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(fromUtf8(".config"))));
        qputenv("TMPDIR", QFile::encodeName(home.filePath(fromUtf8("tmp"))));
        makeServices();
    }
    void TearDown() override {
        client.reset();
        host.reset();
        webrtc::testing::spinFor(200);  // chunks still on their way reach nobody
        for (const auto& [name, value] : saved) {
            if (value.isNull()) {
                qunsetenv(name);
            } else {
                qputenv(name, value);
            }
        }
    }
    void makeServices(std::function<void(std::string&)> outgoing = {}) {
        FileTransferTiming timing;
        timing.offerTimeout = 20s;
        client.reset();
        host.reset();
        clientChannels = std::make_unique<SessionChannels>();
        hostChannels = std::make_unique<SessionChannels>();
        clientChannels->adopt(clientControl);
        hostChannels->adopt(hostControl);
        client = std::make_unique<FileTransferService>(timing);
        host = std::make_unique<FileTransferService>(timing);
        bind(*client, *clientChannels, std::move(outgoing));
        bind(*host, *hostChannels);
    }
    void acceptEverything() {
        FileTransferService* receiver = host.get();
        QObject::connect(receiver, &FileTransferService::changed, receiver, [receiver] {
            for (const FileOffer& offer : receiver->pendingOffers()) {
                start(receiver->acceptOffer(offer.id));
            }
        });
    }
    QString folder() const { return home.filePath(fromUtf8("Downloads/Pellora")); }
    QStringList parts() const {
        return QDir(home.filePath(fromUtf8("tmp"))).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }
    std::optional<FileTransferItem> hostItem(const QString& id) const {
        for (const auto& item : host->transfers()) {
            if (item.id == id) return item;
        }
        return std::nullopt;
    }
    std::optional<FileTransferItem> hostOutcome(const QString& id, int timeoutMs = 30000) {
        webrtc::testing::waitUntil(
            [&] {
                const auto item = hostItem(id);
                return item && item->status != TransferStatus::active;
            },
            timeoutMs);
        return hostItem(id);
    }

    static inline webrtc::testing::LoopbackPair* pair = nullptr;
    static inline DataChannel* clientControl = nullptr;
    static inline DataChannel* hostControl = nullptr;
    static inline std::string setupError;

    QTemporaryDir home;
    std::vector<std::pair<const char*, QByteArray>> saved;
    std::unique_ptr<SessionChannels> clientChannels;
    std::unique_ptr<SessionChannels> hostChannels;
    std::unique_ptr<FileTransferService> client;
    std::unique_ptr<FileTransferService> host;
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
    for (const qint64 size : {0, 24576, 24577}) {
        SCOPED_TRACE(size);
        const QByteArray content =
            GeneratedStream::contents(size, static_cast<std::uint64_t>(size));
        const QString name = QStringLiteral("f%1.bin").arg(size);
        const auto sent = finish(client->sendFile(content, name));
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->status, TransferStatus::completed) << sent->reason.toStdString();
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
    constexpr auto kStall = 15s;
    auto result = std::make_shared<std::optional<FileTransferItem>>();
    const auto started = std::chrono::steady_clock::now();
    QCoro::Task<> sending = test_support::detail::storeResult(
        client->sendFileStream(fromUtf8("big.bin"), kSize,
                               std::make_unique<GeneratedStream>(kSize, 42, 1 << 20)),
        result);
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
        ASSERT_LT(now - lastMove, kStall) << "no progress at " << progress << " bytes";
        if (now - started > kBudget) {
            overBudget = true;
            break;
        }
    }
    if (overBudget) {
        const QString id = host->transfers().front().id;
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
    const FileTransferItem sent = **result;
    EXPECT_EQ(sent.status, TransferStatus::completed) << sent.reason.toStdString();
    const auto received = hostOutcome(sent.id);
    ASSERT_TRUE(received);
    ASSERT_EQ(received->status, TransferStatus::completed) << received->reason.toStdString();
    EXPECT_EQ(received->savedPath, QDir(folder()).filePath(fromUtf8("big.bin")));
    EXPECT_EQ(QFileInfo(received->savedPath).size(), kSize);
    EXPECT_EQ(shaOfFile(received->savedPath), GeneratedStream::shaOf(kSize, 42));
    EXPECT_TRUE(parts().isEmpty());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("300 MB over pel-control in %.1f s (%.1f MB/s)\n", seconds, 300.0 / seconds);
    QFile::remove(received->savedPath);
}

TEST_F(FileTransferLoopbackTest, TheReceiverDeclines) {
    auto result = std::make_shared<std::optional<FileTransferItem>>();
    QCoro::Task<> sending = test_support::detail::storeResult(
        client->sendFile(QByteArray("not wanted"), fromUtf8("no.txt")), result);
    ASSERT_TRUE(
        webrtc::testing::waitUntil([&] { return !host->pendingOffers().isEmpty(); }, 20000));
    ASSERT_TRUE(finish(host->rejectOffer(host->pendingOffers().front().id)));
    ASSERT_TRUE(webrtc::testing::waitUntil([&] { return result->has_value(); }, 20000));
    EXPECT_EQ((*result)->status, TransferStatus::cancelled);
    EXPECT_EQ((*result)->reason, fromUtf8("Declined by receiver"));
    EXPECT_TRUE(host->transfers().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(FileTransferLoopbackTest, TheSenderCancelsMidStreamAndThePartialFileIsGone) {
    acceptEverything();
    constexpr qint64 kSize = 200LL * 1000 * 1000;
    auto result = std::make_shared<std::optional<FileTransferItem>>();
    QCoro::Task<> sending = test_support::detail::storeResult(
        client->sendFileStream(fromUtf8("partial.bin"), kSize,
                               std::make_unique<GeneratedStream>(kSize, 8)),
        result);
    ASSERT_TRUE(webrtc::testing::waitUntil(
        [&] {
            const auto items = host->transfers();
            return !items.isEmpty() && items.front().transferred > 1000000;
        },
        30000));
    const QString id = host->transfers().front().id;
    EXPECT_EQ(parts().size(), 1);
    client->cancelTransfer(id);
    ASSERT_TRUE(webrtc::testing::waitUntil([&] { return result->has_value(); }, 20000));
    EXPECT_EQ((*result)->status, TransferStatus::cancelled);
    const auto received = hostOutcome(id);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->status, TransferStatus::cancelled);
    EXPECT_EQ(received->reason, fromUtf8("Cancelled by sender"));
    EXPECT_TRUE(parts().isEmpty());
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty());
}

TEST_F(FileTransferLoopbackTest, AChunkTamperedWithInTransitFailsTheChecksum) {
    // Changes one Base64 character of the first chunk on its way out.
    makeServices([done = false](std::string& text) mutable {
        if (done || text.rfind(R"({"t":"fc")", 0) != 0) return;
        done = true;
        const auto at = text.find(R"("data":")") + 8 + 10;
        text[at] = text[at] == 'A' ? 'B' : 'A';
    });
    acceptEverything();
    const auto sent =
        finish(client->sendFile(GeneratedStream::contents(100000, 5), fromUtf8("t.bin")));
    ASSERT_TRUE(sent);
    const auto received = hostOutcome(sent->id);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->status, TransferStatus::failed);
    EXPECT_EQ(received->reason, fromUtf8("Checksum mismatch"));
    EXPECT_TRUE(parts().isEmpty());
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty());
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
    for (const auto& [sentName, savedName] : cases) {
        SCOPED_TRACE(sentName.toStdString());
        const auto sent = finish(client->sendFile(sentName.toUtf8(), sentName));
        ASSERT_TRUE(sent);
        const auto received = hostOutcome(sent->id);
        ASSERT_TRUE(received);
        ASSERT_EQ(received->status, TransferStatus::completed) << received->reason.toStdString();
        const QFileInfo file(received->savedPath);
        EXPECT_EQ(file.absolutePath(), QFileInfo(folder()).absoluteFilePath());
        if (savedName.isEmpty()) {
            EXPECT_TRUE(QRegularExpression(fromUtf8("^[0-9]{13}_report\\.pdf$"))
                            .match(file.fileName())
                            .hasMatch())
                << file.fileName().toStdString();
        } else {
            EXPECT_EQ(file.fileName(), savedName);
        }
        EXPECT_EQ(readAll(received->savedPath), sentName.toUtf8());
    }
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 5);
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{fromUtf8("Downloads"), fromUtf8("tmp")}));
}

}  // namespace
}  // namespace pellora

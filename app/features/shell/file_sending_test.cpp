// sendFilesInOrder over a real session manager whose file transfer service is joined to a
// second service by an in-process control channel that behaves like the session's
// "pel-control" (no WebRTC link comes up in this program). The receiving side saves into a
// scratch downloads folder.

#include "features/shell/file_sending.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <set>

#include "services/file_transfer_service.h"
#include "services/testing/file_transfer_link.h"
#include "services/testing/test_desk.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {
namespace {

using test_support::FileTransferLink;
using test_support::finish;
using test_support::start;
using test_support::TestDesk;
using test_support::TestDeskOptions;
using Json = nlohmann::ordered_json;

// Joins two transfer services in one process. The sender sits behind the manager that
// sendFilesInOrder drives; the receiver saves below _scratch and answers offers by itself from its
// changed signal. The link records what was sent and failures collects the reported texts, and the
// tests compare both with what they expect.
class FileSendingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(_scratch.isValid());
        // Creates "local" on the way; the inner folder later serves as a path that exists but
        // cannot be opened as a file.
        QDir(_scratch.path()).mkpath(QStringLiteral("local/folder"));
        TestDeskOptions options;
        options.signalingUrl = QStringLiteral("ws://127.0.0.1:9");  // never connected
        _desk = std::make_unique<TestDesk>(std::move(options));
        sender = std::make_unique<FileTransferService>(FileTransferTiming{}, locations());
        manager =
            std::make_unique<WebRtcSessionManager>(*sender, _desk->settings(), _desk->service());
        receiver = std::make_unique<FileTransferService>(FileTransferTiming{}, locations());
        // Takes the place of the manager's channel callbacks.
        link = std::make_unique<FileTransferLink>(*sender, *receiver);
        // The receiving user accepts every offer, except those named in `declined`.
        QObject::connect(receiver.get(), &FileTransferService::changed, receiver.get(), [this] {
            for (const FileOffer& offer : receiver->pendingOffers()) {
                // insert reports false for an id it already holds, so each offer is answered once
                // even if changed fires again while the offer is still listed.
                if (answered.insert(offer.id).second) {
                    start(declined.contains(offer.name) ? receiver->rejectOffer(offer.id)
                                                        : receiver->acceptOffer(offer.id));
                }
            }
        });
    }

    // The link was built on both services and the manager on the sender, so those two go before
    // the services do. The spin afterwards gives the event loop time for work still queued while
    // _desk and _scratch exist.
    void TearDown() override {
        link.reset();
        manager.reset();
        receiver.reset();
        sender.reset();
        test_support::spinFor(std::chrono::milliseconds(30));
    }

    ReceivedFileLocations locations() const {
        ReceivedFileLocations l;
        // The path is worked out once and held by the lambda itself, so the callback does not
        // depend on the fixture or on the local struct.
        l.downloadsDir = [p = _scratch.filePath(QStringLiteral("Downloads"))] { return p; };
        l.documentsDir = [p = _scratch.filePath(QStringLiteral("Documents"))] { return p; };
        return l;
    }

    // A file in the local folder, as the file dialog names it.
    QUrl localFile(const QString& name, const QByteArray& bytes) {
        const QString path = _scratch.filePath(QStringLiteral("local/") + name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return QUrl::fromLocalFile(path);
    }
    // Names a path without creating anything there, so opening it for reading fails.
    QUrl missingFile(const QString& name) {
        return QUrl::fromLocalFile(_scratch.filePath(QStringLiteral("local/") + name));
    }

    QByteArray received(const QString& name) const {
        QFile file(_scratch.filePath(QStringLiteral("Downloads/Pellora/") + name));
        // An unreadable file gives the same empty array as a file without content, so a test that
        // expects an empty file must also check that it exists.
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll();
    }

    // `count` transfers have reached the receiver, and none of them is still running.
    bool receivedAll(qsizetype count) const {
        // The count matters as much as the states: all_of is true for an empty list and would
        // report success before the first transfer had arrived.
        const QList<FileTransferItem> items = receiver->transfers();
        return items.size() == count &&
               std::all_of(items.begin(), items.end(), [](const FileTransferItem& item) {
                   return item.status != TransferStatus::active;
               });
    }

    // The message types the sender put on the channel, as "t:name" for offers.
    QStringList sentSequence() {
        // Message types other than the three below are left out, so the expected lists show only
        // the order of offers and endings.
        QStringList out;
        for (const Json& m : link->aToB().sent) {
            const std::string type = m.value("t", std::string());
            if (type == "fm") {
                out << QStringLiteral("fm:") + QString::fromStdString(m.value("name", ""));
            } else if (type == "fd" || type == "fx") {
                out << QString::fromStdString(type);
            }
        }
        return out;
    }

    // The default flag stays true because nobody else holds it; a test that wants the caller to
    // disappear passes its own.
    bool run(QList<QUrl> urls, std::shared_ptr<bool> alive = std::make_shared<bool>(true)) {
        auto onFailure = [this](QString text) { failures << text; };
        return finish(
            sendFilesInOrder(*manager, std::move(urls), std::move(alive), std::move(onFailure)));
    }

    QTemporaryDir _scratch;
    std::unique_ptr<TestDesk> _desk;
    std::unique_ptr<FileTransferService> sender;
    std::unique_ptr<WebRtcSessionManager> manager;
    std::unique_ptr<FileTransferService> receiver;
    std::unique_ptr<FileTransferLink> link;
    std::set<QString> answered;
    // File names to refuse. A name has to be added before its offer arrives, since the receiver's
    // handler looks it up at that moment.
    QStringList declined;
    QStringList failures;
};

TEST_F(FileSendingTest, FilesGoOneAfterAnotherAndFailuresDoNotStopTheRest) {
    // Three full chunks and 17 bytes more, so the last chunk is a short one.
    QByteArray big(3 * FileTransferService::kChunkBytes + 17, '\0');
    // The values repeat only every 251 bytes, a prime, so losing or swapping blocks whose size is
    // a power of two changes the content.
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    // Two of the five cannot be opened: one path does not exist and the other is a folder. They
    // stand between good files to show that the loop carries on, and the empty file checks that a
    // transfer without content still completes.
    const QList<QUrl> urls = {
        localFile(QStringLiteral("notes.txt"), "first file\n"),
        missingFile(QStringLiteral("gone.pdf")),
        QUrl::fromLocalFile(_scratch.filePath(QStringLiteral("local/folder"))),
        localFile(QStringLiteral("quarterly report ü.bin"), big),
        localFile(QStringLiteral("empty.txt"), {}),
    };

    ASSERT_TRUE(run(urls));

    ASSERT_EQ(failures.size(), 2) << failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(failures[0],
              QStringLiteral("Failed to send \"gone.pdf\": No such file or directory"));
    EXPECT_TRUE(failures[1].startsWith(QStringLiteral("Failed to send \"folder\": ")))
        << failures[1].toStdString();
    // The reason given for a folder is not tied to one wording; it only must not be empty.
    EXPECT_GT(failures[1].size(), QStringLiteral("Failed to send \"folder\": ").size());
    // Each file is offered only after the previous one was sent in full.
    EXPECT_EQ(sentSequence(),
              (QStringList{QStringLiteral("fm:notes.txt"), QStringLiteral("fd"),
                           QStringLiteral("fm:quarterly report ü.bin"), QStringLiteral("fd"),
                           QStringLiteral("fm:empty.txt"), QStringLiteral("fd")}));
    // The run covers the sending side, and the receiver may still be saving, so the files are read
    // only once its three transfers have ended.
    ASSERT_TRUE(test_support::waitUntil([&] { return receivedAll(3); }));
    EXPECT_EQ(received(QStringLiteral("notes.txt")), QByteArray("first file\n"));
    EXPECT_EQ(received(QStringLiteral("quarterly report ü.bin")), big);
    EXPECT_EQ(received(QStringLiteral("empty.txt")), QByteArray());
    EXPECT_TRUE(QFile::exists(_scratch.filePath(QStringLiteral("Downloads/Pellora/empty.txt"))));
    // The two paths that could not be opened never reached sendFileStream, so they left no failed
    // item in the sender's list.
    for (const FileTransferItem& item : sender->transfers()) {
        EXPECT_EQ(item.status, TransferStatus::completed) << item.name.toStdString();
    }
}

TEST_F(FileSendingTest, TransferResultsDecideWhatIsReported) {
    // A closed channel fails the transfer; a declined offer is the receiver's choice and is
    // not reported.
    declined << QStringLiteral("declined.txt");
    // The refused file goes first, so the arrival of kept.txt shows that a refusal does not stop
    // the loop.
    ASSERT_TRUE(run({localFile(QStringLiteral("declined.txt"), "no thanks"),
                     localFile(QStringLiteral("kept.txt"), "yes please")}));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(test_support::waitUntil(
        [&] { return received(QStringLiteral("kept.txt")) == QByteArray("yes please"); }));

    // Both files can still be opened, so the text expected below has to come from the transfer and
    // not from QFile, and each file gets its own report.
    link->setOpen(false);
    ASSERT_TRUE(
        run({localFile(QStringLiteral("a.txt"), "a"), localFile(QStringLiteral("b.txt"), "b")}));
    EXPECT_EQ(failures,
              (QStringList{QStringLiteral("Failed to send \"a.txt\": Connection closed"),
                           QStringLiteral("Failed to send \"b.txt\": Connection closed")}));
}

TEST_F(FileSendingTest, NothingMoreHappensOnceTheCallerIsGone) {
    auto alive = std::make_shared<bool>(true);
    // The caller goes away once the first file that opens has reached the receiver.
    QObject::connect(receiver.get(), &FileTransferService::changed, receiver.get(),
                     [&] { *alive = *alive && receiver->transfers().isEmpty(); });
    ASSERT_TRUE(run(
        {missingFile(QStringLiteral("first.txt")), localFile(QStringLiteral("second.txt"), "2"),
         missingFile(QStringLiteral("third.txt")), localFile(QStringLiteral("fourth.txt"), "4")},
        alive));
    // first.txt fails while the caller is still there and is reported. second.txt is under way
    // when the flag drops and still runs to its "fd", because the loop reads the flag only between
    // steps. third.txt is never tried, so its missing file brings no second report, and fourth.txt
    // is never offered.
    EXPECT_EQ(
        failures,
        QStringList{QStringLiteral("Failed to send \"first.txt\": No such file or directory")});
    EXPECT_EQ(sentSequence(), (QStringList{QStringLiteral("fm:second.txt"), QStringLiteral("fd")}));
}

}  // namespace
}  // namespace pellora

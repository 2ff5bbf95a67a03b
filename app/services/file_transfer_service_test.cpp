// Two file transfer services back to back over an in-process channel that behaves like the
// control data channel, and single services fed with crafted messages (the peer is not
// trusted). Received files go to a scratch downloads folder.

#include "services/file_transfer_service.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QBuffer>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>

#include "core/utf8.h"
#include "services/file_transfer_sha256.h"
#include "services/testing/file_transfer_link.h"
#include "services/testing/generated_stream.h"
#include "services/testing/small_disk.h"
#include "services/testing/wait_until.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::FileTransferLink;
using test_support::finish;
using test_support::GeneratedStream;
using test_support::SmallDisk;
using test_support::start;
using test_support::waitUntil;
using Json = nlohmann::ordered_json;

// Returns empty bytes when the file cannot be opened, so a missing file and an empty one look the
// same. Tests that expect an empty file therefore also check the status and the saved path.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Lists plain files by name, hidden ones included, but no folders. A leftover .partial folder
// therefore does not show up in the listing of its parent, and a folder that does not exist gives
// an empty list, just like an empty one.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Returns a copy taken at the time of the call. To see later progress or a new status, look the
// item up again.
std::optional<FileTransferItem> itemById(const FileTransferService& service, const QString& id) {
    for (const auto& item : service.transfers()) {
        if (item.id == id) return item;
    }
    return std::nullopt;
}

// False for an unknown ID as well, so a wait on this also covers the time before the item is
// listed. An item that was cleared from the list never counts as ended.
bool ended(const FileTransferService& service, const QString& id) {
    const auto item = itemById(service, id);
    return item && item->status != TransferStatus::active;
}

// Accepts every offer `service` gets, as a user who always says yes.
void acceptEverything(FileTransferService& service) {
    // The service is both signal source and context, so the connection ends with it and has to be
    // made again after makeServices builds new services. Offers that are already pending are not
    // accepted here; they wait for the next changed signal.
    QObject::connect(&service, &FileTransferService::changed, &service, [&service] {
        for (const FileOffer& offer : service.pendingOffers()) start(service.acceptOffer(offer.id));
    });
}

// Scratch folders for received files: <root>/Downloads, <root>/Documents.
class Scratch {
  public:
    // The paths are worked out now and captured by value, so the functions do not refer back to
    // this object. No folder is created here, which lets tests check that a service leaves none
    // behind.
    ReceivedFileLocations locations() const {
        ReceivedFileLocations l;
        l.downloadsDir = [p = root.filePath(fromUtf8("Downloads"))] { return p; };
        l.documentsDir = [p = root.filePath(fromUtf8("Documents"))] { return p; };
        return l;
    }
    QString folder() const { return root.filePath(fromUtf8("Downloads/Pellora")); }
    // The hidden folder of files being received.
    QString temp() const { return root.filePath(fromUtf8("Downloads/Pellora/.partial")); }
    // Deletes the whole tree when destroyed. The fixtures declare their Scratch first, so it is
    // destroyed last, after the services that write below it.
    QTemporaryDir root;
};

// Fixture with a sending and a receiving service joined by a link. The link's aToB direction
// carries what the sender sends, bToA the receiver's answers. Tests that need other timing,
// channel options or folders set them up and call makeServices again.
class FileTransferPairTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.root.isValid());
        // Has to be set before makeServices, which hands the timing to the constructors.
        timing.offerTimeout = 2s;
        makeServices(FileTransferLink::Options{});
    }
    void TearDown() override {
        // The link goes first because it was built on references to both services and must not
        // deliver to one that is gone.
        link.reset();
        sender.reset();
        receiver.reset();
        test_support::spinFor(30ms);  // lets detached work of this test finish here
    }
    // Builds a fresh pair and link, and may be called again in the middle of a test. Settings,
    // signal connections and transfers of the previous pair are lost, so a test connects its
    // handlers and configures the receiver after this call.
    void makeServices(FileTransferLink::Options options,
                      ReceivedFileLocations receiverLocations = {}) {
        // The old link is dropped before the services it refers to are replaced.
        link.reset();
        sender = std::make_unique<FileTransferService>(timing, scratch.locations());
        // Given locations count only when their downloadsDir is set; otherwise the receiver uses
        // the scratch folders, as the sender does.
        receiver = std::make_unique<FileTransferService>(
            timing, receiverLocations.downloadsDir ? receiverLocations : scratch.locations());
        link = std::make_unique<FileTransferLink>(*sender, *receiver, options);
    }
    // The receiver's item of a transfer once it has ended.
    std::optional<FileTransferItem> receiverOutcome(const QString& id) {
        // The sender finishes once its last message is handed over, without waiting for the
        // receiver to check and store the file. The receiver's result can therefore come later and
        // has to be waited for. A timeout gives an empty optional, which callers assert on.
        if (!waitUntil([&] { return ended(*receiver, id); }, 20s)) return std::nullopt;
        return itemById(*receiver, id);
    }
    // Returns the offer that has waited longest, or an empty string if none arrives in 10 seconds.
    QString waitForOfferId() {
        if (!waitUntil([&] { return !receiver->pendingOffers().isEmpty(); }, 10s)) return {};
        return receiver->pendingOffers().front().id;
    }
    // Picks the sender's messages of one type for one transfer out of the link's record. A message
    // without an ID reads as having an empty one and so does not match a real transfer.
    std::vector<Json> sentOfType(std::string_view type, const QString& id) {
        std::vector<Json> out;
        for (const Json& m : FileTransferLink::ofType(link->aToB(), type)) {
            if (m.value("id", std::string()) == id.toStdString()) out.push_back(m);
        }
        return out;
    }

    Scratch scratch;
    FileTransferTiming timing;
    std::unique_ptr<FileTransferService> sender;
    std::unique_ptr<FileTransferService> receiver;
    std::unique_ptr<FileTransferLink> link;
};

TEST_F(FileTransferPairTest, FilesOfEverySizeArriveWholeInNumberedChunks) {
    acceptEverything(*receiver);
    struct Case {
        qint64 size;
        std::vector<qint64> chunks;
    };
    // The sizes sit around the chunk limit of 24576 bytes. An empty file has no chunk message at
    // all, a file of exactly 24576 bytes is not followed by an empty chunk, and one byte more
    // gives a second chunk of 1 byte. 3 * 24576 + 5 = 73733 bytes give three full chunks and one
    // of 5.
    const std::vector<Case> cases = {
        {0, {}},
        {1, {1}},
        {24576, {24576}},
        {24577, {24576, 1}},
        {3 * 24576 + 5, {24576, 24576, 24576, 5}},
    };
    for (const Case& c : cases) {
        for (const bool stream : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.size << (stream ? " stream" : " bytes"));
            const QString name = QStringLiteral("f-%1-%2.bin").arg(c.size).arg(stream);
            // The same size and seed 7 are used for the bytes and for the stream, so both ways of
            // sending must deliver this content and the same checksum.
            const QByteArray content = GeneratedStream::contents(c.size, 7);
            const auto sent =
                stream ? finish(sender->sendFileStream(
                             name, c.size, std::make_unique<GeneratedStream>(c.size, 7, 10000)))
                       : finish(sender->sendFile(content, name));
            ASSERT_TRUE(sent);
            EXPECT_EQ(sent->status, TransferStatus::completed) << sent->reason.toStdString();
            EXPECT_EQ(sent->transferred, c.size);
            // The ID is "ft-", a decimal number, a dash and a lowercase hexadecimal number of at
            // most 8 digits without leading zeros. "ft-12-0" and "ft-12-1f" match, "ft-12-01" does
            // not.
            EXPECT_TRUE(QRegularExpression(fromUtf8("^ft-[0-9]+-(0|[1-9a-f][0-9a-f]{0,7})$"))
                            .match(sent->id)
                            .hasMatch())
                << sent->id.toStdString();

            const auto received = receiverOutcome(sent->id);
            ASSERT_TRUE(received);
            EXPECT_EQ(received->status, TransferStatus::completed)
                << received->reason.toStdString();
            EXPECT_EQ(received->savedPath, QDir(scratch.folder()).filePath(name));
            EXPECT_EQ(readAll(received->savedPath), content);
            // Holds for the empty file too: a completed transfer of 0 bytes reports full progress
            // rather than dividing zero by zero.
            EXPECT_DOUBLE_EQ(received->progress(), 1.0);

            const QString sha = TransferSha256::of(content);
            const auto offers = sentOfType("fm", sent->id);
            ASSERT_EQ(offers.size(), 1u);
            // The JSON type keeps keys in the order they were inserted, so this compares the order
            // of the fields as well as their presence.
            std::vector<std::string> keys;
            for (const auto& [key, value] : offers[0].items()) keys.push_back(key);
            const std::vector<std::string> withSha = {"t", "id", "name", "size", "sha", "v"};
            const std::vector<std::string> withoutSha = {"t", "id", "name", "size", "v"};
            // A file sent from memory can be hashed before it is offered. A stream has not been
            // read yet at that point, so its offer has no checksum and the receiver gets it with
            // the done message, which carries one in both cases.
            EXPECT_EQ(keys, stream ? withoutSha : withSha);
            EXPECT_EQ(offers[0]["size"], c.size);
            EXPECT_EQ(offers[0]["v"], 2);
            if (!stream) {
                EXPECT_EQ(offers[0]["sha"], sha.toStdString());
            }

            const auto chunks = sentOfType("fc", sent->id);
            ASSERT_EQ(chunks.size(), c.chunks.size());
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                EXPECT_EQ(chunks[i]["seq"], i);
                EXPECT_EQ(chunks[i]["bytes"], c.chunks[i]);
            }
            const auto done = sentOfType("fd", sent->id);
            ASSERT_EQ(done.size(), 1u);
            EXPECT_EQ(done[0]["sha"], sha.toStdString());
        }
    }
    // Checked once after all sizes and both ways of sending, so a partial file left by any of them
    // is found.
    EXPECT_TRUE(entries(scratch.temp()).isEmpty());
}

TEST_F(FileTransferPairTest, StreamingWaitsForTheChannelToDrain) {
    FileTransferLink::Options options;
    options.bytesPerTurn = 64 * 1024;  // a slow channel: the sender must wait between chunks
    makeServices(options);
    acceptEverything(*receiver);
    // Eight times the 1 MiB that the last check allows in flight, so the sender cannot pass by
    // queueing everything at once. The extra 33000 bytes there leave room for one chunk message:
    // 24576 bytes become 32768 Base64 characters, which leaves 232 for the other fields.
    constexpr qint64 kSize = 8 * 1024 * 1024;
    const auto sent = finish(sender->sendFileStream(fromUtf8("big.bin"), kSize,
                                                    std::make_unique<GeneratedStream>(kSize, 3)));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, TransferStatus::completed);
    const auto received = receiverOutcome(sent->id);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->status, TransferStatus::completed);
    QFile saved(received->savedPath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The saved file is hashed in pieces of 1 MiB, so it is never held in memory as a whole, and
    // compared with the digest for the same size and seed.
    TransferSha256 hash;
    while (!saved.atEnd()) hash.update(saved.read(1 << 20));
    EXPECT_EQ(hash.finish(), GeneratedStream::shaOf(kSize, 3));
    // Never more than the drain limit plus one chunk message in flight.
    EXPECT_LE(link->aToB().peakBuffered, 1024u * 1024u + 33000u);
}

// The two files take 5 and 3 chunks. Chunks or checksums credited to the wrong transfer would show
// up as wrong content or a failed status.
TEST_F(FileTransferPairTest, TwoSendsAtOnceInterleaveAndBothArrive) {
    acceptEverything(*receiver);
    const QByteArray a = GeneratedStream::contents(100000, 1);
    const QByteArray b = GeneratedStream::contents(70000, 2);
    // The results live behind shared pointers and not in plain locals, because a failed ASSERT
    // returns from the test body while a send may still be running and about to store its result.
    auto first = std::make_shared<std::optional<FileTransferItem>>();
    auto second = std::make_shared<std::optional<FileTransferItem>>();
    QCoro::Task<> one =
        test_support::detail::storeResult(sender->sendFile(a, fromUtf8("a.bin")), first);
    QCoro::Task<> two =
        test_support::detail::storeResult(sender->sendFile(b, fromUtf8("b.bin")), second);
    ASSERT_TRUE(waitUntil([&] { return first->has_value() && second->has_value(); }, 20s));
    // The two stars reach through the shared pointer and then the optional. Both hold a value here
    // because the wait above was asserted.
    for (const auto& [sent, content] : {std::pair{**first, a}, std::pair{**second, b}}) {
        EXPECT_EQ(sent.status, TransferStatus::completed);
        const auto received = receiverOutcome(sent.id);
        ASSERT_TRUE(received);
        EXPECT_EQ(readAll(received->savedPath), content);
    }
}

TEST_F(FileTransferPairTest, DeclinedOfferCancelsTheSenderAndLeavesNothing) {
    // Started and not waited for: the send ends only when the offer is answered, and that happens
    // further down in this same function.
    start(sender->sendFile(QByteArray("hello"), fromUtf8("hello.txt")));
    const QString id = waitForOfferId();
    ASSERT_FALSE(id.isEmpty());
    // Copied before the rejection, which takes the offer off the receiver's list.
    const FileOffer offer = receiver->pendingOffers().front();
    EXPECT_EQ(offer.name, fromUtf8("hello.txt"));
    EXPECT_EQ(offer.size, 5);
    EXPECT_EQ(offer.sha, TransferSha256::of("hello"));

    ASSERT_TRUE(finish(receiver->rejectOffer(id)));
    // The refusal still has to travel over the link, so the sender's item ends some time after
    // rejectOffer has finished. Once this wait succeeds the item exists and can be dereferenced.
    ASSERT_TRUE(waitUntil([&] { return ended(*sender, id); }));
    const auto item = itemById(*sender, id);
    EXPECT_EQ(item->status, TransferStatus::cancelled);
    EXPECT_EQ(item->reason, fromUtf8("Declined by receiver"));
    EXPECT_TRUE(receiver->pendingOffers().isEmpty());
    // An offer the user declines leaves no item on the receiving side. This differs from an offer
    // the service refuses by itself, which is listed as failed.
    EXPECT_TRUE(receiver->transfers().isEmpty());
    EXPECT_TRUE(sentOfType("fc", id).empty());
    // The folder is not created for an offer that is merely shown.
    EXPECT_FALSE(QFileInfo::exists(scratch.folder()));
}

TEST_F(FileTransferPairTest, RefusedOffersShowTheRefusalOnBothSides) {
    struct Case {
        const char* label;
        std::function<void(FileTransferService&)> configure;
        qint64 size;
        QString reason;
    };
    // The second case is one byte over the limit, 3145729 bytes against 3145728, and the text
    // shows the limit in units of 1048576 bytes. Nobody accepts or rejects here: the service has
    // to refuse without asking the user.
    const std::vector<Case> cases = {
        {"disabled", [](FileTransferService& s) { s.setEnabled(false); }, 10,
         fromUtf8("File transfer is disabled on this desk")},
        {"too large", [](FileTransferService& s) { s.setMaxFileBytes(3 * 1048576); },
         3 * 1048576 + 1, fromUtf8("File too large (limit 3 MB)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh pair for each case keeps a setting such as the disabled state from carrying over
        // to the next one.
        makeServices(FileTransferLink::Options{});
        c.configure(*receiver);
        const auto sent = finish(sender->sendFileStream(
            fromUtf8("x.bin"), c.size, std::make_unique<GeneratedStream>(c.size, 1)));
        ASSERT_TRUE(sent);
        // One refusal is recorded differently on the two sides: cancelled for the sender, who was
        // told, and failed for the receiver, who decided. The reason is the same text on both. The
        // receiver's item needs no wait, since the sender ends on the receiver's answer.
        EXPECT_EQ(sent->status, TransferStatus::cancelled);
        EXPECT_EQ(sent->reason, c.reason);
        const auto refused = itemById(*receiver, sent->id);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, TransferStatus::failed);
        EXPECT_EQ(refused->direction, TransferDirection::receiving);
        EXPECT_EQ(refused->reason, c.reason);
        EXPECT_EQ(refused->size, c.size);
        EXPECT_TRUE(receiver->pendingOffers().isEmpty());
    }
}

TEST_F(FileTransferPairTest, OffersThatDoNotFitTheFreeSpaceAreRefusedAndLeaveNothing) {
    const QString diskPath = scratch.root.filePath(fromUtf8("disk"));
    SmallDisk disk(diskPath, "1m");
    // Mounting depends on the rights of the process and on the machine, so the test is skipped
    // rather than failed where it is not possible.
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error();
    ReceivedFileLocations onDisk;
    // Both locations point at the small disk, so a file that does not fit has no roomier folder to
    // end up in.
    onDisk.downloadsDir = [diskPath] { return diskPath; };
    onDisk.documentsDir = [diskPath] { return diskPath; };
    makeServices(FileTransferLink::Options{}, onDisk);
    // The disk has 1024 KiB, so with this margin at most 960 KiB can be promised. The offers of
    // 400 and 600 KiB below each fit alone but make 1000 KiB together. Without the margin their
    // sum would still be below the size of the disk.
    receiver->setFreeSpaceMargin(64 * 1024);

    // Larger than the whole disk.
    auto sent = finish(sender->sendFile(QByteArray(2 * 1048576, 'x'), fromUtf8("big.bin")));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, TransferStatus::cancelled);
    EXPECT_EQ(sent->reason, fromUtf8("Not enough free space on this desk"));
    auto refused = itemById(*receiver, sent->id);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, TransferStatus::failed);
    EXPECT_EQ(refused->reason, fromUtf8("Not enough free space on this desk"));
    EXPECT_TRUE(disk.contents().isEmpty()) << disk.contents().join(u' ').toStdString();

    // Two offers that fit one at a time but not together: the one waiting for an answer
    // counts, and the second is refused.
    start(sender->sendFile(QByteArray(400 * 1024, 'a'), fromUtf8("a.bin")));
    // The first offer has to be pending before the second is sent; otherwise the order of arrival,
    // and with it the one that is refused, would not be fixed.
    ASSERT_TRUE(waitUntil([&] { return receiver->pendingOffers().size() == 1; }));
    sent = finish(sender->sendFile(QByteArray(600 * 1024, 'b'), fromUtf8("b.bin")));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->reason, fromUtf8("Not enough free space on this desk"));
    // Gives back the 400 KiB counted for a.bin, so the next 600 KiB fit again. The offer has to be
    // gone before everything is accepted automatically, or a.bin could be taken as well.
    finish(receiver->rejectOffer(receiver->pendingOffers().front().id));

    // Alone, it fits and arrives; nothing but the file is left on the disk.
    acceptEverything(*receiver);
    const QByteArray content(600 * 1024, 'c');
    sent = finish(sender->sendFile(content, fromUtf8("c.bin")));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, TransferStatus::completed) << sent->reason.toStdString();
    const auto received = receiverOutcome(sent->id);
    ASSERT_TRUE(received);
    ASSERT_EQ(received->status, TransferStatus::completed);
    EXPECT_EQ(readAll(received->savedPath), content);
    // Just the folder and the file: the hidden folder for partial files has to be gone too.
    EXPECT_EQ(disk.contents(), (QStringList{diskPath + fromUtf8("/Pellora"),
                                            diskPath + fromUtf8("/Pellora/c.bin")}));
}

// A peer cannot grow the receiver's lists without limit: offers beyond the pending cap are
// refused, and only the newest refusals stay listed.
TEST_F(FileTransferPairTest, OffersBeyondTheCapAreRefused) {
    // Enough offers to fill the pending list, then the list of refusals, and to push the 8 oldest
    // refusals out of it again.
    const int offers =
        FileTransferService::kMaxPendingOffers + FileTransferService::kMaxRefusedItems + 8;
    for (int i = 0; i < offers; ++i) {
        // Fed straight into the receiver one at a time, so the offers are handled in the order of
        // their numbers. The answers still leave through the link.
        finish(receiver->handleControlMessage({{"t", "fm"},
                                               {"id", "o" + std::to_string(i)},
                                               {"name", "n.txt"},
                                               {"size", 3},
                                               {"v", 2}}));
    }
    ASSERT_EQ(receiver->pendingOffers().size(), FileTransferService::kMaxPendingOffers);
    // Pending offers are listed oldest first, so the last one is the newest that still fitted.
    // Refused items are listed the other way round.
    EXPECT_EQ(receiver->pendingOffers().back().id,
              QStringLiteral("o%1").arg(FileTransferService::kMaxPendingOffers - 1));
    const QList<FileTransferItem> listed = receiver->transfers();
    ASSERT_EQ(listed.size(), FileTransferService::kMaxRefusedItems);
    EXPECT_EQ(listed.front().id, QStringLiteral("o%1").arg(offers - 1));  // newest first
    for (const FileTransferItem& item : listed) {
        EXPECT_EQ(item.status, TransferStatus::failed);
        EXPECT_EQ(item.reason, fromUtf8("Too many files offered at once"));
    }
    // Every refused offer was answered, listed or not.
    const auto answered = [&] {
        return static_cast<int>(FileTransferLink::ofType(link->bToA(), "fx").size());
    };
    // Answers cross the link over several turns of the event loop, so the count is waited for. It
    // must reach kMaxRefusedItems + 8, more than the number of refusals still listed.
    EXPECT_TRUE(waitUntil([&] {
        return answered() == offers - FileTransferService::kMaxPendingOffers;
    })) << answered();

    // An answered offer makes room for the next.
    finish(receiver->rejectOffer(fromUtf8("o0")));
    finish(receiver->handleControlMessage(
        {{"t", "fm"}, {"id", "late"}, {"name", "n.txt"}, {"size", 3}, {"v", 2}}));
    EXPECT_EQ(receiver->pendingOffers().back().id, fromUtf8("late"));
}

TEST_F(FileTransferPairTest, AnUnansweredOfferTimesOutAndIsWithdrawn) {
    // The timeout reaches the services through their constructors, so the pair has to be built
    // again after changing it. No handler accepts the offer, which makes the sender run into the
    // timeout.
    timing.offerTimeout = 150ms;
    makeServices(FileTransferLink::Options{});
    const auto sent = finish(sender->sendFile(QByteArray("abc"), fromUtf8("a.txt")));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, TransferStatus::failed);
    // The text shown to the sending user differs from the reason sent to the peer, which is just
    // "Offer timed out".
    EXPECT_EQ(sent->reason, fromUtf8("Receiver did not accept the file (it may need an update)"));
    const auto cancels = sentOfType("fx", sent->id);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]["reason"], "Offer timed out");
    // The sender ends as soon as it gives up, while its cancel may still be on the way to the
    // receiver. The withdrawn offer then disappears without leaving an item.
    ASSERT_TRUE(waitUntil([&] { return receiver->pendingOffers().isEmpty(); }));
    EXPECT_TRUE(receiver->transfers().isEmpty());
}

TEST_F(FileTransferPairTest, CancellingMidStreamEndsBothSidesAndDeletesThePartialFile) {
    for (const bool senderCancels : {true, false}) {
        SCOPED_TRACE(senderCancels ? "sender cancels" : "receiver cancels");
        FileTransferLink::Options slow;
        // Close to one chunk message per turn, as 24576 bytes of data take a little over 32768
        // characters. Together with the 64 MiB below, or 2731 chunks, this leaves plenty of the
        // transfer to go when the cancel comes.
        slow.bytesPerTurn = 40 * 1024;
        makeServices(slow);
        acceptEverything(*receiver);
        constexpr qint64 kSize = 64 * 1024 * 1024;
        auto done = std::make_shared<std::optional<FileTransferItem>>();
        QCoro::Task<> sending = test_support::detail::storeResult(
            sender->sendFileStream(fromUtf8("big.bin"), kSize,
                                   std::make_unique<GeneratedStream>(kSize, 5)),
            done);
        // Four chunks make 98304 bytes, so more than 100000 means that at least five were counted.
        // This makes sure that the cancel hits a running stream with a partial file on disk.
        ASSERT_TRUE(waitUntil([&] {
            const auto items = receiver->transfers();
            return !items.isEmpty() && items.front().transferred > 100000;
        }));
        const QString id = receiver->transfers().front().id;
        EXPECT_EQ(entries(scratch.temp()).size(), 1);
        (senderCancels ? *sender : *receiver).cancelTransfer(id);

        ASSERT_TRUE(waitUntil([&] { return done->has_value(); }, 20s));
        const FileTransferItem sent = **done;
        EXPECT_EQ(sent.status, TransferStatus::cancelled);
        // The side that cancels keeps an empty reason, as its user knows why. The other side is
        // shown who cancelled. Both end as cancelled and not as failed.
        EXPECT_EQ(sent.reason, senderCancels ? QString() : fromUtf8("Cancelled by receiver"));
        EXPECT_LT(sent.transferred, kSize);
        const auto received = receiverOutcome(id);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->status, TransferStatus::cancelled);
        EXPECT_EQ(received->reason, senderCancels ? fromUtf8("Cancelled by sender") : QString());
        test_support::spinFor(50ms);  // chunks still on their way are dropped quietly
        // Looked up again after the late chunks have arrived: they must not bring the transfer
        // back or turn it into a failure.
        EXPECT_EQ(itemById(*receiver, id)->status, TransferStatus::cancelled);
        EXPECT_TRUE(entries(scratch.temp()).isEmpty());
        EXPECT_TRUE(entries(scratch.folder()).isEmpty());
    }
}

TEST_F(FileTransferPairTest, ChunksDamagedInTransitFailTheTransfer) {
    struct Case {
        const char* label;
        // True puts in a character that cannot be decoded. False swaps in another valid one, so
        // the data still decodes to the same length and nothing but the checksum can reveal it.
        bool toInvalid;
        QString receiverReason;
        TransferStatus senderStatus;
        QString senderReason;
    };
    const std::vector<Case> cases = {
        // The sender only learns of the damage when it is told, which it is not for a wrong
        // checksum.
        {"changed byte", false, fromUtf8("Checksum mismatch"), TransferStatus::completed,
         QString()},
        {"not Base64", true, fromUtf8("Corrupt chunk"), TransferStatus::cancelled,
         fromUtf8("Corrupt chunk")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FileTransferLink::Options slow;  // the receiver's answer arrives while streaming
        // 2,000,000 bytes take 82 chunks, and at most about 64 KiB may be queued before the sender
        // waits. Most of the file is therefore still unsent when the receiver's complaint about
        // the first chunk comes back.
        slow.bytesPerTurn = 40 * 1024;
        slow.drainLimit = 64 * 1024;
        makeServices(slow);
        acceptEverything(*receiver);
        // The lambda is mutable and keeps its own done flag, so just the first chunk is changed
        // and the rest pass untouched.
        link->aToB().tamper = [toInvalid = c.toInvalid, done = false](Json& m) mutable {
            if (done || m.value("t", std::string()) != "fc") return;
            done = true;
            auto data = m["data"].get<std::string>();
            if (toInvalid) {
                data[5] = '!';
            } else {
                // An 'A' becomes 'B' and anything else becomes 'A', so the character is different
                // whatever the content was.
                data[5] = data[5] == 'A' ? 'B' : 'A';
            }
            m["data"] = data;
        };
        const QByteArray content = GeneratedStream::contents(2'000'000, 9);
        const auto sent = finish(sender->sendFile(content, fromUtf8("d.bin")));
        ASSERT_TRUE(sent);
        // A sender counts as completed once everything is sent, and a wrong checksum is not
        // reported back to it. Undecodable data is reported at once and cancels the sender while
        // it is still streaming.
        EXPECT_EQ(sent->status, c.senderStatus);
        EXPECT_EQ(sent->reason, c.senderReason);
        const auto received = receiverOutcome(sent->id);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->status, TransferStatus::failed);
        EXPECT_EQ(received->reason, c.receiverReason);
        EXPECT_TRUE(received->savedPath.isEmpty());
        EXPECT_TRUE(entries(scratch.temp()).isEmpty());
        EXPECT_TRUE(entries(scratch.folder()).isEmpty());
    }
}

TEST_F(FileTransferPairTest, AStreamOfTheWrongSizeFailsOnBothSides) {
    struct Case {
        qint64 announced;
        qint64 actual;
        QString senderReason;
        QString receiverReason;
    };
    // In the first case the stream ends after 60000 bytes, which shows only at its end. In the
    // second, two chunks make 49152 bytes and the next piece would pass the announced 50000, so
    // the sender stops there.
    const std::vector<Case> cases = {
        {100000, 60000, fromUtf8("File size changed while sending (60000 of 100000 bytes)"),
         fromUtf8("Size mismatch")},
        {50000, 60000, fromUtf8("File is larger than announced"),
         fromUtf8("File is larger than announced")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.senderReason.toStdString());
        makeServices(FileTransferLink::Options{});
        acceptEverything(*receiver);
        const auto sent = finish(sender->sendFileStream(
            fromUtf8("s.bin"), c.announced, std::make_unique<GeneratedStream>(c.actual, 1, 24576)));
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->status, TransferStatus::failed);
        EXPECT_EQ(sent->reason, c.senderReason);
        const auto received = receiverOutcome(sent->id);
        ASSERT_TRUE(received);
        // The fault lies with the sender, so its item is failed. The receiver is told through a
        // cancel and ends as cancelled, with a shorter reason in the first case.
        EXPECT_EQ(received->status, TransferStatus::cancelled);
        EXPECT_EQ(received->reason, c.receiverReason);
        EXPECT_TRUE(entries(scratch.temp()).isEmpty());
        EXPECT_TRUE(entries(scratch.folder()).isEmpty());
    }
}

TEST_F(FileTransferPairTest, PeerNamesAreMadeSafeAndStayInTheFolder) {
    acceptEverything(*receiver);
    const QString longStem(300, QLatin1Char('n'));
    // Only the part after the last slash or backslash is used. Forbidden and control characters
    // become underscores and leading dots are dropped. If nothing is left, the name is file.bin. A
    // Windows device name gets an underscore in front even with an extension. The long name is cut
    // to 180 characters with the last extension kept: 177 letters plus ".gz", so ".tar" is lost.
    const std::vector<std::pair<QString, QString>> cases = {
        {fromUtf8("../../etc/passwd"), fromUtf8("passwd")},
        {fromUtf8("C:\\Users\\x\\report.pdf"), fromUtf8("report.pdf")},
        {fromUtf8("a<b>c:d|e?f*g.txt"), fromUtf8("a_b_c_d_e_f_g.txt")},
        {fromUtf8("tab\there\nnew.txt"), fromUtf8("tab_here_new.txt")},
        {fromUtf8("...."), fromUtf8("file.bin")},
        {fromUtf8("dir/"), fromUtf8("file.bin")},
        {fromUtf8(".bashrc"), fromUtf8("bashrc")},
        {fromUtf8("Lpt1.log"), fromUtf8("_Lpt1.log")},
        {longStem + fromUtf8(".tar.gz"), QString(177, QLatin1Char('n')) + fromUtf8(".gz")},
    };
    for (const auto& [sentName, savedName] : cases) {
        SCOPED_TRACE(sentName.toStdString());
        const auto sent = finish(sender->sendFile(QByteArray("x"), sentName));
        ASSERT_TRUE(sent);
        const auto received = receiverOutcome(sent->id);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->name, savedName);
        EXPECT_EQ(received->status, TransferStatus::completed);
        const QFileInfo saved(received->savedPath);
        // The file must lie directly in the folder, not in a folder below it and not outside.
        EXPECT_EQ(saved.absolutePath(), QFileInfo(scratch.folder()).absoluteFilePath());
        // All cases share one folder and two of them end up as file.bin, so the second of these is
        // saved with a prefix and an underscore in front. The name in the item stays without the
        // prefix.
        EXPECT_TRUE(saved.fileName() == savedName ||
                    saved.fileName().endsWith(QLatin1Char('_') + savedName))
            << saved.fileName().toStdString();
    }
    // Nothing landed anywhere else.
    EXPECT_EQ(QDir(scratch.root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{fromUtf8("Downloads")});
    // The hidden folder is checked separately, as the listing above covers just the scratch root
    // and leaves hidden entries out. It has to be removed once no transfer needs it.
    EXPECT_FALSE(QFileInfo::exists(scratch.temp()));
}

TEST_F(FileTransferPairTest, ATakenNameGetsTheMillisecondPrefix) {
    acceptEverything(*receiver);
    QStringList saved;
    // The second file is sent after the first has been stored, so the name is certain to be taken
    // by then.
    for (const QByteArray& content : {QByteArray("first"), QByteArray("second")}) {
        const auto sent = finish(sender->sendFile(content, fromUtf8("report.pdf")));
        ASSERT_TRUE(sent);
        const auto received = receiverOutcome(sent->id);
        ASSERT_TRUE(received);
        EXPECT_EQ(readAll(received->savedPath), content);
        saved.append(QFileInfo(received->savedPath).fileName());
    }
    EXPECT_EQ(saved[0], fromUtf8("report.pdf"));
    EXPECT_TRUE(QRegularExpression(fromUtf8("^[0-9]{13}_report\\.pdf$")).match(saved[1]).hasMatch())
        << saved[1].toStdString();
    // The first file must still have its own content: a second file of the same name may not
    // replace it.
    EXPECT_EQ(readAll(QDir(scratch.folder()).filePath(fromUtf8("report.pdf"))),
              QByteArray("first"));
}

TEST_F(FileTransferPairTest, AFullDiskFailsTheTransferCleanly) {
    FileTransferLink::Options slow;  // the receiver's answer arrives while streaming
    slow.bytesPerTurn = 40 * 1024;
    slow.drainLimit = 64 * 1024;
    makeServices(slow);
    acceptEverything(*receiver);
    // The file-size limit makes the file system refuse the write that crosses it, as a full
    // disk does; SIGXFSZ would otherwise end the process.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With the signal ignored, a write past the limit fails with an error code that the service
    // can handle. The earlier handler is kept so it can be put back.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Lowers the soft limit and leaves the hard one alone, so the process may raise it again
    // afterwards. 100 KiB are 102400 bytes; four chunks make 98304, so the bytes of the fifth
    // cross the limit.
    limited.rlim_cur = 100 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto sent =
        finish(sender->sendFile(GeneratedStream::contents(2'000'000, 4), fromUtf8("full.bin")));
    // No ASSERT may stand between setting the limit and restoring it. It would return from the
    // test with the limit still in force for the whole process and every later test, so the
    // results are checked further down.
    std::optional<FileTransferItem> received;
    if (sent) received = receiverOutcome(sent->id);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(sent);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->status, TransferStatus::failed);
    // This is the system's text for the failed write, not the service's own message about its size
    // limit, which also names the limit in MB.
    EXPECT_EQ(received->reason, fromUtf8("Write failed: File too large"));
    EXPECT_EQ(sent->status, TransferStatus::cancelled);
    EXPECT_EQ(sent->reason, fromUtf8("Write failed: File too large"));
    EXPECT_TRUE(entries(scratch.temp()).isEmpty());
    // Not even the Pellora folder remains when its only transfer failed.
    EXPECT_FALSE(QFileInfo::exists(scratch.folder()));
}

TEST_F(FileTransferPairTest, StorageFailuresAreReportedAndLeaveNothing) {
    // The downloads folder is a file: there is no folder to write the file in.
    QFile blocker(scratch.root.filePath(fromUtf8("Downloads")));
    // Opening for writing creates the file, which takes the place of the folder the service would
    // use. Creating anything below it then fails.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    makeServices(FileTransferLink::Options{});
    acceptEverything(*receiver);
    auto sent = finish(sender->sendFile(QByteArray("abc"), fromUtf8("a.txt")));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, TransferStatus::cancelled);
    // The sender gets a general sentence, while the receiver's own item carries the details. The
    // path on the receiving machine is thus not sent to the peer.
    EXPECT_EQ(sent->reason, fromUtf8("Receiver cannot save the file"));
    auto received = itemById(*receiver, sent->id);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->status, TransferStatus::failed);
    EXPECT_EQ(received->reason,
              QStringLiteral("Cannot create file: Cannot create folder %1/Pellora/.partial: Not a "
                             "directory")
                  .arg(scratch.root.filePath(fromUtf8("Downloads"))));
    EXPECT_TRUE(entries(scratch.temp()).isEmpty());
}

TEST_F(FileTransferPairTest, ALostChannelFailsTheSender) {
    // Closed before the offer.
    link->setOpen(false);
    auto sent = finish(sender->sendFile(QByteArray("abc"), fromUtf8("a.txt")));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, TransferStatus::failed);
    EXPECT_EQ(sent->reason, fromUtf8("Connection closed"));

    // Closed while streaming.
    makeServices(FileTransferLink::Options{});
    acceptEverything(*receiver);
    // Closes the channel from within the receiver's own change signal as soon as the first bytes
    // are counted. That is certainly after the acceptance and, with 4,000,000 bytes or 163 chunks
    // to send, well before the end.
    QObject::connect(receiver.get(), &FileTransferService::changed, receiver.get(), [&] {
        const auto items = receiver->transfers();
        if (!items.isEmpty() && items.front().transferred > 0) link->setOpen(false);
    });
    sent = finish(sender->sendFileStream(fromUtf8("b.bin"), 4'000'000,
                                         std::make_unique<GeneratedStream>(4'000'000, 1)));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, TransferStatus::failed);
    EXPECT_EQ(sent->reason, fromUtf8("Connection closed during transfer"));
}

TEST_F(FileTransferPairTest, AChannelThatDoesNotDrainFailsTheSender) {
    FileTransferLink::Options options;
    // The file is far larger than this limit, so the sender has to wait for the channel soon. With
    // the channel paused that wait can end only through the short timeout.
    options.drainLimit = 64 * 1024;
    options.drainTimeout = 200ms;
    makeServices(options);
    acceptEverything(*receiver);
    // Deliver the offer and acceptance, then stall the sender's direction.
    QObject::connect(receiver.get(), &FileTransferService::changed, receiver.get(), [&] {
        const auto items = receiver->transfers();
        // Pausing keeps the channel open, so the sender fails because the channel does not drain
        // and not because the connection is closed. The receiver has an item only after accepting,
        // so the offer itself is already through.
        if (!items.isEmpty()) link->setPaused(link->aToB(), true);
    });
    const auto sent = finish(sender->sendFileStream(
        fromUtf8("s.bin"), 1'000'000, std::make_unique<GeneratedStream>(1'000'000, 1)));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, TransferStatus::failed);
    EXPECT_EQ(sent->reason, fromUtf8("Data channel is not draining"));
    // The cancel is recorded although the direction is paused: it was sent, but waits behind the
    // chunks until the pause ends.
    const auto cancels = sentOfType("fx", sent->id);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]["reason"], "Sender error");
    // Without this the next change of the receiver would pause the link again and the cancel would
    // never arrive. It also drops the handler that accepts offers, which is not needed any more.
    QObject::disconnect(receiver.get(), nullptr, receiver.get(), nullptr);
    link->setPaused(link->aToB(), false);
    const auto received = receiverOutcome(sent->id);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->status, TransferStatus::cancelled);
    EXPECT_EQ(received->reason, fromUtf8("Sender error"));
    EXPECT_TRUE(entries(scratch.temp()).isEmpty());
}

TEST_F(FileTransferPairTest, SessionEndClearsBothSidesAndDeletesThePartialFile) {
    FileTransferLink::Options slow;
    slow.bytesPerTurn = 40 * 1024;
    slow.drainLimit = 64 * 1024;
    makeServices(slow);
    auto done = std::make_shared<std::optional<FileTransferItem>>();
    QCoro::Task<> sending = test_support::detail::storeResult(
        sender->sendFileStream(fromUtf8("big.bin"), 64 << 20,
                               std::make_unique<GeneratedStream>(64 << 20, 5)),
        done);
    // Offers are accepted by hand in this test, because the second one must still be unanswered
    // when the session ends.
    const QString streaming = waitForOfferId();
    ASSERT_FALSE(streaming.isEmpty());
    start(receiver->acceptOffer(streaming));
    ASSERT_TRUE(waitUntil([&] {
        const auto item = itemById(*receiver, streaming);
        return item && item->transferred > 0;
    }));
    start(sender->sendFile(QByteArray("pending"), fromUtf8("p.txt")));
    ASSERT_TRUE(waitUntil([&] { return !receiver->pendingOffers().isEmpty(); }));
    // Turned off so that the check after clear() can show that a new session starts enabled. This
    // comes before the counter is connected, so its own signal is not counted.
    receiver->setEnabled(false);
    int notifications = 0;
    QObject::connect(receiver.get(), &FileTransferService::changed, receiver.get(),
                     [&] { ++notifications; });

    receiver->clear();
    sender->clear();
    // One clear() drops a running transfer, a pending offer and the disabled state, yet signals
    // the change just once.
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(receiver->enabled());
    for (const auto* service : {sender.get(), receiver.get()}) {
        EXPECT_TRUE(service->transfers().isEmpty());
        EXPECT_TRUE(service->pendingOffers().isEmpty());
    }
    // No events are processed between clear() and this check, so the partial file has to be
    // deleted before clear() returns.
    EXPECT_TRUE(entries(scratch.temp()).isEmpty());
    // The send must still finish for its caller, as cancelled, although its item has already left
    // the list.
    ASSERT_TRUE(waitUntil([&] { return done->has_value(); }, 10s));
    EXPECT_EQ((*done)->status, TransferStatus::cancelled);
    // Messages of the old session still on their way change nothing.
    test_support::spinFor(200ms);
    EXPECT_TRUE(sender->transfers().isEmpty());
    EXPECT_TRUE(receiver->transfers().isEmpty());
    EXPECT_TRUE(entries(scratch.temp()).isEmpty());
    EXPECT_TRUE(entries(scratch.folder()).isEmpty());
}

TEST_F(FileTransferPairTest, ServicesDestroyedMidTransferEndQuietly) {
    FileTransferLink::Options slow;
    slow.bytesPerTurn = 40 * 1024;
    slow.drainLimit = 64 * 1024;
    makeServices(slow);
    auto done = std::make_shared<std::optional<FileTransferItem>>();
    QCoro::Task<> sending = test_support::detail::storeResult(
        sender->sendFileStream(fromUtf8("big.bin"), 64 << 20,
                               std::make_unique<GeneratedStream>(64 << 20, 5)),
        done);
    const QString streaming = waitForOfferId();
    ASSERT_FALSE(streaming.isEmpty());
    start(receiver->acceptOffer(streaming));
    ASSERT_TRUE(waitUntil([&] {
        const auto item = itemById(*receiver, streaming);
        return item && item->transferred > 0;
    }));
    // A second send is left waiting for its answer, so the services are destroyed with one
    // transfer streaming and one offer open.
    auto waiting = std::make_shared<std::optional<FileTransferItem>>();
    QCoro::Task<> offering = test_support::detail::storeResult(
        sender->sendFile(QByteArray("unanswered"), fromUtf8("w.txt")), waiting);
    ASSERT_TRUE(waitUntil([&] { return !receiver->pendingOffers().isEmpty(); }));

    // The receiver goes while the link still exists and chunks are on their way to it. Its
    // destructor has to delete the partial file itself, as no events are processed before the next
    // check.
    receiver.reset();
    EXPECT_TRUE(entries(scratch.temp()).isEmpty());
    test_support::spinFor(50ms);
    sender.reset();
    // Both sends have to end after the service running them is gone, otherwise their callers would
    // wait forever. Which unsuccessful status they report is left open.
    ASSERT_TRUE(waitUntil([&] { return done->has_value() && waiting->has_value(); }, 5s));
    EXPECT_NE((*done)->status, TransferStatus::completed);
    EXPECT_NE((*waiting)->status, TransferStatus::completed);
    test_support::spinFor(100ms);
    EXPECT_TRUE(entries(scratch.temp()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(scratch.folder()));
}

TEST_F(FileTransferPairTest, ViewPropertiesCarryTheRecords) {
    start(sender->sendFile(QByteArray("abcd"), fromUtf8("v.txt")));
    // The offer is never answered, so the sender's item stays active with no progress for the
    // checks below.
    ASSERT_FALSE(waitForOfferId().isEmpty());
    const QVariantList offers = receiver->property("pendingOffers").toList();
    ASSERT_EQ(offers.size(), 1);
    // The conversion gives a default record when the list holds another type, so a field is
    // compared and not just the number of entries.
    EXPECT_EQ(offers[0].value<FileOffer>().name, fromUtf8("v.txt"));
    const QVariantList items = sender->property("transfers").toList();
    ASSERT_EQ(items.size(), 1);
    const FileTransferItem item = items[0].value<FileTransferItem>();
    EXPECT_EQ(item.direction, TransferDirection::sending);
    EXPECT_EQ(item.status, TransferStatus::active);
    EXPECT_DOUBLE_EQ(item.progress(), 0.0);
    EXPECT_TRUE(receiver->property("enabled").toBool());
}

// ---- One service, the peer played by the test ------------------------------------------------

// Records what a service sends; `refuse` makes sends of that type fail.
struct Outbox {
    std::vector<Json> messages;
    // While this is empty, messages that carry a type are recorded. A message without one reads as
    // having an empty type and would be refused.
    std::string refuse;
    // Stands in for the channel: true means sent. Text that cannot be decoded and the refused type
    // both give false, as a failed send would, and are not recorded.
    QCoro::Task<bool> record(std::string text) {
        auto message = InputProtocol::tryDecode(text);
        if (!message) co_return false;
        const bool ok = message->value("t", std::string()) != refuse;
        if (ok) messages.push_back(std::move(*message));
        co_return ok;
    }
    std::vector<Json> ofType(std::string_view type) const {
        std::vector<Json> out;
        for (const Json& m : messages) {
            if (m.value("t", std::string()) == type) out.push_back(m);
        }
        return out;
    }
};

// Fixture with a single service whose outgoing messages land in an outbox, while the test writes
// the peer's messages by hand. Transfers stay in the service for the whole test, so loops over
// cases use a new ID each time.
class FileTransferPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.root.isValid());
        timing.offerTimeout = 2s;
        service = std::make_unique<FileTransferService>(timing, scratch.locations());
        // The callback shares ownership of the outbox, so messages sent late still have a place to
        // go.
        service->setSendControl(
            [box = outbox](std::string text) { return box->record(std::move(text)); });
    }
    void TearDown() override {
        service.reset();
        test_support::spinFor(20ms);
    }
    // Waits until the message is fully handled, so tests can check the result right away. An
    // ASSERT that fails in here ends just this helper; the test carries on with its failure
    // recorded.
    void receive(Json message) { ASSERT_TRUE(finish(service->handleControlMessage(message))); }
    // The size is optional JSON so that a test can leave the field out or give it the wrong type.
    static Json offer(const std::string& id, std::optional<Json> size,
                      std::optional<std::string> sha = std::nullopt) {
        Json m = {{"t", "fm"}, {"id", id}, {"name", "f.bin"}};
        if (size) m["size"] = *size;
        if (sha) m["sha"] = *sha;
        m["v"] = 2;
        return m;
    }
    // The sequence number stays 0 even when a test sends several chunks for one transfer, so the
    // expected results rest on the order of arrival and not on this field.
    static Json chunk(const std::string& id, const Json& data) {
        return {{"t", "fc"}, {"id", id}, {"seq", 0}, {"data", data}};
    }
    static std::string base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }
    // Offers and accepts a file of `size` bytes.
    void accepted(const std::string& id, qint64 size, std::optional<std::string> sha = {}) {
        receive(offer(id, size, sha));
        ASSERT_TRUE(finish(service->acceptOffer(QString::fromStdString(id))));
        // Expects exactly one acceptance in the outbox, so a test that calls this again has to
        // clear the outbox first.
        ASSERT_EQ(outbox->ofType("fa").size(), 1u);
    }
    // Gives a default item when the ID is unknown, so a missing transfer shows up as failed
    // comparisons instead of a crash.
    FileTransferItem item(const std::string& id) {
        return itemById(*service, QString::fromStdString(id)).value_or(FileTransferItem{});
    }

    Scratch scratch;
    FileTransferTiming timing;
    std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
    std::unique_ptr<FileTransferService> service;
};

TEST_F(FileTransferPeerTest, OfferSizesAreCheckedBeforeTheUserIsAsked) {
    struct Case {
        const char* label;
        std::optional<Json> size;
        std::optional<qint64> offered;  // else refused
        QString reason;
        qint64 itemSize;
    };
    // The limit is inclusive: 2147483648 bytes, or 2048 MB, are offered and one more is refused.
    // 10.9 is cut to 10. A number too large for the size type is listed with the largest value
    // that fits, and a missing, textual or negative size is listed as 0.
    const std::vector<Case> cases = {
        {"exactly 2 GiB", Json(2147483648LL), 2147483648LL, {}, 0},
        {"one byte more", Json(2147483649LL), std::nullopt,
         fromUtf8("File too large (limit 2048 MB)"), 2147483649LL},
        {"fraction", Json(10.9), 10, {}, 0},
        {"absent", std::nullopt, std::nullopt, fromUtf8("Invalid file size"), 0},
        {"text", Json("10"), std::nullopt, fromUtf8("Invalid file size"), 0},
        {"negative", Json(-1), std::nullopt, fromUtf8("Invalid file size"), 0},
        {"huge real", Json(1e300), std::nullopt, fromUtf8("File too large (limit 2048 MB)"),
         std::numeric_limits<qint64>::max()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string id = "id-" + std::to_string(n++);
        outbox->messages.clear();
        receive(offer(id, c.size));
        if (c.offered) {
            ASSERT_FALSE(service->pendingOffers().isEmpty());
            // The service is shared by all cases, so accepted sizes pile up as pending offers and
            // the newest is the last.
            EXPECT_EQ(service->pendingOffers().back().size, *c.offered);
            EXPECT_TRUE(outbox->messages.empty());
        } else {
            const auto refused = item(id);
            EXPECT_EQ(refused.status, TransferStatus::failed);
            EXPECT_EQ(refused.reason, c.reason);
            EXPECT_EQ(refused.size, c.itemSize);
            ASSERT_EQ(outbox->messages.size(), 1u);
            // Comparing the text fixes the order of the fields and rules out extra ones.
            EXPECT_EQ(outbox->messages[0].dump(),
                      Json({{"t", "fx"}, {"id", id}, {"reason", c.reason.toStdString()}}).dump());
        }
    }
}

TEST_F(FileTransferPeerTest, MalformedAndRepeatedMessagesAreIgnored) {
    // This first offer stands. The repeat below with size 7 may neither replace it nor add a
    // second entry, and it gets no answer.
    receive(offer("a", 5));
    receive(offer("a", 7));                           // same ID again
    receive({{"t", "fm"}, {"size", 3}});              // no ID
    receive({{"t", "fm"}, {"id", ""}, {"size", 3}});  // empty ID
    // The type is a number here. The message has to be dropped without an error, as receive()
    // expects the handling to finish.
    receive({{"t", 5}, {"id", "b"}});
    receive({{"t", "fa"}, {"id", "unknown"}});
    receive(chunk("unknown", "QUJD"));
    receive({{"t", "fd"}, {"id", "unknown"}, {"sha", "00"}});
    receive({{"t", "fx"}, {"id", "unknown"}});
    ASSERT_EQ(service->pendingOffers().size(), 1);
    EXPECT_EQ(service->pendingOffers().front().size, 5);
    EXPECT_TRUE(service->transfers().isEmpty());
    EXPECT_TRUE(outbox->messages.empty());
}

TEST_F(FileTransferPeerTest, ChecksumsAreComparedAsTheProtocolSays) {
    const QByteArray content("checksum me");
    const std::string digest = TransferSha256::of(content).toStdString();
    const std::string upper = QString::fromStdString(digest).toUpper().toStdString();
    struct Case {
        std::optional<std::string> offerSha;
        std::string doneSha;
        QString failure;  // "" when it completes
    };
    // A checksum is compared with the content regardless of case, whether it came with the offer
    // or with the done message. If the offer had one, the done message may leave it empty. If both
    // are given, they must be the same text, so the fourth case fails on case alone. With neither,
    // the file is not accepted.
    const std::vector<Case> cases = {
        {std::nullopt, upper, {}},
        {digest, digest, {}},
        {upper, "", {}},
        {digest, upper, fromUtf8("Checksum mismatch")},
        {std::nullopt, "", fromUtf8("Missing checksum")},
        {std::nullopt, std::string(64, '0'), fromUtf8("Checksum mismatch")},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "c" + std::to_string(n++);
        SCOPED_TRACE(id);
        outbox->messages.clear();
        accepted(id, content.size(), c.offerSha);
        receive(chunk(id, base64(content)));
        receive({{"t", "fd"}, {"id", id}, {"sha", c.doneSha}});
        const auto result = item(id);
        if (c.failure.isEmpty()) {
            EXPECT_EQ(result.status, TransferStatus::completed) << result.reason.toStdString();
            EXPECT_EQ(readAll(result.savedPath), content);
        } else {
            EXPECT_EQ(result.status, TransferStatus::failed);
            EXPECT_EQ(result.reason, c.failure);
            EXPECT_TRUE(result.savedPath.isEmpty());
        }
        // The sender has already finished when it sends its done message.
        EXPECT_TRUE(outbox->ofType("fx").empty());  // the sender is not told
        EXPECT_TRUE(entries(scratch.temp()).isEmpty());
    }
}

TEST_F(FileTransferPeerTest, BadChunksFailTheTransferAndTellTheSender) {
    struct Case {
        const char* label;
        Json data;
        QString reason;
    };
    // Three cases cannot be decoded: a number instead of text, a character outside Base64, and
    // three characters without padding. The last decodes well, but its 8 characters hold 6 bytes,
    // which with the 2 already received make 8 of an announced 4.
    const std::vector<Case> cases = {
        {"number", Json(123), fromUtf8("Corrupt chunk")},
        {"bad character", Json("QU*D"), fromUtf8("Corrupt chunk")},
        {"missing padding", Json("QUI"), fromUtf8("Corrupt chunk")},
        {"too much", Json("QUJDREVG"), fromUtf8("Received more data than announced")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string id = "b" + std::to_string(n++);
        outbox->messages.clear();
        accepted(id, 4);
        // A valid first chunk, so that there is a partial file for the failure to clean up.
        receive(chunk(id, base64("ab")));
        receive(chunk(id, c.data));
        const auto result = item(id);
        EXPECT_EQ(result.status, TransferStatus::failed);
        EXPECT_EQ(result.reason, c.reason);
        const auto cancels = outbox->ofType("fx");
        ASSERT_EQ(cancels.size(), 1u);
        EXPECT_EQ(cancels[0]["reason"], c.reason.toStdString());
        EXPECT_TRUE(entries(scratch.temp()).isEmpty());
        // Later messages of the failed transfer change nothing.
        receive(chunk(id, base64("cd")));
        receive({{"t", "fd"}, {"id", id}, {"sha", ""}});
        EXPECT_EQ(item(id).reason, c.reason);
    }
    // An absent "data" is an empty chunk.
    outbox->messages.clear();
    // Size 0, so that a chunk without data neither exceeds nor falls short of the announced size.
    accepted("empty", 0);
    receive({{"t", "fc"}, {"id", "empty"}, {"seq", 0}});
    receive({{"t", "fd"}, {"id", "empty"}, {"sha", TransferSha256::of({}).toStdString()}});
    EXPECT_EQ(item("empty").status, TransferStatus::completed);
}

TEST_F(FileTransferPeerTest, DoneBeforeAllBytesIsASizeMismatch) {
    accepted("s", 4);
    receive(chunk("s", base64("ab")));
    // The checksum fits the two bytes that arrived, so the length alone is wrong here. The reason
    // must name the size and not the checksum.
    receive({{"t", "fd"}, {"id", "s"}, {"sha", TransferSha256::of("ab").toStdString()}});
    EXPECT_EQ(item("s").status, TransferStatus::failed);
    EXPECT_EQ(item("s").reason, fromUtf8("Size mismatch (2 of 4 bytes)"));
    EXPECT_TRUE(outbox->ofType("fx").empty());
    EXPECT_TRUE(entries(scratch.temp()).isEmpty());
}

TEST_F(FileTransferPeerTest, TheSenderCanWithdrawOrCancel) {
    receive(offer("w", 3));
    // An offer withdrawn before the user answers just disappears, even though a reason is given.
    // After acceptance, as below, a cancel leaves an item with the reason.
    receive({{"t", "fx"}, {"id", "w"}, {"reason", "Offer timed out"}});
    EXPECT_TRUE(service->pendingOffers().isEmpty());
    EXPECT_TRUE(service->transfers().isEmpty());

    for (const auto& [reason, shown] :
         {std::pair{Json(), fromUtf8("Cancelled by sender")},
          std::pair{Json("Size mismatch"), fromUtf8("Size mismatch")}}) {
        const std::string id = "x" + shown.toStdString();
        accepted(id, 10);
        // Drops the acceptance, so the check at the end sees only answers to the cancel, of which
        // there must be none. It also leaves the outbox ready for accepted() in the next round.
        outbox->messages.clear();
        receive(chunk(id, base64("abc")));
        Json cancel = {{"t", "fx"}, {"id", id}};
        if (!reason.is_null()) cancel["reason"] = reason;
        receive(cancel);
        EXPECT_EQ(item(id).status, TransferStatus::cancelled);
        EXPECT_EQ(item(id).reason, shown);
        EXPECT_TRUE(entries(scratch.temp()).isEmpty());
        EXPECT_TRUE(outbox->messages.empty());
    }
}

TEST_F(FileTransferPeerTest, TheReceiversAnswerReachesTheSender) {
    struct Case {
        const char* label;
        bool acceptFirst;
        Json reason;
        QString shown;
    };
    // Without a reason the text depends on the moment: declined before the acceptance, cancelled
    // after it. A reason given by the receiver is shown as it is.
    const std::vector<Case> cases = {
        {"declined", false, Json(), fromUtf8("Declined by receiver")},
        {"refused", false, Json("File too large (limit 2048 MB)"),
         fromUtf8("File too large (limit 2048 MB)")},
        {"cancelled", true, Json(), fromUtf8("Cancelled by receiver")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        outbox->messages.clear();
        auto done = std::make_shared<std::optional<FileTransferItem>>();
        // A source that stalls after two chunks, like a pipe whose writer paused: a cancel
        // must not wait for it.
        auto stream = std::make_unique<GeneratedStream>(200000, 1, 24576);
        stream->holdAt(2 * 24576);
        QCoro::Task<> sending = test_support::detail::storeResult(
            service->sendFileStream(fromUtf8("g.bin"), 200000, std::move(stream)), done);
        ASSERT_TRUE(waitUntil([&] { return !outbox->ofType("fm").empty(); }));
        // The service makes up the ID itself, so the peer's answers have to take it from the
        // recorded offer.
        const std::string id = outbox->ofType("fm")[0]["id"];
        if (c.acceptFirst) {
            receive({{"t", "fa"}, {"id", id}});
            // Once both chunks are out, the sender is held up reading its source, which is the
            // state the cancel has to break.
            ASSERT_TRUE(waitUntil([&] { return outbox->ofType("fc").size() == 2; }));
        }
        Json cancel = {{"t", "fx"}, {"id", id}};
        if (!c.reason.is_null()) cancel["reason"] = c.reason;
        receive(cancel);
        ASSERT_TRUE(waitUntil([&] { return done->has_value(); }));
        EXPECT_EQ((*done)->status, TransferStatus::cancelled);
        EXPECT_EQ((*done)->reason, c.shown);
        EXPECT_TRUE(outbox->ofType("fx").empty());  // no answer to a cancel
        EXPECT_TRUE(outbox->ofType("fd").empty());
    }
}

TEST_F(FileTransferPeerTest, AFailedDoneMessageFailsTheSender) {
    // Set before the send, so the offer and the chunk go out normally and just the last message
    // fails.
    outbox->refuse = "fd";
    auto done = std::make_shared<std::optional<FileTransferItem>>();
    QCoro::Task<> sending = test_support::detail::storeResult(
        service->sendFile(QByteArray("abc"), fromUtf8("a")), done);
    ASSERT_TRUE(waitUntil([&] { return !outbox->ofType("fm").empty(); }));
    receive({{"t", "fa"}, {"id", outbox->ofType("fm")[0]["id"]}});
    ASSERT_TRUE(waitUntil([&] { return done->has_value(); }));
    // All data was handed over, but without the done message the receiver cannot finish the file,
    // so this must not count as completed.
    EXPECT_EQ((*done)->status, TransferStatus::failed);
    EXPECT_EQ((*done)->reason, fromUtf8("Connection closed before the transfer finished"));
}

// A sink that records what happens to it and takes its time to commit.
struct SlowSink final : ReceiveSink {
    SlowSink(QString name, std::shared_ptr<QStringList> log) : name(std::move(name)), log(log) {}
    // An empty result means the bytes were taken; a text would be an error.
    std::optional<QString> add(QByteArrayView bytes) override {
        log->append(QStringLiteral("add %1 %2").arg(name).arg(bytes.size()));
        return std::nullopt;
    }
    QCoro::Task<StoredFile> commit() override {
        log->append(QStringLiteral("commit %1").arg(name));
        // The pause between the two log lines gives later messages the chance to be handled too
        // early, which the order in the log would show.
        co_await QCoro::sleepFor(50ms);
        log->append(QStringLiteral("committed %1").arg(name));
        co_return StoredFile{QStringLiteral("/saved/") + name, {}};
    }
    QCoro::Task<> abort() override {
        log->append(QStringLiteral("abort %1").arg(name));
        co_return;
    }
    QString name;
    std::shared_ptr<QStringList> log;
};

QCoro::Task<ReceiveSinkOpening> openSlowSink(QString name, std::shared_ptr<QStringList> log) {
    co_return ReceiveSinkOpening{std::make_unique<SlowSink>(std::move(name), std::move(log)), {}};
}

TEST(FileTransferHandlingChain, MessagesWaitForTheFileWorkOfEarlierOnes) {
    auto log = std::make_shared<QStringList>();
    // Timing and locations stay at their defaults, because this opener supplies the sinks and
    // nothing is written to disk.
    FileTransferService service({}, {},
                                [log](QString name) { return openSlowSink(std::move(name), log); });
    auto outbox = std::make_shared<Outbox>();
    service.setSendControl([outbox](std::string text) { return outbox->record(std::move(text)); });
    const auto offer = [](const char* id, const char* name) {
        return Json{{"t", "fm"}, {"id", id}, {"name", name}, {"size", 2}, {"v", 2}};
    };
    // Both transfers are offered and accepted before any data, so the log holds nothing but the
    // work caused by the four messages below.
    ASSERT_TRUE(finish(service.handleControlMessage(offer("1", "one"))));
    ASSERT_TRUE(finish(service.handleControlMessage(offer("2", "two"))));
    ASSERT_TRUE(finish(service.acceptOffer(fromUtf8("1"))));
    ASSERT_TRUE(finish(service.acceptOffer(fromUtf8("2"))));
    const std::string sha = TransferSha256::of("ab").toStdString();
    // Handed over at once, as the channel does; handled one after the other.
    std::vector<QCoro::Task<>> handling;
    // Not waited for on purpose: the tasks are kept in the vector while the next messages are
    // handed over. The chunk has no sequence number, and its 2 bytes are the whole announced size.
    handling.push_back(service.handleControlMessage({{"t", "fc"}, {"id", "1"}, {"data", "YWI="}}));
    handling.push_back(service.handleControlMessage({{"t", "fd"}, {"id", "1"}, {"sha", sha}}));
    handling.push_back(service.handleControlMessage({{"t", "fc"}, {"id", "2"}, {"data", "YWI="}}));
    handling.push_back(service.handleControlMessage({{"t", "fd"}, {"id", "2"}, {"sha", sha}}));
    // Three log lines per transfer: the bytes added, the commit begun and the commit done. An
    // abort would add a line of its own and break the comparison.
    ASSERT_TRUE(waitUntil([&] { return log->size() == 6; }));
    // If the messages did not wait for each other, "add two 2" would appear during the pause
    // between "commit one" and "committed one". The second transfer waits as well, although it has
    // a file of its own.
    EXPECT_EQ(*log, (QStringList{fromUtf8("add one 2"), fromUtf8("commit one"),
                                 fromUtf8("committed one"), fromUtf8("add two 2"),
                                 fromUtf8("commit two"), fromUtf8("committed two")}));
    EXPECT_EQ(itemById(service, fromUtf8("1"))->savedPath, fromUtf8("/saved/one"));
    EXPECT_EQ(itemById(service, fromUtf8("2"))->status, TransferStatus::completed);
}

}  // namespace
}  // namespace pellora

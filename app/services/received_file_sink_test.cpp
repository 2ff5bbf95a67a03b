// The receive sink and the received-files folder on the real file system, in scratch folders.

#include "services/received_file_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/utf8.h"
#include "services/testing/file_transfer_link.h"

namespace pellora {
namespace {

using test_support::finish;

// A file that cannot be opened reads as empty, so a comparison with non-empty content fails just
// as it does for wrong content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Lists files only, hidden ones included. Subfolders are left out, so ".partial" never counts as
// an entry of the received-files folder, and a folder that does not exist gives an empty list too.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

class ReceivedFileSinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // Reads the member on each call instead of copying it, so a test that changes `downloads`
        // also redirects a sink that is already open.
        locations.downloadsDir = [this] { return downloads; };
        locations.documentsDir = [p = root.filePath(fromUtf8("Documents"))] { return p; };
    }
    // Records a failure and returns null when no sink was opened; callers assert on the pointer
    // before they use it.
    std::unique_ptr<ReceiveSink> open(const QString& name) {
        auto opening = finish(openReceiveSink(name, locations));
        if (!opening || !opening->sink) {
            ADD_FAILURE() << "open failed: " << (opening ? opening->error.toStdString() : "");
            return nullptr;
        }
        return std::move(opening->sink);
    }
    QString folder() const { return QDir(downloads).filePath(fromUtf8("Pellora")); }
    // The hidden folder of files being written.
    QString temp() const { return QDir(folder()).filePath(fromUtf8(".partial")); }

    QTemporaryDir root;
    // Built from `root`, which must therefore stay declared above it. Only the path is set here;
    // the folder is not created.
    QString downloads = root.filePath(fromUtf8("Downloads"));
    ReceivedFileLocations locations;
};

TEST_F(ReceivedFileSinkTest, WritesAPrivateTemporaryFileAndCommitsItIntoTheFolder) {
    auto sink = open(fromUtf8("report.pdf"));
    ASSERT_TRUE(sink);
    const QStringList parts = entries(temp());
    ASSERT_EQ(parts.size(), 1);
    // Sixteen digits of microseconds, then a 32-bit word in hex without leading zeros: 0x0000abcd
    // passes as "abcd", and zero as a single "0".
    EXPECT_TRUE(
        QRegularExpression(fromUtf8("^pellora_rx_[0-9]{16}_(0|[1-9a-f][0-9a-f]{0,7})\\.part$"))
            .match(parts[0])
            .hasMatch())
        << parts[0].toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(QDir(temp()).filePath(parts[0])).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(entries(folder()).isEmpty());  // nothing visible before the commit
    ASSERT_EQ(::stat(QFile::encodeName(temp()).constData(), &info), 0);
    // The mode comes from the explicit chmod in openReceiveSink; creating the folder alone would
    // leave it to the umask.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_EQ(sink->add("hello "), std::nullopt);
    // An empty chunk never enters the write loop of add(), so it succeeds instead of being
    // reported as "Nothing could be written".
    EXPECT_EQ(sink->add(""), std::nullopt);
    EXPECT_EQ(sink->add("world"), std::nullopt);
    const auto stored = finish(sink->commit());
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->ok()) << stored->error.toStdString();
    EXPECT_EQ(stored->path, QDir(folder()).filePath(fromUtf8("report.pdf")));
    EXPECT_EQ(readAll(stored->path), QByteArray("hello world"));
    EXPECT_TRUE(entries(temp()).isEmpty());
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(::stat(QFile::encodeName(stored->path).constData(), &info), 0);
    // With a umask of 022 this expects 0644: the 0600 of the temporary file must not survive the
    // move.
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);

    // Too late for anything else; the saved file stays.
    EXPECT_NE(sink->add("x"), std::nullopt);
    EXPECT_TRUE(finish(sink->abort()));
    sink.reset();
    EXPECT_EQ(readAll(stored->path), QByteArray("hello world"));
}

TEST_F(ReceivedFileSinkTest, AbortAndDestructionLeaveNothingBehind) {
    auto aborted = open(fromUtf8("a.bin"));
    ASSERT_TRUE(aborted);
    EXPECT_EQ(aborted->add(QByteArray(100000, 'a')), std::nullopt);
    EXPECT_TRUE(finish(aborted->abort()));
    EXPECT_TRUE(finish(aborted->abort()));  // twice is harmless
    EXPECT_TRUE(entries(temp()).isEmpty());

    auto dropped = open(fromUtf8("b.bin"));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->add("b"), std::nullopt);
    // No commit() or abort() came first, so the destructor has to delete the file.
    dropped.reset();
    // Stronger than an empty listing, which a leftover empty folder would also give.
    EXPECT_FALSE(QFileInfo::exists(temp()));
    EXPECT_TRUE(entries(folder()).isEmpty());
}

TEST_F(ReceivedFileSinkTest, TakenNamesGetAMillisecondPrefixAndNothingIsReplaced) {
    QDir().mkpath(folder());
    // A failed ASSERT_TRUE in here leaves only the lambda, not the test that calls it.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(QDir(folder()).filePath(fromUtf8("x.txt")), "original");
    // The prefixed names of the next moments are taken as well.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Takes the prefixes now to now + 299. If commit() reads the clock at now + 40, its next 260
    // prefixed names are taken and now + 300 is the first free one. The store tries up to 1000
    // values, so the search does not run out here.
    for (qint64 ms = now; ms < now + 300; ++ms) {
        write(QDir(folder()).filePath(QStringLiteral("%1_x.txt").arg(ms)), "taken");
    }
    auto sink = open(fromUtf8("x.txt"));
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->add("new"), std::nullopt);
    const auto stored = finish(sink->commit());
    ASSERT_TRUE(stored && stored->ok());
    const QString name = QFileInfo(stored->path).fileName();
    const auto match = QRegularExpression(fromUtf8("^([0-9]{13})_x\\.txt$")).match(name);
    ASSERT_TRUE(match.hasMatch()) << name.toStdString();
    // Not an exact match: when commit() starts later than now + 300, its own clock value is
    // already free and is used.
    EXPECT_GE(match.captured(1).toLongLong(), now + 300);
    EXPECT_EQ(readAll(stored->path), QByteArray("new"));
    EXPECT_EQ(readAll(QDir(folder()).filePath(fromUtf8("x.txt"))), QByteArray("original"));
    for (qint64 ms = now; ms < now + 300; ++ms) {
        ASSERT_EQ(readAll(QDir(folder()).filePath(QStringLiteral("%1_x.txt").arg(ms))),
                  QByteArray("taken"));
    }
}

TEST_F(ReceivedFileSinkTest, WithoutADownloadsFolderFilesGoToDocuments) {
    // An empty answer, unlike an unset function, makes receivedFilesFolder() fall through to the
    // documents folder.
    downloads.clear();
    auto sink = open(fromUtf8("../../doc.txt"));
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->add("d"), std::nullopt);
    const auto stored = finish(sink->commit());
    ASSERT_TRUE(stored && stored->ok()) << stored->error.toStdString();
    EXPECT_EQ(stored->path, root.filePath(fromUtf8("Documents/Pellora/doc.txt")));
}

TEST_F(ReceivedFileSinkTest, TheDefaultFolderIsThePlatformsDownloadsFolder) {
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(root.path()));
    // Qt looks for user-dirs.dirs in this folder. The scratch one has none, so the downloads
    // folder falls back to "Downloads" under HOME.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(fromUtf8(".config"))));
    // Must run before the variables are restored, because the location is looked up during this
    // call.
    const QString folder = ReceivedFileLocations{}.receivedFilesFolder();
    qputenv("HOME", home);
    // A null array means the variable was unset, which differs from set but empty, so it is
    // removed again.
    if (config.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", config);
    }
    EXPECT_EQ(folder, root.filePath(fromUtf8("Downloads/Pellora")));
}

TEST_F(ReceivedFileSinkTest, AFileFromAnotherVolumeIsCopied) {
    // /dev/shm is a separate memory file system on most Linux systems.
    QTemporaryDir other(fromUtf8("/dev/shm/pellora-sink-test-XXXXXX"));
    struct stat a {
    }, b{};
    // On the same device the rename would succeed and the copy would never run.
    if (!other.isValid() || ::stat("/dev/shm", &a) != 0 ||
        ::stat(QFile::encodeName(root.path()).constData(), &b) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system to copy from";
    }
    // The partial folder is a mount of its own: saving has to copy.
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_TRUE(QFile::link(other.path(), temp()));
    auto sink = open(fromUtf8("moved.bin"));
    ASSERT_TRUE(sink);
    // Twelve full 256 KiB buffers plus 17 bytes, so the copy has to loop and finish with a partly
    // filled buffer.
    const QByteArray content(3 * 1024 * 1024 + 17, 'm');
    EXPECT_EQ(sink->add(content), std::nullopt);
    const auto stored = finish(sink->commit());
    ASSERT_TRUE(stored && stored->ok()) << stored->error.toStdString();
    EXPECT_EQ(readAll(stored->path), content);
    // After copying, the store itself has to delete the source, which a rename would have moved
    // away.
    EXPECT_TRUE(entries(other.path()).isEmpty());
}

TEST_F(ReceivedFileSinkTest, FailuresAreReportedWithTheirCause) {
    // A regular file in place of a folder makes creating anything below it fail with "Not a
    // directory", whatever the user's privileges.
    const QString blocked = root.filePath(fromUtf8("file"));
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // No folder for the partial file.
    const QString usable = downloads;
    downloads = blocked;
    // Called directly because the fixture's open() would record the expected error as a test
    // failure.
    auto opening = finish(openReceiveSink(fromUtf8("a"), locations));
    ASSERT_TRUE(opening);
    EXPECT_FALSE(opening->sink);
    EXPECT_EQ(
        opening->error,
        QStringLiteral("Cannot create folder %1/Pellora/.partial: Not a directory").arg(blocked));

    // The target folder went away while the file was written.
    downloads = usable;
    // Taken before `downloads` changes, since temp() would then point below the blocking file.
    const QString partial = temp();
    auto sink = open(fromUtf8("a"));
    ASSERT_TRUE(sink);
    // commit() asks for the target folder again, so it gets the blocked path while the temporary
    // file stays in the old folder.
    downloads = blocked;
    const auto stored = finish(sink->commit());
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->ok());
    EXPECT_EQ(stored->error,
              QStringLiteral("Cannot create folder %1/Pellora: Not a directory").arg(blocked));
    EXPECT_EQ(entries(partial).size(), 1);  // kept for abort()
    EXPECT_TRUE(finish(sink->abort()));
    EXPECT_FALSE(QFileInfo::exists(partial));
}

}  // namespace
}  // namespace pellora

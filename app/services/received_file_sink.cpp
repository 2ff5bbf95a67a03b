#include "services/received_file_sink.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "protocol/file_name_sanitizer.h"
#include "protocol/random_hex.h"

namespace pellora {
namespace {

class IoReceiveSink final : public ReceiveSink {
  public:
    IoReceiveSink(QString fileName, QString tempPath, ReceivedFileLocations locations)
        : _fileName(std::move(fileName)),
          _file(std::move(tempPath)),
          _locations(std::move(locations)) {}

    ~IoReceiveSink() override {
        if (_owned && !_committed) {
            _file.close();
            QFile::remove(_file.fileName());
            removePartialFolderIfEmpty();
        }
    }

    bool open(QString* error) {
        // Unbuffered: every chunk reaches the file system at once, so a full disk is reported
        // by the write of the chunk that did not fit. NewOnly: a file that already exists under
        // this name (someone else's, in a shared temporary directory) is never written through.
        if (!_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            *error = _file.errorString();
            return false;
        }
        _owned = true;
        // Held until the file is saved or deleted: the clean-up at start leaves a locked file
        // alone (another instance of the program is still writing it).
        if (::flock(_file.handle(), LOCK_EX | LOCK_NB) != 0) {
            *error = QString::fromStdString(std::generic_category().message(errno));
            return false;
        }
        return true;
    }

    std::optional<QString> add(QByteArrayView bytes) override {
        if (_closed) return QStringLiteral("The file is already closed");
        qint64 done = 0;
        while (done < bytes.size()) {
            // A short write is retried: the retry reports why the rest did not fit.
            const qint64 written = _file.write(bytes.data() + done, bytes.size() - done);
            if (written <= 0) {
                const QString reason = _file.errorString();
                return reason.isEmpty() ? QStringLiteral("Nothing could be written") : reason;
            }
            done += written;
        }
        return std::nullopt;
    }

    QCoro::Task<StoredFile> commit() override {
        if (_committed) co_return StoredFile{{}, QStringLiteral("The file was already saved")};
        _closed = true;
        // Still open (and locked) while it is moved: closing reports what writing left
        // unreported, and the lock keeps the file away from another instance's clean-up.
        if (!_file.flush() || _file.error() != QFileDevice::NoError) {
            const QString reason = _file.errorString();
            _file.close();
            co_return StoredFile{{}, reason};
        }
        // The partial folder lies inside the target folder, so this is a rename; a copy only
        // when that folder is a mount point of its own. Off the event loop either way.
        const QString folder = _locations.receivedFilesFolder();
        StoredFile stored =
            co_await QtConcurrent::run(&storeReceivedFile, _file.fileName(), _fileName, folder);
        _file.close();
        if (stored.ok()) {
            _committed = true;
            removePartialFolderIfEmpty();
        }
        co_return stored;
    }

    QCoro::Task<> abort() override {
        _closed = true;
        _file.close();
        if (_owned && !_committed) {
            QFile::remove(_file.fileName());
            removePartialFolderIfEmpty();
        }
        co_return;
    }

  private:
    // The hidden folder goes with its last file, and the received-files folder when that
    // leaves it empty: a transfer that failed leaves nothing behind. rmdir refuses a folder
    // that holds anything.
    void removePartialFolderIfEmpty() {
        QDir folder = QFileInfo(_file.fileName()).absoluteDir();
        if (!QDir().rmdir(folder.absolutePath())) return;
        if (folder.cdUp()) QDir().rmdir(folder.absolutePath());
    }

    QString _fileName;
    QFile _file;
    ReceivedFileLocations _locations;
    // The temporary file was created by this sink (and so may be deleted by it).
    bool _owned = false;
    bool _closed = false;
    bool _committed = false;
};

std::int64_t epochMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::uint32_t randomWord() {
    const auto bytes = secureRandomBytes(4);
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data(), sizeof word);
    return word;
}

}  // namespace

QCoro::Task<ReceiveSinkOpening> openReceiveSink(QString name, ReceivedFileLocations locations) {
    ReceiveSinkOpening opening;
    const QString partialFolder = locations.partialFilesFolder();
    if (partialFolder.isEmpty()) {
        opening.error = QStringLiteral("There is no folder to save the file in");
        co_return opening;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(partialFolder.toStdString()), ec);
    if (ec) {
        opening.error = QStringLiteral("Cannot create folder %1: %2")
                            .arg(partialFolder, QString::fromStdString(ec.message()));
        co_return opening;
    }
    // Unverified files are this user's business only.
    ::chmod(QFile::encodeName(partialFolder).constData(), 0700);
    QString tempName;
    try {
        tempName = QString::fromStdString(receiveTempFileName(epochMicros(), randomWord()));
    } catch (const std::exception& e) {
        opening.error = QString::fromUtf8(e.what());
        co_return opening;
    }
    auto sink = std::make_unique<IoReceiveSink>(
        std::move(name), QDir(partialFolder).filePath(tempName), std::move(locations));
    if (!sink->open(&opening.error)) co_return opening;
    opening.sink = std::move(sink);
    co_return opening;
}

}  // namespace pellora

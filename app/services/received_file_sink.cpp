#include "services/received_file_sink.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <cstring>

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
        }
    }

    bool open(QString* error) {
        // Unbuffered: every chunk reaches the file system at once, so a full disk is reported
        // by the write of the chunk that did not fit. NewOnly: a file that already exists under
        // this name (someone else's, in a shared temporary directory) is never written through.
        if (_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            _owned = true;
            return true;
        }
        *error = _file.errorString();
        return false;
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
        _file.close();
        if (_file.error() != QFileDevice::NoError) {
            co_return StoredFile{{}, _file.errorString()};
        }
        // Renaming is quick, but across volumes it is a copy of the whole file: off the
        // event loop either way.
        const QString folder = _locations.receivedFilesFolder();
        StoredFile stored =
            co_await QtConcurrent::run(&storeReceivedFile, _file.fileName(), _fileName, folder);
        if (stored.ok()) _committed = true;
        co_return stored;
    }

    QCoro::Task<> abort() override {
        _closed = true;
        _file.close();
        if (_owned && !_committed) QFile::remove(_file.fileName());
        co_return;
    }

  private:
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
    const QString tempDir = locations.temp();
    if (tempDir.isEmpty()) {
        opening.error = QStringLiteral("There is no temporary folder");
        co_return opening;
    }
    QString tempName;
    try {
        tempName = QString::fromStdString(receiveTempFileName(epochMicros(), randomWord()));
    } catch (const std::exception& e) {
        opening.error = QString::fromUtf8(e.what());
        co_return opening;
    }
    auto sink = std::make_unique<IoReceiveSink>(std::move(name), QDir(tempDir).filePath(tempName),
                                                std::move(locations));
    if (!sink->open(&opening.error)) co_return opening;
    opening.sink = std::move(sink);
    co_return opening;
}

}  // namespace pellora

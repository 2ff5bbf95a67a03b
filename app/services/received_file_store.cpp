#include "services/received_file_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "protocol/file_name_sanitizer.h"

namespace pellora {
namespace {

// Candidates tried after the plain name: that many successive millisecond values.
constexpr int kTimestampAttempts = 1000;

QString errorText(int error) {
    return QString::fromStdString(std::generic_category().message(error));
}

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : _fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return _fd; }
    // Closes now; returns the errno of a failed close, else 0.
    int reset() {
        if (_fd < 0) return 0;
        const int result = ::close(_fd);
        _fd = -1;
        return result == 0 ? 0 : errno;
    }

  private:
    int _fd;
};

// The process umask, read without changing it (umask(2) can only be read by setting it, which
// races with threads creating files).
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            } catch (...) {
                break;
            }
        }
    }
    return 022;
}

enum class Placement { placed, exists, failed };

struct PlaceResult {
    Placement placement = Placement::failed;
    QString error;
};

// Copies `from` to a new file `to`; never replaces, and removes its own partial copy when it
// fails.
PlaceResult copyNoReplace(const QByteArray& from, const QByteArray& to) {
    UniqueFd in(::open(from.constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return {Placement::failed, errorText(errno)};
    UniqueFd out(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0) {
        const int error = errno;
        return {error == EEXIST ? Placement::exists : Placement::failed, errorText(error)};
    }
    std::vector<char> buffer(256 * 1024);
    int error = 0;
    for (;;) {
        const ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        ssize_t written = 0;
        while (written < count && error == 0) {
            const ssize_t step = ::write(out.get(), buffer.data() + written,
                                         static_cast<std::size_t>(count - written));
            if (step < 0) {
                if (errno != EINTR) error = errno;
                continue;
            }
            written += step;
        }
        if (error != 0) break;
    }
    const int closeError = out.reset();
    if (error == 0) error = closeError;
    if (error != 0) {
        ::unlink(to.constData());
        return {Placement::failed, errorText(error)};
    }
    ::unlink(from.constData());  // the copy is complete; a leftover temporary file is harmless
    return {Placement::placed, {}};
}

PlaceResult moveNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return {Placement::placed, {}};
    }
    const int renameError = errno;
    if (renameError == EEXIST) return {Placement::exists, errorText(renameError)};
    if (renameError == EINVAL || renameError == ENOSYS || renameError == EOPNOTSUPP) {
        // A file system without RENAME_NOREPLACE: a hard link refuses to replace as well.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return {Placement::placed, {}};
        }
        if (errno == EEXIST) return {Placement::exists, errorText(EEXIST)};
    }
    // Another volume (the temporary directory often is one), or a file system without links.
    return copyNoReplace(from, to);
}

}  // namespace

QString ReceivedFileLocations::downloads() const {
    return downloadsDir ? downloadsDir()
                        : QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString ReceivedFileLocations::documents() const {
    return documentsDir ? documentsDir()
                        : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString ReceivedFileLocations::receivedFilesFolder() const {
    QString base = downloads();
    if (base.isEmpty()) base = documents();
    if (base.isEmpty()) return {};
    return QDir(base).filePath(QString::fromUtf16(kReceivedFilesFolderName));
}

QString ReceivedFileLocations::partialFilesFolder() const {
    const QString folder = receivedFilesFolder();
    if (folder.isEmpty()) return {};
    return QDir(folder).filePath(QString::fromUtf16(kPartialFilesFolderName));
}

std::optional<qint64> ReceivedFileLocations::availableBytes() const {
    QString path = receivedFilesFolder();
    if (path.isEmpty()) return std::nullopt;
    // The folder is made when the first file arrives: until then its parent's file system is
    // the one that will hold it.
    QDir dir(QDir::cleanPath(QDir(path).absolutePath()));
    while (!dir.exists() && !dir.isRoot()) {
        if (!dir.cdUp()) break;
    }
    const QStorageInfo storage(dir.absolutePath());
    if (!storage.isValid() || !storage.isReady()) return std::nullopt;
    return storage.bytesAvailable();
}

int removeLeftoverPartialFiles(const QString& partialFolder) {
    if (partialFolder.isEmpty()) return 0;
    const QDir dir(partialFolder);
    if (!dir.exists()) return 0;
    int removed = 0;
    const QStringList names =
        dir.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        UniqueFd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) continue;
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // A sink that is writing holds the lock until its file is saved or deleted.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::unlink(path.constData()) == 0) ++removed;
    }
    dir.rmdir(dir.absolutePath());  // only when empty
    return removed;
}

StoredFile storeReceivedFile(const QString& tempPath, const QString& name, const QString& folder) {
    if (folder.isEmpty()) return {{}, QStringLiteral("There is no folder to save the file in")};
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), ec);
    if (ec) {
        return {{},
                QStringLiteral("Cannot create folder %1: %2")
                    .arg(folder, QString::fromStdString(ec.message()))};
    }
    // The temporary file is private while it is written; the saved file gets the permissions
    // any new file of this user would get.
    ::chmod(QFile::encodeName(tempPath).constData(), 0666 & ~currentUmask());

    const QByteArray from = QFile::encodeName(tempPath);
    const std::string utf8Name = name.toStdString();
    const QDir dir(folder);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int attempt = -1; attempt < kTimestampAttempts; ++attempt) {
        const std::string candidate = attempt < 0
                                          ? sanitizeReceivedFileName(utf8Name)
                                          : timestampedReceivedFileName(utf8Name, now + attempt);
        const QString target = dir.filePath(QString::fromStdString(candidate));
        const PlaceResult result = moveNoReplace(from, QFile::encodeName(target));
        switch (result.placement) {
            case Placement::placed:
                return {target, {}};
            case Placement::exists:
                continue;
            case Placement::failed:
                return {{}, QStringLiteral("Cannot save %1: %2").arg(target, result.error)};
        }
    }
    return {{}, QStringLiteral("Cannot save %1: no free file name").arg(name)};
}

}  // namespace pellora

#pragma once
// SmallDisk: a memory file system of a given size mounted on a folder for one test (root
// only), unmounted with it: a disk that fills up for real.

#include <sys/mount.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <string>

namespace pellora::test_support {

class SmallDisk {
  public:
    // `size` as mount's tmpfs option takes it ("1m").
    SmallDisk(const QString& path, const char* size) : _path(path) {
        QDir().mkpath(path);
        const std::string options = std::string("size=") + size + ",mode=0700";
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.c_str()) == 0) {
            _mounted = true;
        } else {
            _error = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (_mounted) ::umount2(QFile::encodeName(_path).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return _mounted; }
    const std::string& error() const { return _error; }
    // Everything on the disk, hidden entries included.
    QStringList contents() const {
        QStringList all;
        QDirIterator it(_path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) all << it.next();
        all.sort();
        return all;
    }

  private:
    QString _path;
    bool _mounted = false;
    std::string _error;
};

}  // namespace pellora::test_support

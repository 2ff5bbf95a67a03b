#pragma once
// FileByteSource: where the bytes of an outgoing file come from, piece by piece. The sender
// reads the next piece only after it has handed the previous ones to the channel, so a stream
// is never held in memory whole.
//
// Thread: the Qt main thread; a device must live there.

#include <QByteArray>
#include <QCoroTask>
#include <QIODevice>
#include <QString>
#include <memory>

namespace pellora {

class FileByteSource {
  public:
    // One read: bytes (not empty), or the end of the file, or an error text.
    struct Piece {
        QByteArray bytes;
        bool end = false;
        QString error;
    };

    virtual ~FileByteSource() = default;
    // Up to `maxBytes` bytes (> 0), waiting when the source has none yet. Not called again
    // after an end or an error.
    virtual QCoro::Task<Piece> next(qint64 maxBytes) = 0;
    // The transfer was cancelled: a next() that waits for data completes now, and this and
    // every later next() report the end.
    virtual void interrupt() = 0;
};

// The whole of `bytes` as a single piece (shared, not copied), then the end.
std::unique_ptr<FileByteSource> makeByteArraySource(QByteArray bytes);

// Reads `device`, which must be open for reading, and owns it: the device is released with
// deleteLater() when the source is destroyed. A random-access device (a file) ends where read()
// returns 0; a sequential one (pipe, socket, process) ends when its read channel has finished
// and everything buffered was read. A read error gives the device's error text.
std::unique_ptr<FileByteSource> makeIoDeviceSource(std::unique_ptr<QIODevice> device);

}  // namespace pellora

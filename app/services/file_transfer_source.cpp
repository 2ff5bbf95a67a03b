#include "services/file_transfer_source.h"

#include <QPointer>

#include "core/delete_later.h"
#include "services/bool_completer.h"

namespace pellora {
namespace {

class ByteArraySource final : public FileByteSource {
  public:
    explicit ByteArraySource(QByteArray bytes) : _bytes(std::move(bytes)) {}

    QCoro::Task<Piece> next(qint64 /*maxBytes*/) override {
        Piece piece;
        if (_delivered || _bytes.isEmpty() || _interrupted) {
            piece.end = true;
        } else {
            piece.bytes = std::move(_bytes);
            _bytes = QByteArray();
        }
        _delivered = true;
        co_return piece;
    }

    void interrupt() override { _interrupted = true; }

  private:
    QByteArray _bytes;
    bool _delivered = false;
    bool _interrupted = false;
};

class IoDeviceSource final : public FileByteSource {
  public:
    explicit IoDeviceSource(std::unique_ptr<QIODevice> device) : _device(device.release()) {
        QIODevice* raw = _device.get();
        if (!raw) return;
        // Set once and never cleared: after readChannelFinished nothing new arrives, so an
        // empty read from then on is the end.
        QObject::connect(raw, &QIODevice::readChannelFinished, &_context,
                         [this] { _readFinished = true; });
        QObject::connect(raw, &QIODevice::aboutToClose, &_context,
                         [this] { _readFinished = true; });
    }

    QCoro::Task<Piece> next(qint64 maxBytes) override {
        Piece piece;
        QPointer<QIODevice> device(_device.get());
        for (;;) {
            if (_interrupted) {
                piece.end = true;
                co_return piece;
            }
            if (!device || !device->isOpen() || !device->isReadable()) {
                if (_readFinished) {
                    piece.end = true;
                } else {
                    piece.error = QStringLiteral("The file is not open for reading");
                }
                co_return piece;
            }
            QByteArray buffer(maxBytes, Qt::Uninitialized);
            const qint64 count = device->read(buffer.data(), maxBytes);
            if (count > 0) {
                buffer.truncate(count);
                piece.bytes = std::move(buffer);
                co_return piece;
            }
            if (count < 0) {
                // Sequential devices also answer -1 once they are drained and closed.
                if (_readFinished && device->bytesAvailable() == 0) {
                    piece.end = true;
                } else {
                    const QString reason = device->errorString();
                    piece.error =
                        reason.isEmpty() ? QStringLiteral("Reading the file failed") : reason;
                }
                co_return piece;
            }
            if (!device->isSequential() || _readFinished) {
                piece.end = true;
                co_return piece;
            }
            co_await _waitForData(device.data());
        }
    }

    void interrupt() override {
        _interrupted = true;
        if (_waiter) _waiter->complete(true);
    }

  private:
    // Completes on the device's next readyRead, end of its read channel, closing or
    // destruction, or on interrupt(), whichever comes first.
    QCoro::Task<> _waitForData(QIODevice* device) {
        BoolCompleter signalled;
        QObject context;  // the connections end with this frame
        const auto wake = [&signalled] { signalled.complete(true); };
        QObject::connect(device, &QIODevice::readyRead, &context, wake);
        QObject::connect(device, &QIODevice::readChannelFinished, &context, wake);
        QObject::connect(device, &QIODevice::aboutToClose, &context, wake);
        QObject::connect(device, &QObject::destroyed, &context, wake);
        _waiter = &signalled;
        co_await signalled;
        _waiter = nullptr;
    }

    DeleteLaterPtr<QIODevice> _device;
    // Context of the connections to the device: destroyed first, so no signal reaches a
    // source that is going away.
    QObject _context;
    bool _readFinished = false;
    bool _interrupted = false;
    BoolCompleter* _waiter = nullptr;  // the pending wait for data, if any
};

}  // namespace

std::unique_ptr<FileByteSource> makeByteArraySource(QByteArray bytes) {
    return std::make_unique<ByteArraySource>(std::move(bytes));
}

std::unique_ptr<FileByteSource> makeIoDeviceSource(std::unique_ptr<QIODevice> device) {
    return std::make_unique<IoDeviceSource>(std::move(device));
}

}  // namespace pellora

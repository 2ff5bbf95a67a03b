#pragma once
// Test support: a sequential device (like a pipe) that produces a given number of deterministic
// pseudo-random bytes, one burst per turn of the event loop, without ever holding them all. Sending
// it exercises the stream form of the file transfer.

#include <QByteArray>
#include <QIODevice>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "services/file_transfer_sha256.h"

namespace pellora::test_support {

class GeneratedStream : public QIODevice {
  public:
    // `size` bytes from `seed`, at most `burst` bytes made available per turn.
    GeneratedStream(qint64 size, std::uint64_t seed, qint64 burst = 256 * 1024)
        : _size(size), _seed(seed), _burst(burst) {
        _refill.setSingleShot(true);
        QObject::connect(&_refill, &QTimer::timeout, this, [this] { produce(); });
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        _refill.start(0);
    }

    // The bytes a stream of this size and seed produces (small sizes only).
    static QByteArray contents(qint64 size, std::uint64_t seed) {
        QByteArray out(size, Qt::Uninitialized);
        fill(out.data(), 0, size, seed);
        return out;
    }

    // SHA-256 of the bytes a stream of this size and seed produces, computed piecewise.
    static QString shaOf(qint64 size, std::uint64_t seed) {
        TransferSha256 hash;
        QByteArray piece(1 << 20, Qt::Uninitialized);
        for (qint64 at = 0; at < size; at += piece.size()) {
            const qint64 count = std::min<qint64>(piece.size(), size - at);
            fill(piece.data(), at, count, seed);
            hash.update(QByteArrayView(piece.constData(), count));
        }
        return hash.finish();
    }

    // Production stops once `bytes` were produced (like a pipe whose writer pauses).
    void holdAt(qint64 bytes) { _holdAt = bytes; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return (_ready.size() - _readOffset) + QIODevice::bytesAvailable();
    }
    qint64 produced() const { return _produced; }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 count = std::min<qint64>(maxSize, _ready.size() - _readOffset);
        if (count <= 0) return 0;
        std::memcpy(data, _ready.constData() + _readOffset, static_cast<std::size_t>(count));
        _readOffset += count;
        if (_readOffset == _ready.size() && !_refill.isActive() && _produced < _size) {
            _refill.start(0);
        }
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    static std::uint64_t mix(std::uint64_t x) {
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    // Byte i of the stream is byte (i % 8) of mix(seed + i / 8).
    static void fill(char* out, qint64 from, qint64 count, std::uint64_t seed) {
        qint64 i = 0;
        while (i < count) {
            const qint64 at = from + i;
            const std::uint64_t word = mix(seed + static_cast<std::uint64_t>(at / 8));
            const qint64 shift = at % 8;
            const qint64 take = std::min<qint64>(8 - shift, count - i);
            for (qint64 k = 0; k < take; ++k) {
                out[i + k] = static_cast<char>((word >> (8 * (shift + k))) & 0xFF);
            }
            i += take;
        }
    }

    void produce() {
        if (_readOffset < _ready.size()) return;  // the last burst is not read yet
        if (_holdAt >= 0 && _produced >= _holdAt) return;
        const qint64 count = std::min(_burst, _size - _produced);
        if (count <= 0) {
            if (!_finished) {
                _finished = true;
                Q_EMIT readChannelFinished();
            }
            return;
        }
        _ready.resize(count);
        fill(_ready.data(), _produced, count, _seed);
        _readOffset = 0;
        _produced += count;
        Q_EMIT readyRead();
        if (_produced == _size && !_finished) {
            _finished = true;
            Q_EMIT readChannelFinished();
        }
    }

    qint64 _size;
    std::uint64_t _seed;
    qint64 _burst;
    QByteArray _ready;
    qint64 _readOffset = 0;
    qint64 _produced = 0;
    bool _finished = false;
    qint64 _holdAt = -1;
    QTimer _refill;
};

}  // namespace pellora::test_support

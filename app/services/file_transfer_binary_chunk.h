#pragma once
// The binary form of a file chunk, sent as one binary message on the control channel when both
// desks announced it for the transfer ("bin" in "fm" and "fa", file_transfer_messages.h). It
// spares the Base64 text (a third more bytes) and the JSON around it, and may carry the chunk
// compressed with zstd. Layout, integers big-endian:
//
//   byte 0        kind: 1 = raw bytes, 2 = one zstd frame
//   byte 1        L, the length of the transfer ID (1..255)
//   bytes 2..     the transfer ID (L bytes of UTF-8)
//   next 8 bytes  the offset of the chunk's first byte in the file
//   the rest      the payload
//
// A whole message stays within the data channel's 64 KiB message limit. The payload of a
// received chunk is outside input: decode() refuses a zstd frame that does not state its
// decompressed size or states more than kMaxChunkBytes, and a frame that does not decompress
// to exactly the size it states. Pure functions, safe on any thread, never throwing.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>

namespace pellora {

struct BinaryFileChunk {
    enum class Kind : std::uint8_t { raw = 1, zstd = 2 };

    // Largest message the control channel takes.
    static constexpr qsizetype kMaxMessageBytes = 65536;
    // Kind, ID length and offset.
    static constexpr qsizetype kHeaderFixedBytes = 2 + 8;
    // Bytes before the payload for an ID of `idBytes` bytes.
    static constexpr qsizetype headerBytes(qsizetype idBytes) {
        return kHeaderFixedBytes + idBytes;
    }
    // Largest transfer ID the header can name.
    static constexpr qsizetype kMaxIdBytes = 255;
    // Largest chunk of file bytes a message may carry (raw, or after decompression): what is
    // left of the message limit beside the longest header.
    static constexpr qsizetype kMaxChunkBytes = kMaxMessageBytes - kHeaderFixedBytes - kMaxIdBytes;

    QString id;
    std::uint64_t offset = 0;
    // The file bytes (decompressed when the message carried a zstd frame).
    QByteArray bytes;
    // Whether the message carried them compressed.
    bool compressed = false;

    // The message carrying `payload` (already compressed when `kind` is zstd). nullopt when the
    // ID is empty or too long, or the message would exceed kMaxMessageBytes.
    static std::optional<QByteArray> encode(const QString& id, std::uint64_t offset, Kind kind,
                                            QByteArrayView payload);

    // The transfer ID named by a message, nullopt when the header is cut short or malformed;
    // lets the receiver find the transfer before it spends anything on the payload.
    static std::optional<QString> idOf(QByteArrayView message);

    // A whole message decoded; nullopt when it is malformed, its kind unknown, its raw payload
    // larger than kMaxChunkBytes, or its zstd frame not within the rules above.
    static std::optional<BinaryFileChunk> decode(QByteArrayView message);
};

}  // namespace pellora

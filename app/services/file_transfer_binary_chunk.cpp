/*
 * Writes and reads the binary messages that carry one file chunk each. encode() lays out header
 * and payload, while parseHeader() is the single reader of that header. idOf() takes just the ID
 * from it, and decode() goes on to check the kind and unpack the payload. No state is kept between
 * calls, and refused input comes back as nullopt.
 */
#include "services/file_transfer_binary_chunk.h"

#include <zstd.h>

namespace pellora {

namespace {

// `id` and `payload` are views into the parsed message, so a Header must not outlive those bytes.
struct Header {
    BinaryFileChunk::Kind kind;
    QByteArrayView id;
    std::uint64_t offset = 0;
    QByteArrayView payload;
};

std::optional<Header> parseHeader(QByteArrayView message) {
    if (message.size() < 2) return std::nullopt;
    const auto kind = static_cast<std::uint8_t>(message[0]);
    // The unsigned cast keeps lengths above 127 from turning negative where char is signed.
    const qsizetype idBytes = static_cast<std::uint8_t>(message[1]);
    // The slices and the offset loop below rely on this check. A 2-byte ID needs 12 bytes; exactly
    // 12 means an empty payload.
    if (idBytes == 0 || message.size() < BinaryFileChunk::headerBytes(idBytes)) return std::nullopt;
    Header header;
    // An unknown kind passes through here: decode() refuses it, but idOf() still returns the ID.
    header.kind = static_cast<BinaryFileChunk::Kind>(kind);
    header.id = message.sliced(2, idBytes);
    for (qsizetype i = 0; i < 8; ++i) {
        header.offset = (header.offset << 8) | static_cast<std::uint8_t>(message[2 + idBytes + i]);
    }
    header.payload = message.sliced(BinaryFileChunk::headerBytes(idBytes));
    return header;
}

}  // namespace

std::optional<QByteArray> BinaryFileChunk::encode(const QString& id, std::uint64_t offset,
                                                  Kind kind, QByteArrayView payload) {
    const QByteArray idBytes = id.toUtf8();
    // The limit counts UTF-8 bytes, not characters: 128 two-byte characters make 256 and are
    // refused.
    if (idBytes.isEmpty() || idBytes.size() > kMaxIdBytes) return std::nullopt;
    const qsizetype header = headerBytes(idBytes.size());
    if (header + payload.size() > kMaxMessageBytes) return std::nullopt;
    QByteArray message;
    message.reserve(header + payload.size());
    message.append(static_cast<char>(kind));
    message.append(static_cast<char>(idBytes.size()));
    message.append(idBytes);
    for (int shift = 56; shift >= 0; shift -= 8) {
        message.append(static_cast<char>((offset >> shift) & 0xff));
    }
    message.append(payload);
    return message;
}

std::optional<QString> BinaryFileChunk::idOf(QByteArrayView message) {
    const std::optional<Header> header = parseHeader(message);
    if (!header) return std::nullopt;
    return QString::fromUtf8(header->id);
}

std::optional<BinaryFileChunk> BinaryFileChunk::decode(QByteArrayView message) {
    const std::optional<Header> header = parseHeader(message);
    if (!header) return std::nullopt;
    BinaryFileChunk chunk;
    chunk.id = QString::fromUtf8(header->id);
    chunk.offset = header->offset;
    if (header->kind == Kind::raw) {
        // The limit stays 65271 however short the ID is. A 6-byte ID would leave room for 65520
        // bytes, yet such a payload is refused.
        if (header->payload.size() > kMaxChunkBytes) return std::nullopt;
        chunk.bytes = header->payload.toByteArray();
        return chunk;
    }
    if (header->kind != Kind::zstd) return std::nullopt;
    // The frame must say how large it becomes, and that size bounds the buffer: a frame that
    // would expand beyond one chunk is refused before anything is allocated for it.
    const unsigned long long size = ZSTD_getFrameContentSize(
        header->payload.data(), static_cast<size_t>(header->payload.size()));
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR ||
        size > static_cast<unsigned long long>(kMaxChunkBytes)) {
        return std::nullopt;
    }
    chunk.bytes.resize(static_cast<qsizetype>(size));
    const size_t written =
        ZSTD_decompress(chunk.bytes.data(), static_cast<size_t>(chunk.bytes.size()),
                        header->payload.data(), static_cast<size_t>(header->payload.size()));
    // A frame that yields fewer bytes than it states would leave unwritten bytes at the end of the
    // buffer.
    if (ZSTD_isError(written) || written != size) return std::nullopt;
    chunk.compressed = true;
    return chunk;
}

}  // namespace pellora

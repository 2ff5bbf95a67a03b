// The binary chunk's wire form, the receiver's bounds on what it decodes, and the compressor's
// choice between compressed and raw chunks.

#include "services/file_transfer_binary_chunk.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <random>

#include "core/utf8.h"
#include "services/file_transfer_chunk_compressor.h"

namespace pellora {
namespace {

QByteArray randomBytes(qsizetype size, unsigned seed) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    // The generator yields 32 bits at a time and the cast keeps the low 8. The loop writes every
    // byte, which is why the array may start uninitialized.
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

QByteArray text(qsizetype size) {
    QByteArray bytes;
    for (int line = 0; bytes.size() < size; ++line) {
        // The changing line number keeps the lines distinct, while the repeated words still
        // compress well.
        bytes += "line " + QByteArray::number(line) + ": the quick brown fox\n";
    }
    // The last line usually runs past `size`. The cut makes the length exact, which the test at
    // the chunk limit depends on.
    bytes.truncate(size);
    return bytes;
}

// A zstd frame of `content`, with or without its content size in the header.
QByteArray zstdFrame(const QByteArray& content, bool statesSize) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // With the flag at 0, zstd leaves the content size out of the frame header, which gives
    // decode() a frame it must refuse.
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, statesSize ? 1 : 0);
    // ZSTD_compressBound is the worst-case size, so the single ZSTD_e_end call below has room to
    // finish the frame.
    QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(content.size())), Qt::Uninitialized);
    ZSTD_outBuffer output{out.data(), static_cast<size_t>(out.size()), 0};
    ZSTD_inBuffer input{content.data(), static_cast<size_t>(content.size()), 0};
    // Streamed without a pledged size, so the header states it only when asked below.
    if (statesSize) ZSTD_CCtx_setPledgedSrcSize(context, static_cast<size_t>(content.size()));
    ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
    ZSTD_freeCCtx(context);
    // `pos` is the number of bytes zstd wrote; what lies beyond it was never initialized.
    out.truncate(static_cast<qsizetype>(output.pos));
    return out;
}

QByteArray message(BinaryFileChunk::Kind kind, const QByteArray& payload,
                   std::uint64_t offset = 0) {
    // The optional is dereferenced unchecked, so the payload must fit. With this 6-byte ID the
    // header takes 16 bytes and leaves 65520.
    return *BinaryFileChunk::encode(fromUtf8("ft-1-a"), offset, kind, payload);
}

TEST(BinaryFileChunk, TheHeaderNamesKindIdAndOffsetBigEndian) {
    // All eight offset bytes differ, so any swap in their order shows up in the comparison.
    const auto encoded = BinaryFileChunk::encode(fromUtf8("ft-1"), 0x0102030405060708ULL,
                                                 BinaryFileChunk::Kind::raw, QByteArrayView("xy"));
    ASSERT_TRUE(encoded);
    // The literal is split after \x04 because a hex escape takes every hex digit that follows,
    // including the "f" of the ID. The length is 2 + 4 + 8 + 2 = 16.
    EXPECT_EQ(*encoded, QByteArray("\x01\x04"
                                   "ft-1"
                                   "\x01\x02\x03\x04\x05\x06\x07\x08"
                                   "xy",
                                   16));
    EXPECT_EQ(BinaryFileChunk::idOf(*encoded), fromUtf8("ft-1"));
    const auto decoded = BinaryFileChunk::decode(*encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->id, fromUtf8("ft-1"));
    EXPECT_EQ(decoded->offset, 0x0102030405060708ULL);
    EXPECT_EQ(decoded->bytes, QByteArray("xy"));
    EXPECT_FALSE(decoded->compressed);
}

TEST(BinaryFileChunk, EncodingRefusesWhatDoesNotFitAMessage) {
    const QByteArray full(BinaryFileChunk::kMaxChunkBytes, 'a');
    // Exactly at the limit: 10 fixed bytes + 255 of ID + 65271 of payload = 65536.
    EXPECT_TRUE(BinaryFileChunk::encode(QString(255, QLatin1Char('i')), 0,
                                        BinaryFileChunk::Kind::raw, full));
    // 256 does not fit the single length byte, so the ID is refused although the message itself
    // would be small.
    EXPECT_FALSE(BinaryFileChunk::encode(QString(256, QLatin1Char('i')), 0,
                                         BinaryFileChunk::Kind::raw, QByteArrayView("a")));
    EXPECT_FALSE(
        BinaryFileChunk::encode(QString(), 0, BinaryFileChunk::Kind::raw, QByteArrayView("a")));
    // The longest ID is still allowed; the one extra payload byte makes 65537 and tips the message
    // over.
    EXPECT_FALSE(BinaryFileChunk::encode(QString(256 - 1, QLatin1Char('i')), 0,
                                         BinaryFileChunk::Kind::raw, full + "b"));
}

TEST(BinaryFileChunk, CompressedChunksComeBackWhole) {
    // 65271 bytes is the largest content decode() accepts, so this covers the upper edge of the
    // size check.
    const QByteArray content = text(BinaryFileChunk::kMaxChunkBytes);
    const auto decoded =
        BinaryFileChunk::decode(message(BinaryFileChunk::Kind::zstd, zstdFrame(content, true), 9));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bytes, content);
    EXPECT_EQ(decoded->offset, 9u);
    EXPECT_TRUE(decoded->compressed);
}

TEST(BinaryFileChunk, MessagesOutsideTheRulesAreRefused) {
    const QByteArray small = text(1000);
    QByteArray lyingFrame = zstdFrame(small, true);
    // The last byte of a frame without checksum is part of its last block: the frame ends
    // early or its block is malformed, either way it cannot give the size it states.
    lyingFrame.chop(1);
    // The header takes 16 bytes and the payload 65272, together 65288. That is below the message
    // limit of 65536, so it is the chunk limit in decode() that refuses it.
    QByteArray oversizedRaw = message(BinaryFileChunk::Kind::raw, QByteArray());
    oversizedRaw += QByteArray(BinaryFileChunk::kMaxChunkBytes + 1, 'a');
    // The explicit lengths matter because a QByteArray built from a bare literal ends at the first
    // zero byte. They also aim each case at one check: "empty ID" has all 10 bytes of a header
    // with L = 0, "offset cut short" has 7 of the 12 bytes needed, and "unknown kind" is well
    // formed apart from its first byte.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"kind only", QByteArray("\x01", 1)},
        {"empty ID", QByteArray("\x01\x00"
                                "\0\0\0\0\0\0\0\0",
                                10)},
        {"offset cut short", QByteArray("\x01\x02"
                                        "ab"
                                        "\0\0\0",
                                        7)},
        {"unknown kind", QByteArray("\x03\x01"
                                    "a"
                                    "\0\0\0\0\0\0\0\0"
                                    "x",
                                    12)},
        {"raw payload over one chunk", oversizedRaw},
        {"zstd without a stated size",
         message(BinaryFileChunk::Kind::zstd, zstdFrame(small, false))},
        {"zstd stating more than a chunk",
         message(BinaryFileChunk::Kind::zstd,
                 zstdFrame(QByteArray(BinaryFileChunk::kMaxChunkBytes + 1, 'z'), true))},
        {"zstd cut short", message(BinaryFileChunk::Kind::zstd, lyingFrame)},
        {"zstd garbage", message(BinaryFileChunk::Kind::zstd, randomBytes(100, 1))},
    };
    for (const auto& [name, bytes] : cases) {
        // Adds the case name to a failure message, since the loop reports the same line for all of
        // them.
        SCOPED_TRACE(name);
        EXPECT_FALSE(BinaryFileChunk::decode(bytes));
    }
}

TEST(ChunkCompressor, KeepsACompressedChunkOnlyWhenItShrinks) {
    ChunkCompressor compressor;
    const QByteArray content = text(60000);
    const auto packed = compressor.compress(content);
    ASSERT_TRUE(packed);
    // The compressor itself would accept anything below 58200 bytes (60000 less 3 percent). This
    // asks for under 15000, which the repetitive text allows.
    EXPECT_LT(packed->size(), content.size() / 4);
    const auto decoded = BinaryFileChunk::decode(message(BinaryFileChunk::Kind::zstd, *packed));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bytes, content);
    EXPECT_FALSE(compressor.compress(randomBytes(60000, 2)));
}

TEST(ChunkCompressor, RandomDataIsTriedOnlyNowAndThen) {
    ChunkCompressor compressor;
    // 2 x (4 + 64) = 136 chunks, two whole cycles. The loop therefore ends just as a rest runs
    // out, and the next chunk is tried again.
    constexpr int kChunks = 2 * (ChunkCompressor::kMissesBeforeRest + ChunkCompressor::kRestChunks);
    for (int i = 0; i < kChunks; ++i) {
        // A 4096-byte chunk must shrink below 4096 - 122 = 3974 bytes to count, which random bytes
        // do not. During a rest the same nullopt comes back without a try, so only tries() tells
        // the two apart.
        EXPECT_FALSE(compressor.compress(randomBytes(4096, static_cast<unsigned>(i))));
    }
    // Four misses, a rest, four misses, a rest.
    EXPECT_EQ(compressor.tries(), 2 * ChunkCompressor::kMissesBeforeRest);
    // After a rest, a chunk that shrinks is found again.
    EXPECT_TRUE(compressor.compress(text(4096)));
}

}  // namespace
}  // namespace pellora

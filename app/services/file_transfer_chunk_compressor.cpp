#include "services/file_transfer_chunk_compressor.h"

#include <zstd.h>

namespace pellora {

struct ChunkCompressor::Context {
    struct Free {
        void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
    };
    std::unique_ptr<ZSTD_CCtx, Free> zstd{ZSTD_createCCtx()};
    // Reused from chunk to chunk: one allocation per transfer, not per chunk.
    QByteArray buffer;
};

ChunkCompressor::ChunkCompressor() : _context(std::make_unique<Context>()) {
    if (_context->zstd) {
        ZSTD_CCtx_setParameter(_context->zstd.get(), ZSTD_c_compressionLevel, kLevel);
        // The receiver refuses a frame that does not state its size.
        ZSTD_CCtx_setParameter(_context->zstd.get(), ZSTD_c_contentSizeFlag, 1);
        ZSTD_CCtx_setParameter(_context->zstd.get(), ZSTD_c_checksumFlag, 0);
    }
}

ChunkCompressor::~ChunkCompressor() = default;

std::optional<QByteArray> ChunkCompressor::compress(QByteArrayView chunk) {
    if (!_context->zstd || chunk.isEmpty()) return std::nullopt;
    if (_resting > 0) {
        --_resting;
        return std::nullopt;
    }
    ++_tries;
    const auto size = static_cast<size_t>(chunk.size());
    // Anything longer than this saves too little to be sent compressed, so zstd may give up as
    // soon as its output grows past it.
    const size_t worthIt = size - size * kMinSavingPercent / 100;
    QByteArray& out = _context->buffer;
    if (out.size() < static_cast<qsizetype>(worthIt)) out.resize(static_cast<qsizetype>(worthIt));
    const size_t written =
        ZSTD_compress2(_context->zstd.get(), out.data(), worthIt, chunk.data(), size);
    if (ZSTD_isError(written) || written >= worthIt) {
        if (++_misses >= kMissesBeforeRest) {
            _misses = 0;
            _resting = kRestChunks;
        }
        return std::nullopt;
    }
    _misses = 0;
    return out.first(static_cast<qsizetype>(written));
}

}  // namespace pellora

#pragma once
// ChunkCompressor: decides, chunk by chunk, whether a file chunk goes out compressed with zstd.
// A chunk is kept compressed only when that saves at least kMinSavingPercent of it; text, logs
// and uncompressed images usually do, random or already-compressed data never does. After
// kMissesBeforeRest chunks in a row that did not shrink, the next kRestChunks chunks go out
// without a try, so a file that does not compress costs one try in (kRestChunks + 1) chunks;
// a file that changes kind on the way (an archive with a text part) is still found.
//
// One per outgoing transfer. Thread: any, one at a time.

#include <QByteArray>
#include <QByteArrayView>
#include <memory>
#include <optional>

namespace pellora {

class ChunkCompressor {
  public:
    static constexpr int kMinSavingPercent = 3;
    static constexpr int kMissesBeforeRest = 4;
    static constexpr int kRestChunks = 64;
    // zstd's fastest standard level: compression keeps up with the channel.
    static constexpr int kLevel = 1;

    ChunkCompressor();
    ~ChunkCompressor();
    ChunkCompressor(const ChunkCompressor&) = delete;
    ChunkCompressor& operator=(const ChunkCompressor&) = delete;

    // One zstd frame (stating its content size) when compressing `chunk` paid off, else
    // nullopt: send the raw bytes.
    std::optional<QByteArray> compress(QByteArrayView chunk);

    // Chunks compressed was tried on.
    int tries() const { return _tries; }

  private:
    struct Context;
    std::unique_ptr<Context> _context;
    int _misses = 0;
    int _resting = 0;
    int _tries = 0;
};

}  // namespace pellora

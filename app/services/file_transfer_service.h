#pragma once
// FileTransferService moves whole files between the two desks of a session, in either
// direction, over the session's control channel (file_transfer_messages.h). The sender offers
// a file ("fm"), the receiving user accepts or declines it, the sender streams it in numbered
// chunks of 24576 bytes and ends with the SHA-256 of what it sent ("fd"); the receiver writes
// to a temporary file that becomes a file in the downloads folder only when size and checksum
// match (received_file_sink.h). Either side may cancel at any time ("fx").
//
// When both desks announce it for a transfer ("bin" in the offer and the acceptance), the
// chunks go instead as binary messages of up to 64 KiB (file_transfer_binary_chunk.h), each
// compressed with zstd when that shrinks it (file_transfer_chunk_compressor.h); the offer,
// acceptance, "fd" and "fx" stay as they are. A desk that does not announce it gets Base64
// chunks, in either direction.
//
// One instance lives for the whole run. The session manager hands it the two channel
// callbacks, routes the received file messages to handleControlMessage(), sets `enabled` from
// the host's file-transfer switch and calls clear() at every session end. It is a change
// notifier: changed() follows every change of the transfers, the pending offers or `enabled`.
//
// Everything the peer sends is untrusted: names are sanitized, sizes above maxFileBytes are
// refused, and so are offers beyond kMaxPendingOffers waiting ones and offers that do not fit in
// the free space of the received-files folder with a margin; a chunk is checked against the
// announced size before it is written, and a file is kept only when its SHA-256 matches; every
// failed or cancelled incoming transfer deletes its temporary file.
//
// Thread and lifetime: the Qt main thread only. Coroutines of the service that are still
// suspended when it is destroyed end quietly at their next step (pending acceptances complete
// as declined, open receive sinks delete their temporary files).

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/file_transfer_binary_chunk.h"
#include "services/file_transfer_types.h"
#include "services/received_file_sink.h"

class QIODevice;

namespace pellora {

class BoolCompleter;
class FileByteSource;

// The time constants of the service; tests shrink them.
struct FileTransferTiming {
    // How long a sender waits for "fa" after its offer.
    std::chrono::milliseconds offerTimeout{120'000};
    // How long a sender of binary chunks with a full window waits for the receiver's next
    // report of bytes written.
    std::chrono::milliseconds windowTimeout{60'000};
};

// What this desk put on the wire and took from it; benchmarks and tests read it.
struct FileTransferCounters {
    qint64 base64ChunksSent = 0;
    qint64 binaryChunksSent = 0;
    // Binary chunks sent as a zstd frame.
    qint64 compressedChunksSent = 0;
    // File bytes sent, and the bytes of the chunk messages that carried them.
    qint64 fileBytesSent = 0;
    qint64 chunkMessageBytesSent = 0;
    qint64 binaryChunksReceived = 0;
    qint64 compressedChunksReceived = 0;
};

class FileTransferService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList transfers READ transfersForView NOTIFY changed)
    Q_PROPERTY(QVariantList pendingOffers READ pendingOffersForView NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)

  public:
    // Bytes of file payload per "fc" (32768 Base64 characters); the last chunk carries the rest.
    static constexpr qint64 kChunkBytes = 24576;
    // File bytes per binary chunk unless set otherwise. Measured with one core per side
    // (bench/file_transfer_bench_loopback.cpp --chunk): 24 to 32 KiB moved the most; messages
    // near the 64 KiB limit left both cores idle part of the time and moved a third less.
    static constexpr qint64 kDefaultBinaryChunkBytes = 32768;
    // Largest announced size that is offered to the user (2 GiB).
    static constexpr qint64 kDefaultMaxFileBytes = 2147483648;
    // Offers waiting for the user's answer; more are refused ("Too many files offered at
    // once"), so a peer cannot grow the list without limit.
    static constexpr int kMaxPendingOffers = 16;
    // Refused offers kept in the list of transfers; the oldest ones go first.
    static constexpr int kMaxRefusedItems = 32;
    // Free space an accepted file must leave on the disk it is written to, beyond itself and
    // the files already offered or arriving ("Not enough free space on this desk" otherwise).
    static constexpr qint64 kDefaultFreeSpaceMargin = 64 * 1048576;
    // Binary transfers: the receiver reports the bytes it has written at least every
    // kWrittenReportBytes, and the sender keeps at most its window (FileSendWindow) beyond the
    // last report on the way, so what waits for the receiver's event loop stays bounded (a
    // receiver busy sending a file of its own falls behind, and its channel's receive queue has a
    // limit) and a pointer move or key never waits behind much of the file.
    static constexpr qint64 kWrittenReportBytes = 32768;

    // Sends one text on the control channel; true when it was handed to an open channel.
    // Must not throw (a thrown exception counts as false).
    using SendControl = std::function<QCoro::Task<bool>(std::string text)>;
    // Completes when the control channel's send buffer is low enough for another chunk, at once
    // when there is no open channel; nullopt then, or the error text when the buffer did not
    // drain in time ("Data channel is not draining"). A thrown exception counts as an error
    // with its what() text.
    // Sends one binary message on the control channel; true when it was handed to an open
    // channel. Must not throw (a thrown exception counts as false). Without it this desk
    // neither offers nor accepts binary chunks.
    using SendBinary = std::function<QCoro::Task<bool>(QByteArray bytes)>;
    using WaitForBufferLow = std::function<QCoro::Task<std::optional<QString>>()>;
    // Opens the receive sink for an accepted file (openReceiveSink by default).
    using OpenSink = std::function<QCoro::Task<ReceiveSinkOpening>(QString name)>;
    // The callbacks are copied into each call before it is awaited, so a callback may be
    // replaced or the service destroyed while one runs; whatever a callback captures must
    // outlive the calls it starts.

    // `openSink` empty: openReceiveSink with `locations`, and the partial files that an earlier
    // run left in its folder are removed now. The free space of `locations` decides whether an
    // offer fits either way.
    explicit FileTransferService(FileTransferTiming timing = {},
                                 ReceivedFileLocations locations = {}, OpenSink openSink = {},
                                 QObject* parent = nullptr);
    ~FileTransferService() override;

    void setSendControl(SendControl sendControl) { _sendControl = std::move(sendControl); }
    void setWaitForBufferLow(WaitForBufferLow wait) { _waitForBufferLow = std::move(wait); }
    void setSendBinary(SendBinary sendBinary) { _sendBinary = std::move(sendBinary); }

    // Whether this desk announces binary chunks in its offers and acceptances (when it has a
    // SendBinary). On by default; off, it speaks only Base64 chunks, as a desk that does not
    // know them. Applies to transfers offered or accepted after the change.
    bool binaryChunks() const { return _binaryChunks; }
    void setBinaryChunks(bool on) { _binaryChunks = on; }
    // File bytes per binary chunk, 1..BinaryFileChunk::kMaxChunkBytes.
    qint64 binaryChunkBytes() const { return _binaryChunkBytes; }
    void setBinaryChunkBytes(qint64 bytes);
    const FileTransferCounters& counters() const { return _counters; }
    // The session's input went out or came in: binary sends give way to it for a moment
    // (FileSendWindow::kInputYield).
    void noteInput();

    qint64 maxFileBytes() const { return _maxFileBytes; }
    void setMaxFileBytes(qint64 bytes) { _maxFileBytes = bytes; }
    qint64 freeSpaceMargin() const { return _freeSpaceMargin; }
    void setFreeSpaceMargin(qint64 bytes) { _freeSpaceMargin = bytes; }

    // When false, incoming offers are refused with "File transfer is disabled on this desk".
    bool enabled() const { return _enabled; }
    void setEnabled(bool enabled);

    // Sends an in-memory file: hashes it first and announces the SHA-256 in the offer, then
    // streams it. Completes when the transfer has ended; yields its item as it ended.
    QCoro::Task<FileTransferItem> sendFile(QByteArray bytes, QString name);
    // Streams `size` bytes read from `source` (open for reading; owned by the call and deleted
    // after it) without holding the file in memory: the SHA-256 goes with "fd". A source that
    // delivers more or fewer bytes than `size` fails the transfer.
    QCoro::Task<FileTransferItem> sendFileStream(QString name, qint64 size,
                                                 std::unique_ptr<QIODevice> source);

    // Entry for every received control message whose "t" is "fm", "fa", "fc", "fd" or "fx".
    // Messages are handled strictly one after another in arrival order, also while one waits
    // for file-system work; the returned task completes when this message has been handled.
    // A failure inside the handling is logged and does not stop the messages that follow.
    QCoro::Task<> handleControlMessage(nlohmann::ordered_json message);
    // Entry for every binary message received on the control channel; handled in the same
    // order as the texts. A chunk for a transfer that did not agree on binary chunks, or one
    // that is malformed, ends that transfer with "Corrupt chunk"; anything else is ignored.
    QCoro::Task<> handleBinaryMessage(QByteArray message);

    // The user's answer to a pending offer; nothing happens for an ID that is not pending.
    QCoro::Task<> acceptOffer(QString id);
    QCoro::Task<> rejectOffer(QString id);
    // The user cancels an active transfer of either direction; the peer is told without
    // waiting.
    Q_INVOKABLE void cancelTransfer(const QString& id);
    // Session end: aborts incoming files, cancels outgoing ones (their senders end quietly),
    // forgets every transfer and offer, and enables transfers again.
    Q_INVOKABLE void clear();

    // Newest first.
    QList<FileTransferItem> transfers() const;
    // In arrival order.
    QList<FileOffer> pendingOffers() const { return _pendingOffers; }

    QVariantList transfersForView() const;
    QVariantList pendingOffersForView() const;

  Q_SIGNALS:
    void changed();

  private:
    struct Outgoing;
    struct Incoming;
    struct QueuedMessage {
        nlohmann::ordered_json message;
        // A binary message when set (then `message` is unused).
        std::optional<QByteArray> binary;
        BoolCompleter* done;
    };
    struct FlushResult {
        bool goOn = false;
        std::optional<QString> error;
    };

    QCoro::Task<FileTransferItem> _sendInternal(QString name, qint64 size,
                                                std::unique_ptr<FileByteSource> source,
                                                std::optional<QString> knownSha);
    QCoro::Task<std::optional<QString>> _runOutgoing(std::shared_ptr<Outgoing> out,
                                                     std::unique_ptr<FileByteSource> source,
                                                     std::optional<QString> knownSha);
    QCoro::Task<FlushResult> _flushChunk(std::shared_ptr<Outgoing> out, QByteArray chunk);
    // Binary transfers: waits while the window beyond the receiver's last report is full; an
    // error when the receiver reported nothing for the window time-out.
    QCoro::Task<std::optional<QString>> _waitForWindow(std::shared_ptr<Outgoing> out);
    // The binary message carrying `chunk` (compressed when that pays off), nullopt when the
    // transfer's ID does not fit the header; `compressed` says which form it took.
    std::optional<QByteArray> _encodeBinaryChunk(Outgoing& out, const QByteArray& chunk,
                                                 bool& compressed);
    // Queues a received message for the handling chain and starts the chain when idle.
    void _enqueue(QueuedMessage queued);

    QCoro::Task<> _runHandlingChain();
    QCoro::Task<> _handle(nlohmann::ordered_json message);
    QCoro::Task<> _handleBinary(QByteArray message);
    QCoro::Task<> _handleOffer(QString id, QString rawName, std::int64_t size, QString sha,
                               bool binaryChunks);
    // `binary`: the acceptance announced binary chunks.
    void _handleAccept(const QString& id, bool binary);
    // `bytes`: the decoded "data", nullopt when it was not valid Base64 text.
    QCoro::Task<> _handleChunk(QString id, std::optional<QByteArray> bytes);
    // `doneSha`: the "sha" of "fd", "" when absent.
    QCoro::Task<> _handleDone(QString id, QString doneSha);
    QCoro::Task<> _handleCancel(QString id, std::optional<QString> reason);
    // `bytes`: "n" of "fw", nullopt when it was not a count.
    void _handleWritten(const QString& id, std::optional<std::int64_t> bytes);
    // Ends an incoming transfer with `reason`; tells the sender when `tellSender`.
    QCoro::Task<> _failIncoming(QString id, QString reason, bool tellSender);

    // The refusal of an offer of `size` bytes (valid) for want of room, or "".
    QString _roomRefusal(std::int64_t size) const;
    std::shared_ptr<FileTransferItem> _addItem(FileTransferItem item);
    // Drops the oldest refused offers beyond kMaxRefusedItems.
    void _trimRefusedItems();
    // Sets a final status when the item is still active; false when it was not.
    bool _finish(FileTransferItem& item, TransferStatus status, const QString& reason = {});
    QCoro::Task<bool> _send(std::string text);
    // Sends without waiting for the result.
    void _sendDetached(std::string text);

    FileTransferTiming _timing;
    ReceivedFileLocations _locations;
    OpenSink _openSink;
    SendControl _sendControl;
    WaitForBufferLow _waitForBufferLow;
    SendBinary _sendBinary;
    bool _binaryChunks = true;
    qint64 _binaryChunkBytes = kDefaultBinaryChunkBytes;
    FileTransferCounters _counters;
    qint64 _maxFileBytes = kDefaultMaxFileBytes;
    qint64 _freeSpaceMargin = kDefaultFreeSpaceMargin;
    bool _enabled = true;

    std::vector<std::shared_ptr<FileTransferItem>> _transfers;  // newest first
    QList<FileOffer> _pendingOffers;
    std::map<QString, std::unique_ptr<Incoming>> _incoming;
    std::map<QString, std::shared_ptr<Outgoing>> _outgoing;
    // Offers being accepted (their sink is being opened): ID -> the sender's cancel reason
    // once an "fx" arrived meanwhile.
    std::map<QString, std::optional<QString>> _accepting;
    // Increased by clear(): work started for an earlier session stops at its next step.
    std::uint64_t _generation = 0;

    std::deque<QueuedMessage> _queue;
    bool _chainRunning = false;
};

// "ft-" + microseconds since the epoch + "-" + a secure random 32-bit value in lower-case hex.
QString makeFileTransferId();

}  // namespace pellora

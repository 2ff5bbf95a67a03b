/*
 * Sends and receives files over a session's message channel as coroutines on the event loop. A
 * send offers the file, waits for the answer, then cuts the source into chunks, hashes them and
 * closes with the hash; binary sends also wait for room in a window that the receiver's reports
 * open. Received messages pass through one queue, so each is handled to its end before the next,
 * and a file is committed after its size and hash match. Any wait can outlast the service or the
 * transfer: coroutines test a QPointer after resuming, and whoever ends a received transfer takes
 * its entry out of the map before waiting.
 */
#include "services/file_transfer_service.h"

#include <QCoroFuture>
#include <QIODevice>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>

#include "core/detached_task.h"
#include "protocol/file_name_sanitizer.h"
#include "protocol/random_hex.h"
#include "services/bool_completer.h"
#include "services/file_transfer_chunk_compressor.h"
#include "services/file_transfer_log.h"
#include "services/file_transfer_messages.h"
#include "services/file_transfer_send_window.h"
#include "services/file_transfer_sha256.h"
#include "services/file_transfer_source.h"
#include "services/file_transfer_texts.h"

namespace pellora {

namespace text = transfer_text;
using Json = nlohmann::ordered_json;

// Shared by the map and the sending coroutines, so it and its item stay valid after clear() or the
// destructor has emptied the map.
struct FileTransferService::Outgoing {
    std::shared_ptr<FileTransferItem> item;
    // Yields true on "fa"; false when declined, cancelled, timed out or cleared.
    BoolCompleter acceptance;
    // Read again after the waits of the sending coroutines; setting it does not settle the item,
    // which is _finish()'s work.
    bool cancelled = false;
    // The reason that came with the receiver's "fx".
    std::optional<QString> cancelReason;
    // File bytes handed to the channel so far, before compression. It is also the offset written
    // into the next binary chunk, so it may move on only after that chunk was handed over.
    qint64 sent = 0;
    // Numbers the base64 chunks; binary ones carry their file offset instead.
    std::int64_t nextSeq = 0;
    // The receiver accepted binary chunks; `compressor` then decides each one's form.
    bool binary = false;
    ChunkCompressor compressor;
    // Binary: the bytes the receiver last reported written, and the sending coroutine's wait
    // for the next report while its window is full.
    qint64 written = 0;
    // Points into the frame of _waitForWindow() and is null while nobody waits there.
    BoolCompleter* windowWait = nullptr;
    FileSendWindow window;
    // The source while it is being read (owned by the sending coroutine).
    FileByteSource* source = nullptr;

    // Ends the wait for a report, if there is one: true for a report, false otherwise.
    void wakeWindowWait(bool reported) {
        // The pointer is taken out before the completer is woken: a second wake then finds null
        // and does not touch a completer whose frame may have moved on.
        if (BoolCompleter* waiting = std::exchange(windowWait, nullptr))
            waiting->complete(reported);
    }
    // Stops the send at its next step; a wait for the source, the acceptance or a report of
    // bytes written ends now.
    void cancel() {
        // The flag comes first, because the coroutines woken by the next lines read it to tell a
        // cancel from a timeout.
        cancelled = true;
        acceptance.complete(false);
        wakeWindowWait(false);
        if (source) source->interrupt();
    }
};

// Owned by the _incoming map alone. The code that ends the transfer moves it out first, so a
// message or a cancel that comes during the wait for the sink no longer finds it.
struct FileTransferService::Incoming {
    std::shared_ptr<FileTransferItem> item;
    QString announcedSha;
    std::unique_ptr<ReceiveSink> sink;
    // Runs over the plain file bytes in the order written; _handleDone() finishes it once the size
    // is right.
    TransferSha256 hash;
    // This desk accepted binary chunks for the transfer.
    bool binary = false;
    // The bytes written when "fw" last told the sender.
    qint64 reported = 0;
};

namespace {

// The callbacks are taken by value, so the closure lives in this frame while it runs. One for
// both sends: text (SendControl, std::string) and binary (SendBinary, QByteArray).
template <typename Send, typename Message>
QCoro::Task<bool> callSend(Send send, Message message) {
    // A missing callback, a false result and an exception all come out as false, so callers have
    // one failure to handle and need no try block of their own.
    if (!send) co_return false;
    try {
        co_return co_await send(std::move(message));
    } catch (const std::exception& e) {
        qCWarning(lcTransfer).noquote() << "Pellora: control send failed:" << e.what();
    } catch (...) {
        qCWarning(lcTransfer) << "Pellora: control send failed";
    }
    co_return false;
}

// No value means the chunk may go out, which is also the answer when no callback is set. An
// exception becomes an error text for the caller to fail the transfer with.
QCoro::Task<std::optional<QString>> callWait(FileTransferService::WaitForBufferLow wait) {
    if (!wait) co_return std::nullopt;
    try {
        co_return co_await wait();
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    } catch (...) {
    }
    co_return text::kSenderError.toString();
}

// Takes the sink by value so that this frame owns it until the abort is through, whatever happens
// to the service. A null sink is allowed: acceptOffer() may hold none.
QCoro::Task<> abortAndDrop(std::unique_ptr<ReceiveSink> sink) {
    if (sink) co_await sink->abort();
}

QString hashOf(QByteArray bytes) {
    return TransferSha256::of(bytes);
}

QCoro::Task<ReceiveSinkOpening> openDefaultSink(QString name, ReceivedFileLocations locations) {
    co_return co_await openReceiveSink(std::move(name), std::move(locations));
}

}  // namespace

// Joins the time in microseconds with 32 random bits in hex, such as
// "ft-1700000000000000-a1b2c3d4". The hex part is not padded, so its length varies. A failure of
// the random source leaves as an exception, which _sendInternal() catches.
QString makeFileTransferId() {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const auto bytes = secureRandomBytes(4);
    std::uint32_t random = 0;
    std::memcpy(&random, bytes.data(), sizeof random);
    return QStringLiteral("ft-%1-%2").arg(micros).arg(random, 0, 16);
}

FileTransferService::FileTransferService(FileTransferTiming timing, ReceivedFileLocations locations,
                                         OpenSink openSink, QObject* parent)
    : QObject(parent),
      _timing(timing),
      _locations(std::move(locations)),
      _openSink(std::move(openSink)) {
    // An opener passed in replaces the default one completely; the clean-up of the partial files
    // folder is then skipped as well.
    if (!_openSink) {
        // Files of a run that crashed or was killed; a file another instance of the program is
        // still writing is locked and stays.
        const int removed = removeLeftoverPartialFiles(_locations.partialFilesFolder());
        if (removed > 0) {
            qCInfo(lcTransfer, "Pellora: removed %d unfinished received file(s)", removed);
        }
        // The locations are copied into every call, so nothing here refers to the service.
        _openSink = [locations = _locations](QString name) {
            return openDefaultSink(std::move(name), locations);
        };
    }
}

FileTransferService::~FileTransferService() {
    // Wake everything that waits on this service; each one finds it gone and ends.
    for (auto& [id, out] : _outgoing) out->cancel();
    // These completers live in the frames of handleControlMessage() and handleBinaryMessage().
    // Without this their callers would wait for messages that nobody handles any more.
    for (auto& queued : _queue) queued.done->complete(false);
    _queue.clear();
    // Open sinks delete their temporary files as they are destroyed with _incoming.
}

// The lower bound matters: with a chunk size of 0 the loop in _runOutgoing() that cuts off full
// chunks would not end. The upper bound is what a binary chunk may carry.
void FileTransferService::setBinaryChunkBytes(qint64 bytes) {
    _binaryChunkBytes = std::clamp<qint64>(bytes, 1, BinaryFileChunk::kMaxChunkBytes);
}

void FileTransferService::setEnabled(bool enabled) {
    if (_enabled == enabled) return;
    _enabled = enabled;
    Q_EMIT changed();
}

// Returns copies, so a caller's list does not follow later progress; changed() tells when to ask
// again.
QList<FileTransferItem> FileTransferService::transfers() const {
    QList<FileTransferItem> items;
    items.reserve(static_cast<qsizetype>(_transfers.size()));
    for (const auto& item : _transfers) items.append(*item);
    return items;
}

QVariantList FileTransferService::transfersForView() const {
    QVariantList items;
    for (const auto& item : _transfers) items.append(QVariant::fromValue(*item));
    return items;
}

QVariantList FileTransferService::pendingOffersForView() const {
    QVariantList offers;
    for (const auto& offer : _pendingOffers) offers.append(QVariant::fromValue(offer));
    return offers;
}

std::shared_ptr<FileTransferItem> FileTransferService::_addItem(FileTransferItem item) {
    auto shared = std::make_shared<FileTransferItem>(std::move(item));
    // New items go to the front, and _trimRefusedItems() relies on that order to drop the oldest.
    // The transfer's coroutine shares the item and updates it in place.
    _transfers.insert(_transfers.begin(), shared);
    return shared;
}

// Moves an item from active to a final status once. A send that fails after the user cancelled it
// therefore stays cancelled with its first reason. Callers emit changed() themselves.
bool FileTransferService::_finish(FileTransferItem& item, TransferStatus status,
                                  const QString& reason) {
    if (item.status != TransferStatus::active) return false;  // the first final status wins
    item.status = status;
    item.reason = reason;
    return true;
}

// Not a coroutine itself: the callback is copied into callSend()'s frame at the call, so a send
// under way does not depend on the service's member.
QCoro::Task<bool> FileTransferService::_send(std::string message) {
    return callSend(_sendControl, std::move(message));
}

// For messages whose outcome changes nothing here, such as a cancel for a transfer already
// settled; a failed send is not reported back.
void FileTransferService::_sendDetached(std::string message) {
    startDetached(callSend(_sendControl, std::move(message)),
                  QStringLiteral("file transfer message"));
}

// ---- Sending ---------------------------------------------------------------------------------

QCoro::Task<FileTransferItem> FileTransferService::sendFile(QByteArray bytes, QString name) {
    // Hashing a large file takes a while: off the event loop (the bytes are shared, not
    // copied, and nobody writes to them meanwhile).
    constexpr qsizetype kHashInPlace = 1 << 20;
    QString sha;
    // Up to and including 1 MiB the hash is computed right here; above that it runs in the thread
    // pool and this coroutine waits.
    if (bytes.size() <= kHashInPlace) {
        sha = TransferSha256::of(bytes);
    } else {
        QPointer<FileTransferService> self(this);
        // A function and its argument, not a capturing lambda: GCC 12 destroys a lambda
        // temporary of a co_await expression more than once (its copy of `bytes` is released
        // twice).
        sha = co_await QtConcurrent::run(&hashOf, bytes);
        // The service went away during the hashing. The item returned was not in any list and
        // nothing was offered to the peer.
        if (!self) {
            FileTransferItem gone;
            gone.name = name;
            gone.status = TransferStatus::cancelled;
            co_return gone;
        }
    }
    // Read before the bytes are moved, since the order in which the arguments of one call are
    // evaluated is not fixed.
    const qint64 size = bytes.size();
    co_return co_await _sendInternal(std::move(name), size, makeByteArraySource(std::move(bytes)),
                                     sha);
}

QCoro::Task<FileTransferItem> FileTransferService::sendFileStream(
    QString name, qint64 size, std::unique_ptr<QIODevice> source) {
    // The hash of a stream is not known before it has been read, so the offer goes without one and
    // the receiver gets it with the closing message.
    co_return co_await _sendInternal(std::move(name), size, makeIoDeviceSource(std::move(source)),
                                     std::nullopt);
}

// Note: QCoro's co_return of a non-const lvalue moves from it, so the item is returned as a
// copy made on purpose; the list keeps its own.
QCoro::Task<FileTransferItem> FileTransferService::_sendInternal(
    QString name, qint64 size, std::unique_ptr<FileByteSource> source,
    std::optional<QString> knownSha) {
    // Becomes null when the service is destroyed. After each wait it has to be tested before a
    // member is touched.
    QPointer<FileTransferService> self(this);
    auto out = std::make_shared<Outgoing>();
    FileTransferItem initial;
    initial.name = name;
    initial.size = std::max<qint64>(size, 0);
    initial.direction = TransferDirection::sending;
    try {
        initial.id = makeFileTransferId();
    } catch (const std::exception& e) {
        // No secure random source: nothing was offered, so the peer need not hear of it.
        initial.id = QStringLiteral("ft-unsent");
        initial.status = TransferStatus::failed;
        initial.reason = QString::fromUtf8(e.what());
        _addItem(initial);
        Q_EMIT changed();
        co_return initial;
    }
    out->item = _addItem(initial);
    const QString id = initial.id;
    // Tests the caller's size, because the item's own was raised to 0 above and no longer shows
    // the problem.
    if (size < 0) {
        // A source without a usable size cannot be announced.
        _finish(*out->item, TransferStatus::failed, text::kInvalidSourceSize.toString());
        Q_EMIT changed();
        co_return FileTransferItem(*out->item);
    }
    // Registered before the offer goes out, so that a quick answer or cancel finds the transfer.
    _outgoing[id] = out;
    Q_EMIT changed();

    std::optional<QString> error;
    try {
        error = co_await _runOutgoing(out, std::move(source), std::move(knownSha));
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = text::kSenderError.toString();
    }
    // The item can still be read here: `out` keeps it alive without the service.
    if (!self) co_return FileTransferItem(*out->item);
    if (error) {
        // Changes nothing for an item settled earlier, for example by a cancel. The receiver gets
        // the general text, the local item the precise one.
        _finish(*out->item, TransferStatus::failed, *error);
        _sendDetached(FileTransferMessages::encodeCancel(id, text::kSenderError));
    }
    const auto found = _outgoing.find(id);
    // clear() may have emptied the map during the send, so the entry is removed just when it is
    // still this one.
    if (found != _outgoing.end() && found->second == out) _outgoing.erase(found);
    Q_EMIT changed();
    co_return FileTransferItem(*out->item);
}

// Offer, acceptance and streaming. Returns the error of a failing step (the caller fails the
// item with it and tells the receiver "Sender error"); nullopt for every other outcome, which
// is settled here.
QCoro::Task<std::optional<QString>> FileTransferService::_runOutgoing(
    std::shared_ptr<Outgoing> out, std::unique_ptr<FileByteSource> source,
    std::optional<QString> knownSha) {
    QPointer<FileTransferService> self(this);
    // A plain reference is enough across the waits, since this frame holds `out` and `out` holds
    // the item.
    FileTransferItem& item = *out->item;
    const QString id = item.id;
    const qint64 size = item.size;

    // Decided once, before the first wait. Binary chunks are used if this desk offered them and
    // the receiver's "fa" announces them too; either side lacking them leads to base64.
    const bool offerBinary = _binaryChunks && _sendBinary;
    auto offering =
        _send(FileTransferMessages::encodeOffer(id, item.name, size, knownSha, offerBinary));
    const bool offered = co_await offering;
    if (!self) co_return std::nullopt;
    if (!offered) {
        _finish(item, TransferStatus::failed, text::kConnectionClosed.toString());
        co_return std::nullopt;
    }

    bool timedOut = false;
    bool accepted = false;
    {
        // The timer lives in this block alone, so it cannot fire during the streaming, and its
        // reference to timedOut ends with it.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &deadline, [&timedOut, out] {
            // The answer may have arrived while this coroutine has not resumed yet. Marking a
            // timeout then would fail a transfer that the receiver accepted.
            if (out->acceptance.isCompleted()) return;
            timedOut = true;
            out->acceptance.complete(false);
        });
        deadline.start(_timing.offerTimeout);
        accepted = co_await out->acceptance;
    }
    if (!self) co_return std::nullopt;
    if (timedOut) {
        _finish(item, TransferStatus::failed, text::kReceiverDidNotAccept.toString());
        _sendDetached(FileTransferMessages::encodeCancel(id, text::kOfferTimedOut));
        co_return std::nullopt;
    }
    // An accepted offer can be cancelled before this line runs, hence both tests. Where the cancel
    // already settled the item, _finish() leaves status and reason alone.
    if (!accepted || out->cancelled) {
        _finish(item, TransferStatus::cancelled,
                out->cancelReason.value_or(text::kDeclinedByReceiver.toString()));
        co_return std::nullopt;
    }

    // Streaming. `buffer` holds less than one chunk between pieces; `offset` is where its
    // unsent part begins.
    out->binary = out->binary && offerBinary;
    // Fixed for the whole transfer from here on; a later setBinaryChunkBytes() counts for the next
    // one.
    const qint64 chunkBytes = out->binary ? _binaryChunkBytes : kChunkBytes;
    TransferSha256 hash;
    QByteArray buffer;
    qsizetype offset = 0;
    // Lets cancel() interrupt a read that is waiting. It must be null again before the source is
    // destroyed, or cancel() would call into a freed object.
    out->source = source.get();
    while (!out->cancelled) {
        const FileByteSource::Piece piece = co_await source->next(chunkBytes);
        if (!self) {
            out->source = nullptr;
            co_return std::nullopt;
        }
        if (!piece.error.isEmpty()) {
            out->source = nullptr;
            co_return piece.error;
        }
        if (piece.end || out->cancelled) break;
        // Hashes the plain bytes before they are cut or compressed, so the result does not depend
        // on the chunk size or form.
        hash.update(piece.bytes);
        if (buffer.size() == offset) {
            buffer = piece.bytes;  // shared, not copied
            offset = 0;
        } else {
            // Joins the unsent rest with the new piece, so pieces need not match the chunk size.
            // With chunks of 32768, a rest of 10000 and a piece of 40000 give 50000: one chunk
            // goes out and 17232 bytes stay for the next round.
            buffer = buffer.sliced(offset) + piece.bytes;
            offset = 0;
        }
        const qint64 buffered = buffer.size() - offset;
        // Counts what was sent plus what waits in the buffer, so a source that grew is stopped
        // before any byte past the announced size leaves. Reaching the size exactly is fine.
        if (out->sent + buffered > size) {
            _finish(item, TransferStatus::failed, text::kLargerThanAnnounced.toString());
            break;
        }
        while (buffer.size() - offset >= chunkBytes) {
            QByteArray chunk = buffer.sliced(offset, chunkBytes);
            offset += chunkBytes;
            const FlushResult flushed = co_await _flushChunk(out, std::move(chunk));
            if (!self || flushed.error) {
                out->source = nullptr;
                co_return self ? flushed.error : std::nullopt;
            }
            // No error and no going on means the transfer was cancelled or its item failed. This
            // leaves the inner loop; the status test below or the outer condition then ends the
            // reading.
            if (!flushed.goOn) break;
        }
        if (item.status != TransferStatus::active) break;
    }
    out->source = nullptr;
    source.reset();  // stops the subscription: the device is released now

    // The last chunk may be short. An empty rest sends nothing, so a file of 0 bytes goes from the
    // acceptance straight to the closing message.
    if (item.status == TransferStatus::active && !out->cancelled && buffer.size() > offset) {
        const FlushResult flushed = co_await _flushChunk(out, buffer.sliced(offset));
        if (!self) co_return std::nullopt;
        if (flushed.error) co_return flushed.error;
    }
    buffer.clear();

    // Must come before the status test: a cancelled item is not active either, and would there
    // send the receiver a needless cancel message.
    if (out->cancelled) {
        _finish(item, TransferStatus::cancelled, out->cancelReason.value_or(QString()));
        co_return std::nullopt;
    }
    // Reached when the source was too large or _flushChunk() failed the item.
    if (item.status != TransferStatus::active) {
        const QString reason = item.reason.isEmpty() ? text::kSenderFailed.toString() : item.reason;
        _sendDetached(FileTransferMessages::encodeCancel(id, reason));
        co_return std::nullopt;
    }
    // Without a cancel or failure, the byte count decides. "fd" carries the finished hash, which
    // for a stream is the first time the receiver sees it.
    if (out->sent == size) {
        const bool done = co_await _send(FileTransferMessages::encodeDone(id, hash.finish()));
        if (!self) co_return std::nullopt;
        if (done) {
            // A cancel that arrived while "fd" was on its way is too late: the file is sent.
            if (item.status == TransferStatus::active) item.status = TransferStatus::completed;
        } else {
            _finish(item, TransferStatus::failed, text::kClosedBeforeFinished.toString());
        }
        co_return std::nullopt;
    }
    // Just a source that ended early gets here, say after 60 of 100 bytes; one that is too long
    // was stopped in the loop.
    _finish(item, TransferStatus::failed, text::sizeChangedWhileSending(out->sent, size));
    _sendDetached(FileTransferMessages::encodeCancel(id, text::kSizeMismatch));
    co_return std::nullopt;
}

// Sends one chunk after two waits: for room in the receiver's window (binary only), then for the
// channel's buffer. A result of true means the chunk was handed over. An error is left for the
// caller to report; an empty result means that the transfer was cancelled, its item was settled
// here or the service is gone.
QCoro::Task<FileTransferService::FlushResult> FileTransferService::_flushChunk(
    std::shared_ptr<Outgoing> out, QByteArray chunk) {
    QPointer<FileTransferService> self(this);
    if (out->cancelled) co_return FlushResult{};
    if (out->binary) {
        const std::optional<QString> stalled = co_await _waitForWindow(out);
        if (!self) co_return FlushResult{};
        // Settled here and not returned as an error, because the caller would tell the receiver
        // just "Sender error" instead of this reason.
        if (stalled) {
            _finish(*out->item, TransferStatus::failed, *stalled);
            _sendDetached(FileTransferMessages::encodeCancel(out->item->id, *stalled));
            co_return FlushResult{};
        }
        if (out->cancelled) co_return FlushResult{};
    }
    const std::optional<QString> waitError = co_await callWait(_waitForBufferLow);
    if (!self) co_return FlushResult{};
    if (waitError) co_return FlushResult{false, waitError};
    if (out->cancelled) co_return FlushResult{};

    FileTransferItem& item = *out->item;
    bool handed = false;
    qint64 messageBytes = 0;
    bool compressed = false;
    if (out->binary) {
        // The message takes its offset from out->sent, which therefore still has to stand at the
        // start of this chunk.
        std::optional<QByteArray> message = _encodeBinaryChunk(*out, chunk, compressed);
        if (!message) co_return FlushResult{false, text::kSenderError.toString()};
        messageBytes = message->size();
        auto sending = callSend(_sendBinary, std::move(*message));
        handed = co_await sending;
    } else {
        std::string message = FileTransferMessages::encodeChunk(item.id, out->nextSeq++, chunk);
        messageBytes = static_cast<qint64>(message.size());
        auto sending = _send(std::move(message));
        handed = co_await sending;
    }
    if (!self) co_return FlushResult{};
    if (!handed) {
        _finish(item, TransferStatus::failed, text::kClosedDuringTransfer.toString());
        co_return FlushResult{};
    }
    if (out->binary) {
        ++_counters.binaryChunksSent;
        if (compressed) ++_counters.compressedChunksSent;
    } else {
        ++_counters.base64ChunksSent;
    }
    // File bytes are counted before compression, message bytes as they go out. A base64 chunk of
    // 24576 bytes adds 24576 to the first and more than 32768 to the second.
    _counters.fileBytesSent += chunk.size();
    _counters.chunkMessageBytesSent += messageBytes;
    out->sent += chunk.size();
    // The window takes the end offset of the chunk, not its length: it matches it against the
    // total the receiver later reports to get the round trip.
    if (out->binary) out->window.sent(out->sent, FileSendWindow::Clock::now());
    item.transferred = out->sent;
    Q_EMIT changed();
    co_return FlushResult{true, std::nullopt};
}

// Returns no value when the chunk may go or the transfer was cancelled, and a text when the
// receiver stopped reporting.
QCoro::Task<std::optional<QString>> FileTransferService::_waitForWindow(
    std::shared_ptr<Outgoing> out) {
    QPointer<FileTransferService> self(this);
    // Compares what is on the way without the chunk about to go, so the window can be passed by up
    // to one chunk: with a window of 65536 and 65535 bytes on the way, a full chunk still goes.
    // The test is repeated after each report, since one report may not free enough and recent
    // input changes the allowance.
    while (!out->cancelled &&
           out->sent - out->written >= out->window.bytes(FileSendWindow::Clock::now())) {
        BoolCompleter reported;
        out->windowWait = &reported;
        // A new timer for each round, so the limit applies to the time between two reports that
        // move forward and not to the whole wait.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &deadline,
                         [out] { out->wakeWindowWait(false); });
        deadline.start(_timing.windowTimeout);
        const bool moved = co_await reported;
        if (!self) co_return std::nullopt;
        // Both the timer and cancel() wake the wait with false; the flag tells them apart. A
        // cancel is not a stalled receiver.
        if (!moved && !out->cancelled) co_return text::kReceiverStalled.toString();
    }
    co_return std::nullopt;
}

std::optional<QByteArray> FileTransferService::_encodeBinaryChunk(Outgoing& out,
                                                                  const QByteArray& chunk,
                                                                  bool& compressed) {
    // No value means that the chunk goes raw. `packed` has to live until encode() returns, since
    // the view passed below points into it.
    const std::optional<QByteArray> packed = out.compressor.compress(chunk);
    compressed = packed.has_value();
    return BinaryFileChunk::encode(
        out.item->id, static_cast<std::uint64_t>(out.sent),
        compressed ? BinaryFileChunk::Kind::zstd : BinaryFileChunk::Kind::raw,
        compressed ? QByteArrayView(*packed) : QByteArrayView(chunk));
}

// ---- Receiving -------------------------------------------------------------------------------

void FileTransferService::_enqueue(QueuedMessage queued) {
    _queue.push_back(std::move(queued));
    // One chain at most runs at a time. The flag is set before the start, because a QCoro task
    // runs at once up to its first wait and may take the message off the queue within the call.
    if (!_chainRunning) {
        _chainRunning = true;
        startDetached(_runHandlingChain(),
                      QStringLiteral("file transfer handling"));  // runs until the queue is empty
    }
}

// Ends when the message has been handled, not when it was queued. The completer lives in this
// frame, and the queue holds just a pointer to it.
QCoro::Task<> FileTransferService::handleControlMessage(nlohmann::ordered_json message) {
    BoolCompleter done;
    _enqueue(QueuedMessage{std::move(message), std::nullopt, &done});
    co_await done;
}

QCoro::Task<> FileTransferService::handleBinaryMessage(QByteArray message) {
    BoolCompleter done;
    // The presence of the byte array, not its content, is what sends this entry to
    // _handleBinary().
    _enqueue(QueuedMessage{{}, std::move(message), &done});
    co_await done;
}

QCoro::Task<> FileTransferService::_runHandlingChain() {
    QPointer<FileTransferService> self(this);
    while (!_queue.empty()) {
        // Taken off the queue before the handler waits, so the destructor does not complete this
        // entry as well; waking its caller is the job of this coroutine.
        QueuedMessage next = std::move(_queue.front());
        _queue.pop_front();
        try {
            if (next.binary) {
                co_await _handleBinary(std::move(*next.binary));
            } else {
                co_await _handle(std::move(next.message));
            }
        } catch (const std::exception& e) {
            qCWarning(lcTransfer).noquote() << "Pellora: file transfer message failed:" << e.what();
        } catch (...) {
            qCWarning(lcTransfer) << "Pellora: file transfer message failed";
        }
        // Comes before the test of the service, because the completer belongs to the waiting
        // caller. It is completed after a failure too, so one bad message neither blocks its
        // caller nor ends the chain.
        next.done->complete(true);
        if (!self) co_return;  // the destructor woke the rest of the queue
    }
    // Nothing waits between the empty queue and this line, so no message can slip in that would
    // find the flag still set.
    _chainRunning = false;
}

QCoro::Task<> FileTransferService::_handle(Json message) {
    const std::optional<QString> type = FileTransferMessages::text(message, "t");
    const std::optional<QString> id = FileTransferMessages::text(message, "id");
    if (!type || !id || id->isEmpty()) co_return;  // not a usable file message: ignored
    const std::string tag = type->toStdString();
    if (tag == file_message::kOffer) {
        co_await _handleOffer(*id, FileTransferMessages::text(message, "name").value_or(QString()),
                              FileTransferMessages::offerSize(message),
                              FileTransferMessages::text(message, "sha").value_or(QString()),
                              FileTransferMessages::announcesBinaryChunks(message));
    } else if (tag == file_message::kAccept) {
        _handleAccept(*id, FileTransferMessages::announcesBinaryChunks(message));
    } else if (tag == file_message::kChunk) {
        if (!_incoming.contains(*id)) co_return;  // not decoded for nothing
        co_await _handleChunk(*id, FileTransferMessages::chunkData(message));
    } else if (tag == file_message::kDone) {
        co_await _handleDone(*id, FileTransferMessages::text(message, "sha").value_or(QString()));
    } else if (tag == file_message::kCancel) {
        co_await _handleCancel(*id, FileTransferMessages::text(message, "reason"));
    } else if (tag == file_message::kWritten) {
        _handleWritten(*id, FileTransferMessages::writtenBytes(message));
    }
}

QCoro::Task<> FileTransferService::_handleBinary(QByteArray message) {
    const std::optional<QString> id = BinaryFileChunk::idOf(message);
    if (!id) co_return;  // names no transfer: ignored
    const auto found = _incoming.find(*id);
    if (found == _incoming.end()) co_return;  // not decoded for nothing
    std::optional<BinaryFileChunk> chunk;
    // A binary chunk for a transfer accepted without them stays undecoded here and then fails the
    // transfer like a damaged one.
    if (found->second->binary) chunk = BinaryFileChunk::decode(message);
    message.clear();
    // The channel keeps the order, so a chunk that does not start where the file stands now
    // was lost, repeated or forged.
    if (!chunk || chunk->offset != static_cast<std::uint64_t>(found->second->item->transferred)) {
        co_await _failIncoming(*id, text::kCorruptChunk.toString(), true);
        co_return;
    }
    ++_counters.binaryChunksReceived;
    if (chunk->compressed) ++_counters.compressedChunksReceived;
    co_await _handleChunk(*id, std::move(chunk->bytes));
}

QCoro::Task<> FileTransferService::_handleOffer(QString id, QString rawName, std::int64_t size,
                                                QString sha, bool binaryChunks) {
    // A repeated offer is dropped without an answer while the first is being received, opened or
    // still undecided, so it can neither replace that one nor cause a cancel for it.
    if (_incoming.contains(id) || _accepting.contains(id)) co_return;
    const bool pending = std::any_of(_pendingOffers.begin(), _pendingOffers.end(),
                                     [&id](const FileOffer& offer) { return offer.id == id; });
    if (pending) co_return;

    // From here on only the cleaned name is stored, shown or used to open the file.
    const QString name = QString::fromStdString(sanitizeReceivedFileName(rawName.toStdString()));

    // The first reason that applies is kept. Negative sizes, including the -1 of a missing one,
    // must be out before _roomRefusal() adds sizes up, where they would lower the sum.
    QString refusal;
    if (!_enabled) {
        refusal = text::kTransferDisabled.toString();
    } else if (size < 0) {
        refusal = text::kInvalidFileSize.toString();
    } else if (size > _maxFileBytes) {
        refusal = text::fileTooLarge(_maxFileBytes);
    } else if (_pendingOffers.size() >= kMaxPendingOffers) {
        refusal = text::kTooManyOffers.toString();
    } else {
        refusal = _roomRefusal(size);
    }
    if (refusal.isEmpty()) {
        _pendingOffers.append(FileOffer{id, name, size, sha, binaryChunks});
        Q_EMIT changed();
        co_return;
    }
    // A refused offer is listed as failed, so the user sees that something was turned away and
    // why.
    FileTransferItem item;
    item.id = id;
    item.name = name;
    item.size = std::max<std::int64_t>(size, 0);
    item.direction = TransferDirection::receiving;
    item.status = TransferStatus::failed;
    item.reason = refusal;
    _addItem(std::move(item));
    _trimRefusedItems();
    Q_EMIT changed();
    co_await _send(FileTransferMessages::encodeCancel(id, refusal));
}

QString FileTransferService::_roomRefusal(std::int64_t size) const {
    const std::optional<qint64> available = _locations.availableBytes();
    if (!available) return {};  // unknown: a full disk still fails the write, and the transfer
    // What is already promised: the offers waiting for an answer and the rest of the files
    // arriving now.
    qint64 promised = 0;
    for (const FileOffer& offer : _pendingOffers) promised += offer.size;
    for (const auto& [id, incoming] : _incoming) {
        // Just the missing part counts, since the bytes already written have left the free space.
        promised += std::max<qint64>(0, incoming->item->size - incoming->item->transferred);
    }
    // Example: with 1000 bytes free, a margin of 100, a pending offer of 300 and a file that lacks
    // another 300, a new one of 300 fits exactly and one of 301 is refused.
    if (size + promised + _freeSpaceMargin > *available) return text::kNotEnoughSpace.toString();
    return {};
}

void FileTransferService::_trimRefusedItems() {
    // An offer refused at once is a failed receiving item that never got a byte.
    const auto refused = [](const std::shared_ptr<FileTransferItem>& item) {
        return item->direction == TransferDirection::receiving &&
               item->status == TransferStatus::failed && item->transferred == 0;
    };
    int seen = 0;
    // Counts refused items from the front and leaves the others alone. The counter is captured by
    // reference because the algorithm may copy the lambda, and a copy with its own count would
    // start afresh.
    std::erase_if(_transfers, [&](const std::shared_ptr<FileTransferItem>& item) {
        return refused(item) && ++seen > kMaxRefusedItems;  // newest first: the oldest go
    });
}

void FileTransferService::_handleAccept(const QString& id, bool binary) {
    const auto found = _outgoing.find(id);
    if (found == _outgoing.end()) return;
    Outgoing& out = *found->second;
    if (out.acceptance.isCompleted()) return;  // already settled
    // Set before the acceptance completes, since that wakes _runOutgoing(), which reads it to
    // choose the chunk form. The test above keeps a second "fa" from switching the form in
    // mid-transfer.
    out.binary = binary;
    out.acceptance.complete(true);
}

void FileTransferService::noteInput() {
    const FileSendWindow::Clock::time_point now = FileSendWindow::Clock::now();
    for (const auto& [id, out] : _outgoing) out->window.inputSeen(now);
}

void FileTransferService::_handleWritten(const QString& id, std::optional<std::int64_t> bytes) {
    const auto found = _outgoing.find(id);
    if (found == _outgoing.end() || !bytes) return;
    Outgoing& out = *found->second;
    // Only what was sent can have been written: a larger count opens no wider window.
    if (!out.binary || *bytes <= out.written || *bytes > out.sent) return;
    // Must be updated before the wake-up, because _waitForWindow() compares it again. With 98304
    // sent and 32768 written, a report of 65536 counts, while 32768 again or 131072 is ignored.
    out.written = *bytes;
    out.window.reported(*bytes, FileSendWindow::Clock::now());
    out.wakeWindowWait(true);
}

QCoro::Task<> FileTransferService::_handleChunk(QString id, std::optional<QByteArray> bytes) {
    const auto found = _incoming.find(id);
    if (found == _incoming.end()) co_return;
    Incoming& incoming = *found->second;
    // No value is a chunk that could not be decoded; an empty one is valid and adds nothing.
    if (!bytes) {
        co_await _failIncoming(id, text::kCorruptChunk.toString(), true);
        co_return;
    }
    FileTransferItem& item = *incoming.item;
    // Tested before the write, so the file on disk does not grow past the size that was announced
    // and checked for room.
    if (item.transferred + bytes->size() > item.size) {
        co_await _failIncoming(id, text::kMoreDataThanAnnounced.toString(), true);
        co_return;
    }
    if (const std::optional<QString> error = incoming.sink->add(*bytes)) {
        co_await _failIncoming(id, text::writeFailed(*error), true);
        co_return;
    }
    // Hash and count move on after the sink took the bytes, so both describe what was really
    // passed to the file.
    incoming.hash.update(*bytes);
    item.transferred += bytes->size();
    // The report carries the total, not the step, so a later one makes up for one that failed to
    // go out. With a threshold of 65536 and chunks of 32768, every second chunk sends one.
    if (incoming.binary && item.transferred - incoming.reported >= kWrittenReportBytes) {
        incoming.reported = item.transferred;
        _sendDetached(FileTransferMessages::encodeWritten(id, item.transferred));
    }
    Q_EMIT changed();
}

QCoro::Task<> FileTransferService::_handleDone(QString id, QString doneSha) {
    QPointer<FileTransferService> self(this);
    const auto found = _incoming.find(id);
    if (found == _incoming.end()) co_return;
    Incoming& incoming = *found->second;
    const FileTransferItem& item = *incoming.item;
    // From here on failures are not told to the sender, whose transfer is already complete once
    // its "fd" went out.
    if (item.transferred != item.size) {
        co_await _failIncoming(id, text::receivedSizeMismatch(item.transferred, item.size), false);
        co_return;
    }
    // The closing hash comes first, the one from the offer fills in when it is missing. If both
    // came they must agree, and with neither the file is refused as unverifiable.
    const QString expected = doneSha.isEmpty() ? incoming.announcedSha : doneSha;
    if (expected.isEmpty()) {
        co_await _failIncoming(id, text::kMissingChecksum.toString(), false);
        co_return;
    }
    if (!incoming.announcedSha.isEmpty() && incoming.announcedSha != expected) {
        co_await _failIncoming(id, text::kChecksumMismatch.toString(), false);
        co_return;
    }
    // The expected hash is lowered first, so a sender may write its hex digits in capitals.
    if (incoming.hash.finish() != expected.toLower()) {
        co_await _failIncoming(id, text::kChecksumMismatch.toString(), false);
        co_return;
    }

    // Verified. The entry leaves the map first: clear() must not abort a file being saved.
    std::unique_ptr<Incoming> done = std::move(found->second);
    _incoming.erase(found);
    const StoredFile stored = co_await done->sink->commit();
    if (!self) co_return;  // an uncommitted sink deletes its file as it goes
    if (stored.ok()) {
        done->item->savedPath = stored.path;
        // The user can cancel while the commit runs. The path is recorded all the same, since the
        // file exists, but the status set by the cancel stays.
        if (done->item->status == TransferStatus::active) {
            done->item->status = TransferStatus::completed;
        }
    } else {
        _finish(*done->item, TransferStatus::failed, stored.error);
        co_await done->sink->abort();
    }
    if (self) Q_EMIT changed();
}

QCoro::Task<> FileTransferService::_handleCancel(QString id, std::optional<QString> reason) {
    // An empty reason counts as none, so that the default texts below apply.
    if (reason && reason->isEmpty()) reason.reset();
    if (const auto out = _outgoing.find(id); out != _outgoing.end()) {
        Outgoing& outgoing = *out->second;
        // Before "fa" the receiver declined the offer (or refused it); after, it cancelled.
        const bool wasAccepted = outgoing.acceptance.isCompleted();
        // The reason is stored before cancel() wakes the sending coroutine that reads it. Whether
        // the offer was accepted had to be read earlier as well, because cancel() completes the
        // acceptance.
        outgoing.cancelReason = reason;
        outgoing.cancel();
        _finish(*outgoing.item, TransferStatus::cancelled,
                reason.value_or(wasAccepted ? text::kCancelledByReceiver.toString()
                                            : text::kDeclinedByReceiver.toString()));
        Q_EMIT changed();
        co_return;
    }
    const auto offer = std::find_if(_pendingOffers.begin(), _pendingOffers.end(),
                                    [&id](const FileOffer& o) { return o.id == id; });
    if (offer != _pendingOffers.end()) {
        _pendingOffers.erase(offer);  // withdrawn by the sender, or it gave up waiting
        Q_EMIT changed();
        co_return;
    }
    if (const auto accepting = _accepting.find(id); accepting != _accepting.end()) {
        // acceptOffer() is still opening the sink; it ends the transfer when it resumes.
        accepting->second = reason.value_or(text::kCancelledBySender.toString());
        co_return;
    }
    const auto found = _incoming.find(id);
    if (found == _incoming.end()) co_return;
    QPointer<FileTransferService> self(this);
    std::unique_ptr<Incoming> incoming = std::move(found->second);
    _incoming.erase(found);
    _finish(*incoming->item, TransferStatus::cancelled,
            reason.value_or(text::kCancelledBySender.toString()));
    co_await incoming->sink->abort();
    if (self) Q_EMIT changed();
}

// Ends a receive that went wrong: entry out of the map, item failed, partial file dropped, then
// the message if the sender should know. A transfer that is already gone is left alone.
QCoro::Task<> FileTransferService::_failIncoming(QString id, QString reason, bool tellSender) {
    QPointer<FileTransferService> self(this);
    const auto found = _incoming.find(id);
    if (found == _incoming.end()) co_return;
    std::unique_ptr<Incoming> incoming = std::move(found->second);
    _incoming.erase(found);
    _finish(*incoming->item, TransferStatus::failed, reason);
    co_await incoming->sink->abort();
    if (!self) co_return;
    Q_EMIT changed();
    if (tellSender) co_await _send(FileTransferMessages::encodeCancel(id, reason));
}

// ---- The user's answers ------------------------------------------------------------------

QCoro::Task<> FileTransferService::acceptOffer(QString id) {
    QPointer<FileTransferService> self(this);
    const auto offer = std::find_if(_pendingOffers.begin(), _pendingOffers.end(),
                                    [&id](const FileOffer& o) { return o.id == id; });
    if (offer == _pendingOffers.end()) co_return;
    // A copy, since erasing the offer invalidates the iterator.
    const FileOffer accepted = *offer;
    _pendingOffers.erase(offer);
    Q_EMIT changed();

    FileTransferItem initial;
    initial.id = id;
    initial.name = accepted.name;
    initial.size = accepted.size;
    initial.direction = TransferDirection::receiving;
    const std::shared_ptr<FileTransferItem> item = _addItem(std::move(initial));
    // clear() raises the number, so a different value after the wait shows that this transfer
    // belongs to a session that has ended.
    const std::uint64_t generation = _generation;
    // While the sink opens, this entry makes repeated offers be ignored and gives a cancel a place
    // to leave its mark. No value means not cancelled.
    _accepting[id] = std::nullopt;

    ReceiveSinkOpening opening;
    try {
        // The copy keeps the callable alive during the wait, even if the service and its member
        // are destroyed.
        OpenSink open = _openSink;
        opening = co_await open(accepted.name);
    } catch (const std::exception& e) {
        opening.error = QString::fromUtf8(e.what());
    }
    if (!self) co_return;  // the sink, if any, deletes its file as it goes
    std::optional<QString> withdrawn;
    if (const auto accepting = _accepting.find(id); accepting != _accepting.end()) {
        withdrawn = accepting->second;
        _accepting.erase(accepting);
    }
    if (generation != _generation) {
        // The session ended meanwhile; the item is gone with it.
        co_await abortAndDrop(std::move(opening.sink));
        co_return;
    }
    if (withdrawn) {
        _finish(*item, TransferStatus::cancelled, *withdrawn);
        Q_EMIT changed();
        co_await abortAndDrop(std::move(opening.sink));
        co_return;
    }
    // The precise error stays in the local item; the sender is just told that the file cannot be
    // saved.
    if (!opening.sink) {
        const QString error =
            opening.error.isEmpty() ? QStringLiteral("unknown error") : opening.error;
        _finish(*item, TransferStatus::failed, text::cannotCreateFile(error));
        _sendDetached(FileTransferMessages::encodeCancel(id, text::kReceiverCannotSave));
        Q_EMIT changed();
        co_return;
    }
    auto incoming = std::make_unique<Incoming>();
    incoming->item = item;
    incoming->announcedSha = accepted.sha;
    incoming->sink = std::move(opening.sink);
    incoming->binary = accepted.binaryChunks && _binaryChunks && _sendBinary;
    // Read before the entry moves into the map. The same value goes into "fa", so both desks agree
    // on the chunk form.
    const bool binary = incoming->binary;
    // Entered before "fa" goes out, because the sender may start at once and chunks without an
    // entry are dropped.
    _incoming[id] = std::move(incoming);
    Q_EMIT changed();

    auto accepting = _send(FileTransferMessages::encodeAccept(id, binary));
    const bool sent = co_await accepting;
    if (!self || sent) co_return;
    // Looked up again: a cancel or a failure during the send may have taken the entry, and then
    // settled the item itself.
    const auto found = _incoming.find(id);
    if (found == _incoming.end()) co_return;
    std::unique_ptr<Incoming> failed = std::move(found->second);
    _incoming.erase(found);
    _finish(*failed->item, TransferStatus::failed, text::kConnectionClosed.toString());
    Q_EMIT changed();
    co_await failed->sink->abort();
}

QCoro::Task<> FileTransferService::rejectOffer(QString id) {
    const auto offer = std::find_if(_pendingOffers.begin(), _pendingOffers.end(),
                                    [&id](const FileOffer& o) { return o.id == id; });
    if (offer == _pendingOffers.end()) co_return;
    // Erased before the message is sent, so a second answer to the same offer finds nothing. No
    // item is listed for a declined offer.
    _pendingOffers.erase(offer);
    Q_EMIT changed();
    co_await _send(FileTransferMessages::encodeCancel(id, text::kDeclinedByReceiver));
}

void FileTransferService::cancelTransfer(const QString& id) {
    if (const auto out = _outgoing.find(id); out != _outgoing.end()) {
        Outgoing& outgoing = *out->second;
        // Wakes the sending coroutine, which finds the item settled when it resumes, as the next
        // line runs first or _finish() keeps the earlier status.
        outgoing.cancel();
        _finish(*outgoing.item, TransferStatus::cancelled);
        _sendDetached(FileTransferMessages::encodeCancel(id, text::kCancelledBySender));
    } else if (const auto in = _incoming.find(id); in != _incoming.end()) {
        std::unique_ptr<Incoming> incoming = std::move(in->second);
        _incoming.erase(in);
        _finish(*incoming->item, TransferStatus::cancelled);
        // This method cannot wait, so the sink moves into a task of its own that deletes the
        // partial file.
        startDetached(abortAndDrop(std::move(incoming->sink)),
                      QStringLiteral("dropping a partial file"));
        _sendDetached(FileTransferMessages::encodeCancel(id, text::kCancelledByReceiver));
    } else {
        const auto item = std::find_if(_transfers.begin(), _transfers.end(), [&id](const auto& t) {
            return t->id == id && t->status == TransferStatus::active;
        });
        if (item == _transfers.end()) return;
        // An offer this desk accepted whose sink is still being opened.
        _finish(**item, TransferStatus::cancelled);
        if (const auto accepting = _accepting.find(id); accepting != _accepting.end()) {
            // An empty text still counts as a withdrawal, unlike no value: acceptOffer() sees it
            // and drops the sink it has just opened.
            accepting->second = QString();
            _sendDetached(FileTransferMessages::encodeCancel(id, text::kCancelledByReceiver));
        }
    }
    Q_EMIT changed();
}

void FileTransferService::clear() {
    // Makes an acceptOffer() that is still opening its sink drop it on resuming instead of
    // entering it into the new session.
    ++_generation;
    for (auto& [id, incoming] : _incoming) {
        startDetached(abortAndDrop(std::move(incoming->sink)),
                      QStringLiteral("dropping a partial file"));
    }
    // The sending coroutines hold their own share of these entries, so emptying the map below does
    // not pull the state from under them. The peer gets no cancel message from here.
    for (auto& [id, out] : _outgoing) out->cancel();
    _transfers.clear();
    _pendingOffers.clear();
    _incoming.clear();
    _outgoing.clear();
    _accepting.clear();
    _enabled = true;
    Q_EMIT changed();
}

}  // namespace pellora

#pragma once
// Every text of the file transfer subsystem that the user sees or the peer receives in "fx".
// The peer compares none of them, but the user reads them on both desks, so they stay exactly
// as they are.

#include <QString>
#include <QStringView>

namespace pellora::transfer_text {

// Reasons this desk sends in "fx" as the receiver.
inline constexpr QStringView kDeclinedByReceiver = u"Declined by receiver";
inline constexpr QStringView kTransferDisabled = u"File transfer is disabled on this desk";
inline constexpr QStringView kInvalidFileSize = u"Invalid file size";
inline constexpr QStringView kReceiverCannotSave = u"Receiver cannot save the file";
inline constexpr QStringView kCorruptChunk = u"Corrupt chunk";
inline constexpr QStringView kMoreDataThanAnnounced = u"Received more data than announced";
inline constexpr QStringView kCancelledByReceiver = u"Cancelled by receiver";
inline constexpr QStringView kTooManyOffers = u"Too many files offered at once";
inline constexpr QStringView kNotEnoughSpace = u"Not enough free space on this desk";

// Reasons this desk sends in "fx" as the sender.
inline constexpr QStringView kOfferTimedOut = u"Offer timed out";
inline constexpr QStringView kCancelledBySender = u"Cancelled by sender";
inline constexpr QStringView kSizeMismatch = u"Size mismatch";
inline constexpr QStringView kSenderError = u"Sender error";
inline constexpr QStringView kSenderFailed = u"Sender failed";
inline constexpr QStringView kReceiverStalled = u"Receiver stopped taking the file";

// Reasons shown on this desk's items.
inline constexpr QStringView kConnectionClosed = u"Connection closed";
inline constexpr QStringView kReceiverDidNotAccept =
    u"Receiver did not accept the file (it may need an update)";
inline constexpr QStringView kLargerThanAnnounced = u"File is larger than announced";
inline constexpr QStringView kClosedDuringTransfer = u"Connection closed during transfer";
inline constexpr QStringView kClosedBeforeFinished =
    u"Connection closed before the transfer finished";
inline constexpr QStringView kMissingChecksum = u"Missing checksum";
inline constexpr QStringView kChecksumMismatch = u"Checksum mismatch";
inline constexpr QStringView kInvalidSourceSize = u"Invalid file size";

// "File too large (limit 2048 MB)" for a limit of 2 GiB.
inline QString fileTooLarge(qint64 maxFileBytes) {
    return QStringLiteral("File too large (limit %1 MB)").arg(maxFileBytes / 1048576);
}
// "Write failed: " + the error of the file system.
inline QString writeFailed(const QString& error) {
    return QStringLiteral("Write failed: ") + error;
}
// "Cannot create file: " + the error of opening the receive sink.
inline QString cannotCreateFile(const QString& error) {
    return QStringLiteral("Cannot create file: ") + error;
}
// The receiver got "fd" before all announced bytes.
inline QString receivedSizeMismatch(qint64 received, qint64 size) {
    return QStringLiteral("Size mismatch (%1 of %2 bytes)").arg(received).arg(size);
}
// The sender's source ended before the announced size.
inline QString sizeChangedWhileSending(qint64 sent, qint64 size) {
    return QStringLiteral("File size changed while sending (%1 of %2 bytes)").arg(sent).arg(size);
}

}  // namespace pellora::transfer_text

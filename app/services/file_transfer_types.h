#pragma once
// The records of the file transfer service as the screens see them: an announced incoming file
// waiting for the user's answer (FileOffer) and one transfer of either direction
// (FileTransferItem). Both are plain values, readable from QML as gadgets.

#include <QMetaType>
#include <QObject>
#include <QString>

namespace pellora {

namespace transfer_enums {
Q_NAMESPACE

enum class TransferDirection {
    sending,    // this desk sends the file
    receiving,  // this desk receives the file
};
Q_ENUM_NS(TransferDirection)

enum class TransferStatus {
    active,     // offered, waiting for an answer, or streaming
    completed,  // sent in full ("fd" handed to the channel), or received, verified and saved
    failed,     // ended by an error; the reason says which
    cancelled,  // ended by either user, or declined
};
Q_ENUM_NS(TransferStatus)

}  // namespace transfer_enums

using transfer_enums::TransferDirection;
using transfer_enums::TransferStatus;

// An incoming file announced by the peer, waiting for acceptOffer or rejectOffer.
struct FileOffer {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(qint64 size MEMBER size)
    Q_PROPERTY(QString sha MEMBER sha)

  public:
    QString id;       // transfer ID chosen by the sender (opaque, non-empty)
    QString name;     // already sanitized: safe to show and to use as a file name
    qint64 size = 0;  // announced size, 0..maxFileBytes
    QString sha;      // announced SHA-256 as sent, or "" when none was announced
    // The sender offered binary chunks (file_transfer_binary_chunk.h); not shown.
    bool binaryChunks = false;

    bool operator==(const FileOffer&) const = default;
};

// One transfer as shown to the user.
struct FileTransferItem {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(qint64 size MEMBER size)
    Q_PROPERTY(pellora::transfer_enums::TransferDirection direction MEMBER direction)
    Q_PROPERTY(qint64 transferred MEMBER transferred)
    Q_PROPERTY(pellora::transfer_enums::TransferStatus status MEMBER status)
    Q_PROPERTY(QString savedPath MEMBER savedPath)
    Q_PROPERTY(QString reason MEMBER reason)
    Q_PROPERTY(double progress READ progress)

  public:
    QString id;
    // As given by the sending caller; sanitized when receiving.
    QString name;
    // Bytes; the announced size when receiving (0 for a refused offer with a negative size).
    qint64 size = 0;
    TransferDirection direction = TransferDirection::sending;
    // Bytes handed to the channel (sending) or received and written (receiving).
    qint64 transferred = 0;
    TransferStatus status = TransferStatus::active;
    // Final path of a received file once completed; "" otherwise.
    QString savedPath;
    // Why it failed or was cancelled; "" when there is no reason.
    QString reason;

    // 1.0 for an empty file, else transferred / size clamped to 0..1.
    double progress() const;

    bool operator==(const FileTransferItem&) const = default;
};

}  // namespace pellora

Q_DECLARE_METATYPE(pellora::FileOffer)
Q_DECLARE_METATYPE(pellora::FileTransferItem)

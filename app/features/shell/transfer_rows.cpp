/*
 * Turns the service's transfers into property maps that QML can read, in the service's order. The
 * list is a snapshot: later progress shows only after another call.
 */
#include "features/shell/transfer_rows.h"

#include <QVariantMap>

#include "services/file_transfer_service.h"

namespace pellora {

namespace {

QString transferStatusName(TransferStatus status) {
    switch (status) {
        case TransferStatus::active:
            return QStringLiteral("ACTIVE");
        case TransferStatus::completed:
            return QStringLiteral("COMPLETED");
        case TransferStatus::failed:
            return QStringLiteral("FAILED");
        case TransferStatus::cancelled:
            return QStringLiteral("CANCELLED");
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // about an unhandled new status.
    return {};
}

}  // namespace

QVariantList transferRows(const FileTransferService& transfers) {
    QVariantList list;
    for (const FileTransferItem& item : transfers.transfers()) {
        // The most specific text wins: the saved path, then the reason, then the status name. A
        // cancelled transfer with neither path nor reason shows "CANCELLED".
        QString statusText = item.savedPath;
        if (statusText.isEmpty()) statusText = item.reason;
        if (statusText.isEmpty()) statusText = transferStatusName(item.status);
        list.append(
            QVariantMap{{QStringLiteral("id"), item.id},
                        {QStringLiteral("name"), item.name},
                        {QStringLiteral("sending"), item.direction == TransferDirection::sending},
                        {QStringLiteral("active"), item.status == TransferStatus::active},
                        {QStringLiteral("progress"), item.progress()},
                        {QStringLiteral("statusText"), statusText}});
    }
    return list;
}

}  // namespace pellora

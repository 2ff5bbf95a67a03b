#pragma once
// Texts of the dashboard and its dialogs that the controllers produce. Texts that only the
// views show stay in the .qml files.

#include <QString>

namespace pellora::dashboard_text {

// Signaling status chip.
inline const QString kOffline = QStringLiteral("Offline");
inline const QString kConnecting = QStringLiteral("Connecting...");
inline const QString kReady = QStringLiteral("Ready");
inline const QString kOpenElsewhere = QStringLiteral("Open elsewhere");

inline const QString kIdCopied = QStringLiteral("Pellora ID copied to clipboard");
inline const QString kRemoteClient = QStringLiteral("Remote client");
inline const QString kConnectingFallback = QStringLiteral("Connecting");
inline const QString kBeingControlledBy = QStringLiteral("Being controlled by ");
// " • " between the peer and the duration; " — " between the status and the peer.
inline const QString kBulletSeparator = QStringLiteral(" \u2022 ");
inline const QString kDashSeparator = QStringLiteral(" \u2014 ");
inline const QString kQualityChipPrefix = QStringLiteral("Quality: ");

// Desk dialog.
inline const QString kSaveDeskTitle = QStringLiteral("Save Remote Desk");
inline const QString kEditDeskTitle = QStringLiteral("Edit Desk");
inline const QString kNewPasswordLabel = QStringLiteral("New Unattended Password (blank = keep)");
inline const QString kPasswordLabel = QStringLiteral("Unattended Password (optional)");
inline const QString kInvalidDeskId = QStringLiteral("Enter a valid numeric Pellora ID");
inline const QString kCouldNotSaveDesk = QStringLiteral("Could not save desk: ");

}  // namespace pellora::dashboard_text

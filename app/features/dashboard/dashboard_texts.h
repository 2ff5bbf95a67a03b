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
// The server calls this desk's registered ID another device's (the card says more).
inline const QString kIdInUse = QStringLiteral("ID in use elsewhere");

inline const QString kMinimizedNoTray = QStringLiteral(
    "This desktop has no system tray, so Pellora was minimized instead. It stays online; "
    "start Pellora again to bring its window back.");
inline const QString kIdCopied = QStringLiteral("Pellora ID copied to clipboard");
inline const QString kRemoteClient = QStringLiteral("Remote client");
inline const QString kConnectingFallback = QStringLiteral("Connecting");
inline const QString kBeingControlledBy = QStringLiteral("Being controlled by ");
// " • " between the peer and the duration; " — " between the status and the peer.
inline const QString kBulletSeparator = QStringLiteral(" \u2022 ");
inline const QString kDashSeparator = QStringLiteral(" \u2014 ");
inline const QString kQualityChipPrefix = QStringLiteral("Quality: ");
// A session the user approved: the code of its encrypted link ("123 456"), which the person
// connecting sees too unless another machine sits between the two desks.
inline QString linkCode(const QString& code) {
    return QStringLiteral("Connection code: ") + code +
           QStringLiteral(
               ". The person connecting sees the same code; if theirs differs, "
               "disconnect.");
}

// This desk's card, under the unattended access line: wrong passwords and challenges nobody
// answered, and the lock they caused.
inline QString failedSignIns(int count) {
    return count == 1
               ? QStringLiteral("1 failed password attempt in the last 10 minutes")
               : QStringLiteral("%1 failed password attempts in the last 10 minutes").arg(count);
}
inline QString signInLocked(int minutes) {
    return QStringLiteral(
               "Password access locked for %1 min after too many failed attempts; desks that "
               "signed in before can still connect")
        .arg(minutes);
}

// The connect card's field, as the ID is typed.
inline const QString kIdDigitsOnly = QStringLiteral("A desk ID has only digits.");
inline const QString kIdLeadingZero = QStringLiteral("A desk ID never starts with 0.");
inline const QString kIdIsOwn =
    QStringLiteral("That is this desk's own ID. Enter the ID shown on the other desk.");
// "7 of 9 digits"
inline QString idDigitsTyped(int count) {
    return QStringLiteral("%1 of 9 digits").arg(count);
}
// "A desk ID has 9 digits; this one has 10." (also for too few, when "Connect" is pressed)
inline QString idLengthWrong(int count) {
    return QStringLiteral("A desk ID has 9 digits; this one has %1.").arg(count);
}

// Desk dialog.
inline const QString kSaveDeskTitle = QStringLiteral("Save Remote Desk");
inline const QString kEditDeskTitle = QStringLiteral("Edit Desk");
inline const QString kNewPasswordLabel = QStringLiteral("New Unattended Password (blank = keep)");
inline const QString kPasswordLabel = QStringLiteral("Unattended Password (optional)");
inline const QString kInvalidDeskId = QStringLiteral("Enter a valid numeric Pellora ID");
inline const QString kCouldNotSaveDesk = QStringLiteral("Could not save desk: ");

}  // namespace pellora::dashboard_text

#pragma once
// Texts of the session screen that its C++ logic produces: menus, the connecting overlay,
// the quick-type dialog and the clipboard snack bars. The texts are part of the product.

#include <QString>

namespace pellora::session_screen_text {

// ---- Menus ----
inline const QString kKeysMenuTooltip = QStringLiteral(
    "Shortcuts & Special Keys (Copy, Paste, Task Manager, Ctrl+Alt+Del, F1\u2013F12)");
inline const QString kClipboardMenuTooltip =
    QStringLiteral("Copy / Cut / Paste & Clipboard Shortcuts");
inline const QString kStickyPrefix = QStringLiteral("Sticky ");
inline const QString kSendTextEntry = QStringLiteral("Send text\u2026");

// ---- Clipboard snack bars ----
inline const QString kClipboardEmpty = QStringLiteral("Clipboard is empty \u2014 nothing sent");
inline const QString kClipboardSent = QStringLiteral("Clipboard sent to remote desk");
inline const QString kClipboardNotReady =
    QStringLiteral("Control channel not ready \u2014 clipboard not sent");
inline const QString kClipboardPasted = QStringLiteral("Local clipboard synced & pasted");

// ---- Host switches ----
inline const QString kControlOff = QStringLiteral(
    "The remote desk has switched off control: you can watch, but your mouse and keyboard "
    "do not reach it.");

// ---- Connecting overlay ----
// After "Wrong password. Please try again.": "2 attempts left before this desk is locked out
// for a while."
inline QString attemptsBeforeLockout(int attempts) {
    return (attempts == 1 ? QStringLiteral("1 attempt left")
                          : QStringLiteral("%1 attempts left").arg(attempts)) +
           QStringLiteral(" before this desk is locked out for a while.");
}
inline const QString kConnecting = QStringLiteral("Connecting...");
inline const QString kCancel = QStringLiteral("Cancel");
inline const QString kConnect = QStringLiteral("Connect");
inline const QString kRemoteDesk = QStringLiteral("Remote Desk");
inline const QString kPasswordFor = QStringLiteral("Password for ");
inline const QString kPasswordExplanation =
    QStringLiteral("This desk uses unattended access. Enter its password to connect.");
inline const QString kPasswordLabel = QStringLiteral("Unattended Password");
inline const QString kRememberPassword = QStringLiteral("Remember password for this desk");

// ---- Quick-type dialog ----
inline const QString kQuickTypeTitle = QStringLiteral("Send Text to Remote Desk");
inline const QString kQuickTypeHint = QStringLiteral("Type text to send...");
inline const QString kSend = QStringLiteral("Send");

}  // namespace pellora::session_screen_text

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

// ---- The connection code ----
// A session the host's user approved: the code of its encrypted link ("123 456"), which the
// host's screen shows too unless another machine sits between the two desks.
inline QString linkCode(const QString& code) {
    return QStringLiteral("Connection code: ") + code +
           QStringLiteral(". The remote desk shows the same code; if it differs, disconnect.");
}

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

// ---- Touch, zoom, resolution and the scroll wheel ----
inline const QString kTrackpad = QStringLiteral("Trackpad");
inline const QString kTouchpad = QStringLiteral("Touchpad");
inline const QString kTrackpadDescription =
    QStringLiteral("Slide anywhere to move visible cursor (thumb never hides pointer)");
inline const QString kTouchpadDescription =
    QStringLiteral("Direct touch on screen (tap where you point, 2-finger swipe scrolls)");
inline const QString kTouchpadTooltip = QStringLiteral("Touchpad Mode (tap to switch to Trackpad)");
inline const QString kTrackpadTooltip = QStringLiteral("Trackpad Mode (tap to switch to Touchpad)");
inline const QString kTrackpadHint = QStringLiteral(
    "Trackpad mode \u2014 slide anywhere to move cursor, tap to click, 2-finger swipe to scroll");
inline const QString kTouchpadHint = QStringLiteral(
    "Touchpad mode \u2014 direct screen touch, double-tap to double-click, 2-finger swipe to "
    "scroll");
inline const QString kAdaptOnTooltip =
    QStringLiteral("Mobile Resolution Adapt ON (tap to restore)");
inline const QString kAdaptOffTooltip = QStringLiteral("Adapt Remote Resolution to Mobile View");
// "Mobile resolution adapt ON (856×1856) — restores on disconnect"
inline QString adaptOn(int width, int height) {
    return QStringLiteral("Mobile resolution adapt ON (%1\u00D7%2) \u2014 restores on disconnect")
        .arg(width)
        .arg(height);
}
inline const QString kAdaptOff =
    QStringLiteral("Mobile resolution adapt OFF \u2014 restored original screen resolution");
inline const QString kScrollBarReset = QStringLiteral("Scroll bar reset to right edge");
inline const QString kScrollBarHidden =
    QStringLiteral("Scroll bar hidden \u2014 reopen from Bars menu");
inline const QString kRightClickChip = QStringLiteral("R-Click");
inline const QString kLeftClickChip = QStringLiteral("L-Click");
inline const QString kScrollChip = QStringLiteral("Scroll");
inline const QString kAdaptChip = QStringLiteral("Adapt");
inline const QString kOneToOneChip = QStringLiteral("1x");
inline const QString kKeyboardChip = QStringLiteral("Keyboard");
inline const QString kCopyChip = QStringLiteral("Copy");
inline const QString kCutChip = QStringLiteral("Cut");
inline const QString kPasteChip = QStringLiteral("Paste");
inline const QString kKeysChip = QStringLiteral("Keys");
inline const QString kEscChip = QStringLiteral("Esc");
inline const QString kTabChip = QStringLiteral("Tab");
inline const QString kEnterChip = QStringLiteral("Enter");
inline const QString kBackspaceChip = QStringLiteral("Bksp");
inline const QString kHideChip = QStringLiteral("Hide");

// ---- Quick-type dialog ----
inline const QString kQuickTypeTitle = QStringLiteral("Send Text to Remote Desk");
inline const QString kQuickTypeHint = QStringLiteral("Type text to send...");
inline const QString kSend = QStringLiteral("Send");

}  // namespace pellora::session_screen_text

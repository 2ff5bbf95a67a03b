/*
 * Holds the dialog's texts as shared constants, and builds the two that carry a run-time value, a
 * file path or an address, in functions. Both kinds are inline, so several source files can
 * include the header without duplicate definitions.
 */
#pragma once
// Texts of the settings dialog that its controller produces.

#include <QString>

namespace pellora::settings_text {

inline const QString kPasswordRequired =
    QStringLiteral("Set a password to enable unattended access (or turn it off).");
inline const QString kPasswordTooShort = QStringLiteral("Use at least 8 characters.");
// A prefix, not a whole sentence: it ends in a colon and a space so that a reason can follow
// directly.
inline const QString kCouldNotSave = QStringLiteral("Could not save settings: ");

inline const QString kLegacyPassword =
    QStringLiteral("Password configured (legacy hash \u2014 set it again to upgrade)");
inline const QString kSecurePassword =
    QStringLiteral("Password configured (PBKDF2 hashed, kept in the system keychain)");
// The keychain could not be used: the derived key is in the preferences file.
inline QString passwordInPreferencesFile(const QString& path) {
    // The path goes in unchanged, right before the full stop: /tmp/p gives "kept in /tmp/p. Anyone
    // who can read".
    return QStringLiteral(
               "Password configured (PBKDF2 hashed), but the system keychain is not available, "
               "so its key is kept in ") +
           path + QStringLiteral(". Anyone who can read that file can connect to this desk.");
}
// The field shows the stored address; this run uses another.
inline QString signalingOverridden(const QString& url) {
    // Joined with + instead of QString::arg, so a percent escape in the address, such as %20, is
    // shown as it is.
    return QStringLiteral("This run uses ") + url +
           QStringLiteral(
               " (started with --signaling). The address above is used when Pellora "
               "starts without it.");
}
inline const QString kNoPassword =
    QStringLiteral("Set a permanent password below to allow unattended logins");

inline const QString kKeepPasswordLabel =
    QStringLiteral("New Unattended Password (leave blank to keep)");
inline const QString kSetPasswordLabel = QStringLiteral("Set Permanent Unattended Password");

inline const QString kTrackpadDescription =
    QStringLiteral("Slide anywhere to move visible cursor (thumb never hides pointer)");
inline const QString kTouchpadDescription =
    QStringLiteral("Direct touch on screen (tap where you point, 2-finger swipe scrolls)");

}  // namespace pellora::settings_text

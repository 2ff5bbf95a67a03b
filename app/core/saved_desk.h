#pragma once
// SavedDesk: one entry of the address book of desks this installation connected to or its
// user added. Values are replaced, not edited (copyWith), except that presence updates
// change isOnline and unattendedEnabled in place.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace pellora {

struct SavedDesk {
    QString deviceId;                              // normalized device ID
    QString alias;                                 // display name
    QString platform = QStringLiteral("unknown");  // the peer's platform name
    std::optional<QString> savedPassword;          // remembered unattended password
    std::optional<QDateTime> lastConnected;        // local time of the last connection attempt
    // The highest password sign-in version this desk's host was accepted with (0: none yet).
    // A host that later asks for a lower one is refused: that is what a downgrade looks like.
    int signInVersion = 0;
    bool isOnline = false;           // presence, never stored
    bool unattendedEnabled = false;  // presence, never stored

    // formatDeviceId(deviceId): "123 456 789".
    QString formattedId() const;

    // {"deviceId": normalized ID, "alias", "platform", "lastConnected": ISO-8601 local time
    // or null, "signInVersion" when not 0}. Neither the password nor presence is written.
    QJsonObject toJson() const;

    // Reads one stored entry: "deviceId" (normalized; "" when absent), "alias" ("Remote
    // Desk" when absent), "platform" ("unknown" when absent), the legacy "savedPassword",
    // "lastConnected" (none when absent or not a date-time) and "signInVersion" (0 when absent
    // or not a whole number from 0 to 1000). A JSON null counts as
    // absent. Presence starts false. nullopt when a present value is not a string, which
    // makes the whole stored list unreadable.
    static std::optional<SavedDesk> fromJson(const QJsonObject& json);

    // The fields copyWith may change; a field left unset keeps its value.
    struct Changes {
        std::optional<QString> alias;
        std::optional<QString> savedPassword;
        bool clearPassword = false;  // removes the password whatever savedPassword says
        std::optional<QDateTime> lastConnected;
        std::optional<int> signInVersion;
        std::optional<bool> isOnline;
        std::optional<bool> unattendedEnabled;
    };
    // A copy with `changes` applied; deviceId and platform are always kept.
    SavedDesk copyWith(const Changes& changes) const;

    bool operator==(const SavedDesk&) const = default;
};

}  // namespace pellora

#include "core/saved_desk.h"

#include <QJsonValue>

#include "core/utf8.h"
#include "protocol/device_id.h"

namespace pellora {

namespace {

// A present, non-null value must be a string; valid == false marks one that is not.
struct StringField {
    bool valid = true;
    std::optional<QString> value;
};

StringField stringField(const QJsonObject& json, const QString& key) {
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull()) return {};
    if (!value.isString()) return {false, std::nullopt};
    return {true, value.toString()};
}

QString normalize(const QString& id) {
    return fromUtf8(normalizeDeviceId(toUtf8(id)));
}

std::optional<QDateTime> parseDateTime(const QString& text) {
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toLocalTime();
}

}  // namespace

QString SavedDesk::formattedId() const {
    return fromUtf8(formatDeviceId(toUtf8(deviceId)));
}

QJsonObject SavedDesk::toJson() const {
    QJsonObject json;
    json.insert(QStringLiteral("deviceId"), normalize(deviceId));
    json.insert(QStringLiteral("alias"), alias);
    json.insert(QStringLiteral("platform"), platform);
    json.insert(QStringLiteral("lastConnected"),
                lastConnected ? QJsonValue(lastConnected->toLocalTime().toString(Qt::ISODateWithMs))
                              : QJsonValue(QJsonValue::Null));
    if (signInVersion > 0) json.insert(QStringLiteral("signInVersion"), signInVersion);
    return json;
}

std::optional<SavedDesk> SavedDesk::fromJson(const QJsonObject& json) {
    const StringField deviceId = stringField(json, QStringLiteral("deviceId"));
    const StringField alias = stringField(json, QStringLiteral("alias"));
    const StringField platform = stringField(json, QStringLiteral("platform"));
    const StringField password = stringField(json, QStringLiteral("savedPassword"));
    const StringField lastConnected = stringField(json, QStringLiteral("lastConnected"));
    if (!deviceId.valid || !alias.valid || !platform.valid || !password.valid ||
        !lastConnected.valid) {
        return std::nullopt;
    }
    SavedDesk desk;
    desk.deviceId = normalize(deviceId.value.value_or(QString()));
    desk.alias = alias.value.value_or(QStringLiteral("Remote Desk"));
    desk.platform = platform.value.value_or(QStringLiteral("unknown"));
    desk.savedPassword = password.value;
    if (lastConnected.value) desk.lastConnected = parseDateTime(*lastConnected.value);
    const QJsonValue version = json.value(QStringLiteral("signInVersion"));
    if (version.isDouble() && version.toDouble() >= 0 && version.toDouble() <= 1000 &&
        version.toDouble() == static_cast<int>(version.toDouble())) {
        desk.signInVersion = static_cast<int>(version.toDouble());
    }
    return desk;
}

SavedDesk SavedDesk::copyWith(const Changes& changes) const {
    SavedDesk copy = *this;
    if (changes.alias) copy.alias = *changes.alias;
    if (changes.clearPassword) {
        copy.savedPassword.reset();
    } else if (changes.savedPassword) {
        copy.savedPassword = changes.savedPassword;
    }
    if (changes.lastConnected) copy.lastConnected = changes.lastConnected;
    if (changes.signInVersion) copy.signInVersion = *changes.signInVersion;
    if (changes.isOnline) copy.isOnline = *changes.isOnline;
    if (changes.unattendedEnabled) copy.unattendedEnabled = *changes.unattendedEnabled;
    return copy;
}

}  // namespace pellora

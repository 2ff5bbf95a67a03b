#include "core/saved_desk.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace pellora {
namespace {

QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

TEST(SavedDesk, FromJsonReadsStoredEntries) {
    struct Case {
        const char* json;
        bool valid;
        const char* deviceId;
        const char* alias;
        const char* platform;
        bool hasPassword;
        bool hasLastConnected;
    };
    const Case cases[] = {
        {R"({"deviceId":"123 456 789","alias":"Lab","platform":"windows",
             "lastConnected":"2024-05-01T12:34:56.789"})",
         true, "123456789", "Lab", "windows", false, true},
        {R"({"deviceId":"123456789"})", true, "123456789", "Remote Desk", "unknown", false, false},
        {R"({})", true, "", "Remote Desk", "unknown", false, false},
        {R"({"deviceId":"1","alias":null,"platform":null,"lastConnected":null})", true, "1",
         "Remote Desk", "unknown", false, false},
        {R"({"deviceId":"1","lastConnected":"yesterday"})", true, "1", "Remote Desk", "unknown",
         false, false},
        {R"({"deviceId":"1","lastConnected":"2024-05-01T12:34:56Z"})", true, "1", "Remote Desk",
         "unknown", false, true},
        {R"({"deviceId":"1","savedPassword":"pw"})", true, "1", "Remote Desk", "unknown", true,
         false},
        {R"({"deviceId":"1","alias":5})", false, "", "", "", false, false},
        {R"({"deviceId":123456789})", false, "", "", "", false, false},
        {R"({"deviceId":"1","lastConnected":17})", false, "", "", "", false, false},
        {R"({"deviceId":"1","savedPassword":["pw"]})", false, "", "", "", false, false},
        {R"({"deviceId":"1","platform":true})", false, "", "", "", false, false},
    };
    for (const Case& c : cases) {
        const std::optional<SavedDesk> desk = SavedDesk::fromJson(parse(c.json));
        ASSERT_EQ(desk.has_value(), c.valid) << c.json;
        if (!desk) continue;
        EXPECT_EQ(desk->deviceId, QString::fromUtf8(c.deviceId)) << c.json;
        EXPECT_EQ(desk->alias, QString::fromUtf8(c.alias)) << c.json;
        EXPECT_EQ(desk->platform, QString::fromUtf8(c.platform)) << c.json;
        EXPECT_EQ(desk->savedPassword.has_value(), c.hasPassword) << c.json;
        EXPECT_EQ(desk->lastConnected.has_value(), c.hasLastConnected) << c.json;
        EXPECT_FALSE(desk->isOnline);
        EXPECT_FALSE(desk->unattendedEnabled);
    }
}

TEST(SavedDesk, SignInVersionIsReadOnlyWhenItIsASmallWholeNumber) {
    const std::pair<const char*, int> cases[] = {
        {R"({"deviceId":"1","signInVersion":2})", 2},
        {R"({"deviceId":"1"})", 0},
        {R"({"deviceId":"1","signInVersion":"2"})", 0},
        {R"({"deviceId":"1","signInVersion":1.5})", 0},
        {R"({"deviceId":"1","signInVersion":-1})", 0},
        {R"({"deviceId":"1","signInVersion":1e9})", 0},
    };
    for (const auto& [json, version] : cases) {
        const std::optional<SavedDesk> desk = SavedDesk::fromJson(parse(json));
        ASSERT_TRUE(desk.has_value()) << json;
        EXPECT_EQ(desk->signInVersion, version) << json;
        EXPECT_EQ(SavedDesk::fromJson(desk->toJson())->signInVersion, version) << json;
    }
}

TEST(SavedDesk, ToJsonRoundTripsWithoutPasswordOrPresence) {
    SavedDesk desk;
    desk.deviceId = QStringLiteral("123 456 789");
    desk.alias = QStringLiteral("Caf\u00e9 \"desk\"");
    desk.platform = QStringLiteral("linux");
    desk.savedPassword = QStringLiteral("secret");
    desk.lastConnected = QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56, 789));
    desk.isOnline = true;
    desk.unattendedEnabled = true;

    const QJsonObject json = desk.toJson();
    EXPECT_EQ(json.value(QStringLiteral("deviceId")).toString(), QStringLiteral("123456789"));
    EXPECT_FALSE(json.contains(QStringLiteral("savedPassword")));
    EXPECT_FALSE(json.contains(QStringLiteral("isOnline")));
    EXPECT_FALSE(json.contains(QStringLiteral("unattendedEnabled")));
    EXPECT_EQ(json.value(QStringLiteral("lastConnected")).toString(),
              QStringLiteral("2024-05-01T12:34:56.789"));
    EXPECT_EQ(desk.formattedId(), QStringLiteral("123 456 789"));

    const std::optional<SavedDesk> back = SavedDesk::fromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->deviceId, QStringLiteral("123456789"));
    EXPECT_EQ(back->alias, desk.alias);
    EXPECT_EQ(back->platform, desk.platform);
    EXPECT_EQ(back->lastConnected, desk.lastConnected);
    EXPECT_FALSE(back->savedPassword);

    desk.lastConnected.reset();
    EXPECT_TRUE(desk.toJson().value(QStringLiteral("lastConnected")).isNull());
}

TEST(SavedDesk, CopyWithKeepsIdentityAndClearsPasswordOnRequest) {
    SavedDesk desk;
    desk.deviceId = QStringLiteral("123456789");
    desk.alias = QStringLiteral("Old");
    desk.platform = QStringLiteral("macos");
    desk.savedPassword = QStringLiteral("pw");

    SavedDesk::Changes rename;
    rename.alias = QStringLiteral("New");
    const SavedDesk renamed = desk.copyWith(rename);
    EXPECT_EQ(renamed.alias, QStringLiteral("New"));
    EXPECT_EQ(renamed.deviceId, desk.deviceId);
    EXPECT_EQ(renamed.platform, desk.platform);
    EXPECT_EQ(renamed.savedPassword, desk.savedPassword);

    SavedDesk::Changes clear;
    clear.savedPassword = QStringLiteral("ignored");
    clear.clearPassword = true;
    clear.isOnline = true;
    const SavedDesk cleared = desk.copyWith(clear);
    EXPECT_FALSE(cleared.savedPassword);
    EXPECT_TRUE(cleared.isOnline);
    EXPECT_EQ(cleared.alias, QStringLiteral("Old"));
}

}  // namespace
}  // namespace pellora

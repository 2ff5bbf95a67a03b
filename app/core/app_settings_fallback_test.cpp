// AppSettings with no keychain reachable (this program runs without a session bus): the
// secrets land under the fallback keys of the preferences store, and start-up completes.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/app_settings.h"
#include "core/settings_error.h"
#include "core/testing/settings_test_bed.h"

namespace pellora {
namespace {

using test_support::LogCapture;
using test_support::runTask;
using test_support::SettingsTestBed;

// These tests run the settings class from load through update to a second load and look for each
// secret under its fallback entry in the preferences. A test bed supplies the store, and a log
// capture shows how often the warning below appeared and whether a secret leaked into it. The
// cases cover fresh secrets, secrets already present as plain preferences, and a store that breaks
// after loading. Seeding must come before load(), and breaking the store after it, because load()
// itself reads and writes.
const QString kLogLine = QStringLiteral("Pellora: secure storage unavailable, using fallback: ");

// The prefix goes in front of the complete key, so "pel_device_secret" becomes
// "pel_secret_fallback_pel_device_secret".
QString fallback(const char* key) {
    return QStringLiteral("pel_secret_fallback_") + QString::fromUtf8(key);
}

TEST(AppSettingsFallback, SecretsLandUnderFallbackKeysAndAreReadBack) {
    SettingsTestBed bed;
    LogCapture log;
    auto s = bed.load();
    EXPECT_EQ(log.count(kLogLine), 1) << log.messages().join(u'\n').toStdString();
    EXPECT_EQ(s->deviceSecret().size(), 64);
    // The first load generated this secret, so the test can only compare the stored text with the
    // getter, not with a fixed value.
    EXPECT_EQ(bed.pref(fallback("pel_device_secret")), s->deviceSecret());
    // The file now holds a secret: nobody but its owner may read it.
    const QFileDevice::Permissions permissions = QFile(bed.prefs().fileName()).permissions();
    EXPECT_FALSE(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    EXPECT_TRUE(permissions & QFileDevice::ReadOwner);

    // Starting from the current configuration keeps the other fields as they are, so the TURN
    // password is the only change.
    ServerConfig config = s->serverConfig();
    config.turnPass = QStringLiteral("turn-pw");
    runTask(s->updateServerConfig(config));
    runTask(s->setUnattendedPassword(QStringLiteral("pw"), true));
    SavedDesk desk;
    desk.deviceId = QStringLiteral("123456789");
    desk.savedPassword = QStringLiteral("desk-pw");
    runTask(s->upsertSavedDesk(desk));
    EXPECT_EQ(bed.pref(fallback("pel_turn_pass")), QStringLiteral("turn-pw"));
    EXPECT_EQ(bed.pref(fallback("pel_unattended_key")), s->unattendedKey());
    // Comparing parsed objects rather than text keeps the check independent of JSON formatting.
    EXPECT_EQ(QJsonDocument::fromJson(bed.pref(fallback("pel_saved_passwords"))->toUtf8()).object(),
              (QJsonObject{{QStringLiteral("123456789"), QStringLiteral("desk-pw")}}));
    EXPECT_TRUE(s->unattendedEnabled());
    // The later secret writes add no further warning: it is expected once per load, not once per
    // secret.
    EXPECT_EQ(log.count(kLogLine), 1);
    // The sum is zero only if none of the four secrets appears in the captured log.
    EXPECT_EQ(log.count(QStringLiteral("turn-pw")) + log.count(QStringLiteral("desk-pw")) +
                  log.count(s->deviceSecret()) + log.count(s->unattendedKey()),
              0);

    // The next run (which tries the keychain again) finds every value.
    auto again = bed.load();
    EXPECT_EQ(again->deviceSecret(), s->deviceSecret());
    EXPECT_EQ(again->turnPass(), QStringLiteral("turn-pw"));
    EXPECT_EQ(again->unattendedKey(), s->unattendedKey());
    EXPECT_EQ(again->findSavedDesk(QStringLiteral("123456789"))->savedPassword,
              QStringLiteral("desk-pw"));
    EXPECT_EQ(log.count(kLogLine), 2);
}

TEST(AppSettingsFallback, LegacySecretsStayWhereTheyWere) {
    SettingsTestBed bed;
    const QString key(64, u'e');
    bed.setPref(QStringLiteral("pel_turn_pass"), QStringLiteral("legacy-turn"));
    bed.setPref(QStringLiteral("pel_unattended_key"), key);
    auto s = bed.load();
    EXPECT_EQ(s->turnPass(), QStringLiteral("legacy-turn"));
    EXPECT_EQ(s->unattendedKey(), key);
    // Moving them to an equally plain fallback entry gains nothing: the originals stay.
    EXPECT_EQ(bed.pref(QStringLiteral("pel_turn_pass")), QStringLiteral("legacy-turn"));
    // Sixty-four lowercase hex digits give the key the same shape as a generated one.
    EXPECT_EQ(bed.pref(QStringLiteral("pel_unattended_key")), key);
}

TEST(AppSettingsFallback, UnattendedPasswordIsRefusedWhenNothingCanStoreTheKey) {
    SettingsTestBed bed;
    auto s = bed.load();
    // Loading has already succeeded here; with no keychain, breaking the preferences removes the
    // one remaining place for the key.
    bed.breakPreferences();
    int notifications = 0;
    QObject::connect(s.get(), &AppSettings::changed, [&] { ++notifications; });
    try {
        runTask(s->setUnattendedPassword(QStringLiteral("pw"), true));
        // Reached only when the call did not throw. A try block is used because the error's text
        // is checked as well as its type.
        FAIL() << "no error";
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.text(), kUnattendedStoreFailed);
    }
    // A refused password must leave no trace: no notification, no salt and no enabled flag without
    // a stored key behind it.
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(s->hasUnattendedPassword());
    EXPECT_TRUE(s->unattendedSalt().isEmpty());
    EXPECT_FALSE(s->unattendedEnabled());
}

}  // namespace
}  // namespace pellora

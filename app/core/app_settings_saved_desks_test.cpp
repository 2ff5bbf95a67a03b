// Saved desks over real stores: the list in the preferences file, remembered passwords in
// the keychain of a private Secret Service.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/app_settings.h"
#include "core/settings_error.h"
#include "core/testing/settings_test_bed.h"

namespace pellora {
namespace {

using test_support::KeychainTest;
using test_support::runTask;
using test_support::SettingsTestBed;

// Exercises the address book by editing it through one settings object, then reading the
// preferences file and the keychain directly, and often loading a second object to stand for a
// restart. The fixture owns the test bed and a notification counter, while small helpers build
// desks and list IDs in display order. Seeded preferences or keychain items must be in place
// before load(). Table-driven cases create a bed of their own so that one damaged store cannot
// affect the next.
SavedDesk desk(const char* id, const char* alias, std::optional<QString> password = {}) {
    SavedDesk d;
    d.deviceId = QString::fromUtf8(id);
    d.alias = QString::fromUtf8(alias);
    d.savedPassword = std::move(password);
    return d;
}

// Order is part of the result, so comparisons with it also check where a desk was inserted.
QStringList ids(const AppSettings& settings) {
    QStringList result;
    for (const SavedDesk& d : settings.savedDesks()) result.append(d.deviceId);
    return result;
}

// GoogleTest builds a new fixture for each test, so the stores and the counter start fresh.
class SavedDesksTest : public KeychainTest {
  protected:
    // A missing item and unparsable text both come back as an empty object. Where absence itself
    // matters, the test asks the keychain directly.
    QJsonObject storedPasswords() {
        const std::optional<QString> raw = bed.keychainRead(QStringLiteral("pel_saved_passwords"));
        return raw ? QJsonDocument::fromJson(raw->toUtf8()).object() : QJsonObject();
    }
    // Returns the raw bytes, which lets a test search for a secret under whatever key it might
    // have been written. A file that cannot be opened reads as empty.
    QByteArray prefsFile() {
        QFile file(bed.prefs().fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Call it once per settings object, since a second connection would count each signal twice.
    // The return value is the count at the time of connecting; later values are read from the
    // member.
    int countNotifications(AppSettings& settings) {
        QObject::connect(&settings, &AppSettings::changed, [this] { ++notifications; });
        return notifications;
    }
    SettingsTestBed bed;
    int notifications = 0;
};

// Follows one desk through insertion, renaming and removal, with the ID spelled differently along
// the way.
TEST_F(SavedDesksTest, UpsertNormalizesAndKeepsOrder) {
    auto s = bed.load();
    countNotifications(*s);
    runTask(s->upsertSavedDesk(desk("123 456 789", "First")));
    EXPECT_EQ(ids(*s), QStringList{QStringLiteral("123456789")});
    ASSERT_TRUE(s->findSavedDesk(QStringLiteral("123456789")));
    // A leading space and a tab are ignored just like the usual grouping spaces.
    ASSERT_TRUE(s->findSavedDesk(QStringLiteral(" 123 456\t789")));
    EXPECT_EQ(s->findSavedDesk(QStringLiteral("123456789"))->alias, QStringLiteral("First"));
    EXPECT_FALSE(s->findSavedDesk(QStringLiteral("987654321")));

    runTask(s->upsertSavedDesk(desk("987654321", "Second")));
    // The newer desk goes to the front, which moves the first one to index 1.
    EXPECT_EQ(ids(*s), (QStringList{QStringLiteral("987654321"), QStringLiteral("123456789")}));
    runTask(s->upsertSavedDesk(desk("123456 789", "First, renamed")));
    // An update under the spaced spelling replaces the entry in place: still two desks, in the
    // same order.
    EXPECT_EQ(ids(*s), (QStringList{QStringLiteral("987654321"), QStringLiteral("123456789")}));
    EXPECT_EQ(s->savedDesks()[1].alias, QStringLiteral("First, renamed"));
    // Two insertions and one update, with one notification apiece.
    EXPECT_EQ(notifications, 3);

    // A missing preference becomes empty text and fails the array check below, instead of
    // dereferencing an empty optional.
    const QJsonDocument stored = QJsonDocument::fromJson(
        bed.pref(QStringLiteral("pel_saved_desks")).value_or(QString()).toUtf8());
    ASSERT_TRUE(stored.isArray());
    ASSERT_EQ(stored.array().size(), 2);
    EXPECT_EQ(stored.array()[1].toObject().value(QStringLiteral("deviceId")).toString(),
              QStringLiteral("123456789"));

    auto again = bed.load();
    EXPECT_EQ(ids(*again), ids(*s));
    EXPECT_EQ(again->savedDesks()[1].alias, QStringLiteral("First, renamed"));

    // Removal accepts the spaced form as well and brings the count to four.
    runTask(s->removeSavedDesk(QStringLiteral("987 654 321")));
    EXPECT_EQ(ids(*s), QStringList{QStringLiteral("123456789")});
    EXPECT_EQ(notifications, 4);
}

// Checks both directions: the password is in the keychain, and neither the preferences file nor
// the fallback entry holds it.
TEST_F(SavedDesksTest, RememberedPasswordsLiveOnlyInTheKeychain) {
    auto s = bed.load();
    runTask(s->upsertSavedDesk(desk("123456789", "A", QStringLiteral("pw-a"))));
    runTask(s->upsertSavedDesk(desk("222333444", "B")));
    // The desk without a password gets no entry at all, not an empty one.
    EXPECT_EQ(storedPasswords(),
              (QJsonObject{{QStringLiteral("123456789"), QStringLiteral("pw-a")}}));
    EXPECT_FALSE(prefsFile().contains("pw-a"));
    EXPECT_FALSE(bed.pref(QStringLiteral("pel_secret_fallback_pel_saved_passwords")));

    auto again = bed.load();
    EXPECT_EQ(again->findSavedDesk(QStringLiteral("123456789"))->savedPassword,
              QStringLiteral("pw-a"));
    EXPECT_FALSE(again->findSavedDesk(QStringLiteral("222333444"))->savedPassword);

    // Clearing a desk without a password does nothing; clearing the last one deletes the item.
    countNotifications(*s);
    runTask(s->clearSavedPassword(QStringLiteral("222333444")));
    // An unknown desk is treated like one without a password: no error and no signal.
    runTask(s->clearSavedPassword(QStringLiteral("555555555")));
    EXPECT_EQ(notifications, 0);
    runTask(s->clearSavedPassword(QStringLiteral("123 456 789")));
    EXPECT_EQ(notifications, 1);
    EXPECT_FALSE(s->findSavedDesk(QStringLiteral("123456789"))->savedPassword);
    // Checked through the keychain itself, because storedPasswords() would also return an empty
    // object if the item still existed with no entries.
    EXPECT_FALSE(bed.keychainRead(QStringLiteral("pel_saved_passwords")));
}

// Covers the three ways an alias is settled: the name given, the formatted ID, and the alias a
// known desk already has.
TEST_F(SavedDesksTest, RememberDeskPasswordAddsOrUpdatesTheDesk) {
    auto s = bed.load();
    runTask(s->upsertSavedDesk(desk("111111111", "Existing")));
    // One second of slack keeps the later comparison from depending on clock resolution.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    runTask(s->rememberDeskPassword(QStringLiteral("222 222 222"), QStringLiteral("pw2"),
                                    QStringLiteral("Session name")));
    ASSERT_EQ(ids(*s), (QStringList{QStringLiteral("222222222"), QStringLiteral("111111111")}));
    const SavedDesk added = s->savedDesks()[0];
    EXPECT_EQ(added.alias, QStringLiteral("Session name"));
    EXPECT_EQ(added.platform, QStringLiteral("unknown"));
    EXPECT_EQ(added.savedPassword, QStringLiteral("pw2"));
    // Remembering a password also marks the desk as online and open to unattended access, without
    // waiting for a presence report.
    EXPECT_TRUE(added.isOnline);
    EXPECT_TRUE(added.unattendedEnabled);
    ASSERT_TRUE(added.lastConnected);
    EXPECT_GE(*added.lastConnected, before);

    // No name is passed, so the alias falls back to the ID in groups of three digits.
    runTask(s->rememberDeskPassword(QStringLiteral("333333333"), QStringLiteral("pw3")));
    EXPECT_EQ(s->savedDesks()[0].alias, QStringLiteral("333 333 333"));

    runTask(s->rememberDeskPassword(QStringLiteral("111111111"), QStringLiteral("pw1"),
                                    QStringLiteral("Ignored for known desks")));
    // The known desk stays last: remembering its password updates it in place instead of moving it
    // to the front.
    EXPECT_EQ(ids(*s), (QStringList{QStringLiteral("333333333"), QStringLiteral("222222222"),
                                    QStringLiteral("111111111")}));
    EXPECT_EQ(s->savedDesks()[2].alias, QStringLiteral("Existing"));
    // The three passwords share one keychain item, and adding one preserves the others.
    EXPECT_EQ(storedPasswords(),
              (QJsonObject{{QStringLiteral("111111111"), QStringLiteral("pw1")},
                           {QStringLiteral("222222222"), QStringLiteral("pw2")},
                           {QStringLiteral("333333333"), QStringLiteral("pw3")}}));
}

// What a client remembers against a host that later asks for a weaker sign-in.
TEST_F(SavedDesksTest, SignInVersionOnlyRisesAndSurvivesARestart) {
    auto s = bed.load();
    runTask(s->noteDeskSignInVersion(QStringLiteral("111111111"), 2));  // unknown desk: nothing
    EXPECT_TRUE(s->savedDesks().isEmpty());

    runTask(s->upsertSavedDesk(desk("111111111", "Office")));
    EXPECT_EQ(s->findSavedDesk(QStringLiteral("111111111"))->signInVersion, 0);
    runTask(s->noteDeskSignInVersion(QStringLiteral("111 111 111"), 2));
    // The lower version is ignored, so the desk stays at 2.
    runTask(s->noteDeskSignInVersion(QStringLiteral("111111111"), 1));
    EXPECT_EQ(s->findSavedDesk(QStringLiteral("111111111"))->signInVersion, 2);

    // Editing the desk or its password keeps what it has seen.
    runTask(s->rememberDeskPassword(QStringLiteral("111111111"), QStringLiteral("pw")));
    auto again = bed.load();
    EXPECT_EQ(again->findSavedDesk(QStringLiteral("111111111"))->signInVersion, 2);
}

// Three desks cover the cases: a password only in the old list, one in both places, and none.
TEST_F(SavedDesksTest, LegacyPasswordsMoveToTheKeychainOnLoad) {
    bed.setPref(QStringLiteral("pel_saved_desks"),
                QStringLiteral(R"([{"deviceId":"123456789","alias":"A","savedPassword":"old-a"},)"
                               R"({"deviceId":"222333444","alias":"B","savedPassword":"old-b"},)"
                               R"({"deviceId":"555666777","alias":"C"}])"));
    // A password already in the keychain wins over the older copy.
    ASSERT_TRUE(bed.keychainWrite(QStringLiteral("pel_saved_passwords"),
                                  QStringLiteral(R"({"222333444":"new-b"})")));
    auto s = bed.load();

    EXPECT_EQ(ids(*s), (QStringList{QStringLiteral("123456789"), QStringLiteral("222333444"),
                                    QStringLiteral("555666777")}));
    // The keychain has no entry for this desk, so the list's copy is kept and then moved.
    EXPECT_EQ(s->savedDesks()[0].savedPassword, QStringLiteral("old-a"));
    EXPECT_EQ(s->savedDesks()[1].savedPassword, QStringLiteral("new-b"));
    EXPECT_FALSE(s->savedDesks()[2].savedPassword);
    // Not just the values but the field name itself must be gone from the rewritten list.
    EXPECT_FALSE(prefsFile().contains("savedPassword"));
    EXPECT_FALSE(prefsFile().contains("old-"));
    EXPECT_EQ(storedPasswords(),
              (QJsonObject{{QStringLiteral("123456789"), QStringLiteral("old-a")},
                           {QStringLiteral("222333444"), QStringLiteral("new-b")}}));
}

// Covers damage to the list first and to the password item second. In both parts load() must
// return normally.
TEST_F(SavedDesksTest, DamagedListsNeverStopStartUp) {
    // The inputs are a syntax error, a wrong top-level type, entries that are not objects and
    // fields of the wrong type. In the fourth, the good first desk is dropped together with the
    // bad second one.
    const char* damagedDesks[] = {
        "not json",
        "{}",
        "[1]",
        R"([{"deviceId":"123456789","alias":"ok"},{"deviceId":"2","alias":5}])",
        R"([{"deviceId":"1","lastConnected":17}])",
        R"([{"deviceId":"1"}, null])",
    };
    for (const char* raw : damagedDesks) {
        SettingsTestBed caseBed;
        caseBed.setPref(QStringLiteral("pel_saved_desks"), QString::fromUtf8(raw));
        auto s = caseBed.load();
        EXPECT_TRUE(s->savedDesks().isEmpty()) << raw;
        // The nine-digit device ID shows that the rest of the load still ran.
        EXPECT_EQ(s->deviceId().size(), 9) << raw;
        // The next change replaces the damaged text.
        runTask(s->upsertSavedDesk(desk("987654321", "New")));
        // The temporary settings object lives until the end of the statement, and ids() returns
        // its own list.
        EXPECT_EQ(ids(*caseBed.load()), QStringList{QStringLiteral("987654321")}) << raw;
    }

    struct PasswordCase {
        const char* raw;
        const char* expected123;  // nullptr: none
    };
    // Only the first desk's password is checked. A number or an empty string counts as no
    // password, and the last row is the valid counterpart.
    const PasswordCase damagedPasswords[] = {
        {"not json", nullptr},
        {"[\"pw\"]", nullptr},
        {R"({"123456789":5,"222333444":"pw-b"})", nullptr},
        {R"({"123456789":"","222333444":"pw-b"})", nullptr},
        {R"({"123456789":"pw-a"})", "pw-a"},
    };
    for (const PasswordCase& c : damagedPasswords) {
        SettingsTestBed caseBed;
        caseBed.setPref(QStringLiteral("pel_saved_desks"),
                        QStringLiteral(R"([{"deviceId":"123456789"},{"deviceId":"222333444"}])"));
        ASSERT_TRUE(
            caseBed.keychainWrite(QStringLiteral("pel_saved_passwords"), QString::fromUtf8(c.raw)));
        auto s = caseBed.load();
        // An assertion, because the next check indexes the list. Bad passwords must not cost any
        // desks.
        ASSERT_EQ(s->savedDesks().size(), 2) << c.raw;
        const std::optional<QString> expected =
            c.expected123 ? std::optional(QString::fromUtf8(c.expected123)) : std::nullopt;
        EXPECT_EQ(s->savedDesks()[0].savedPassword, expected) << c.raw;
    }
}

TEST_F(SavedDesksTest, PresenceCountsOnlyExactTrueAndIsNeverStored) {
    auto s = bed.load();
    // Added in reverse, since new desks go to the front: A, B and C end up at indexes 0, 1 and 2.
    runTask(s->upsertSavedDesk(desk("333333333", "C")));
    runTask(s->upsertSavedDesk(desk("222222222", "B")));
    runTask(s->upsertSavedDesk(desk("111111111", "A")));
    countNotifications(*s);

    s->applyPresence(nlohmann::ordered_json::parse(R"({
        "111111111": {"online": true, "unattendedEnabled": true},
        "222222222": {"online": "true", "unattendedEnabled": 1},
        "333333333": 5
    })"));
    // Only A changes. B's text and number count as false, which it already was, and C's entry is
    // skipped because it is not an object.
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(s->savedDesks()[0].isOnline);
    EXPECT_TRUE(s->savedDesks()[0].unattendedEnabled);
    EXPECT_FALSE(s->savedDesks()[1].isOnline);
    EXPECT_FALSE(s->savedDesks()[1].unattendedEnabled);
    EXPECT_FALSE(s->savedDesks()[2].isOnline);

    // Nothing new: no notification. Desks without an entry keep their presence.
    s->applyPresence(nlohmann::ordered_json::parse(R"({"111111111": {"online": true,
                                                       "unattendedEnabled": true}})"));
    // An empty object matches no desk, and an array is rejected before any desk is looked at.
    s->applyPresence(nlohmann::ordered_json::object());
    s->applyPresence(nlohmann::ordered_json::array());
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(s->savedDesks()[0].isOnline);

    // Leaving out unattendedEnabled counts as false, so A changes from true and a second signal
    // follows.
    s->applyPresence(nlohmann::ordered_json::parse(R"({"111111111": {"online": true}})"));
    EXPECT_EQ(notifications, 2);
    EXPECT_TRUE(s->savedDesks()[0].isOnline);
    EXPECT_FALSE(s->savedDesks()[0].unattendedEnabled);

    // Presence is never written; the next run starts offline.
    runTask(s->upsertSavedDesk(s->savedDesks()[1]));
    // Held in a variable: savedDesks() returns a reference into the settings, which a
    // temporary in the loop's head would free before the first iteration.
    const auto reloaded = bed.load();
    for (const SavedDesk& d : reloaded->savedDesks()) {
        EXPECT_FALSE(d.isOnline);
        EXPECT_FALSE(d.unattendedEnabled);
    }
}

// The stores are broken after a normal load, so the failure comes from the edit and not from
// start-up.
TEST_F(SavedDesksTest, PreferenceWriteErrorsReachTheCaller) {
    auto s = bed.load();
    bed.breakPreferences();
    try {
        runTask(s->upsertSavedDesk(desk("123456789", "A")));
        FAIL() << "no error";
    } catch (const SettingsError& error) {
        // Only the start of the message is compared, which leaves the rest of the text free to
        // vary.
        EXPECT_TRUE(error.text().startsWith(QStringLiteral("Could not write settings file")));
    }
    // Removal rewrites the list as well and so meets the same failure.
    EXPECT_THROW(runTask(s->removeSavedDesk(QStringLiteral("123456789"))), SettingsError);
}

}  // namespace
}  // namespace pellora

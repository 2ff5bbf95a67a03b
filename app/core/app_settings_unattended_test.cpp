// The unattended password on the host: what setUnattendedPassword stores, the challenge
// parameters, and proof verification for both key versions.

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "core/app_settings.h"
#include "core/testing/settings_test_bed.h"

namespace pellora {
namespace {

using test_support::KeychainTest;
using test_support::LogCapture;
using test_support::runTask;
using test_support::SettingsTestBed;

const QString kClient = QStringLiteral("111222333");
const QString kHost = QStringLiteral("444555666");
const QString kNonce = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");
const QString kSession = QStringLiteral("fedcba9876543210fedcba9876543210");

class UnattendedTest : public KeychainTest {
  protected:
    QByteArray prefsFile() {
        QFile file(bed.prefs().fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    SettingsTestBed bed;
};

TEST_F(UnattendedTest, SettingPasswordStoresOnlySaltAndDerivedKey) {
    LogCapture log;
    auto s = bed.load();
    int notifications = 0;
    QObject::connect(s.get(), &AppSettings::changed, [&] {
        ++notifications;
        EXPECT_EQ(bed.pref(QStringLiteral("pel_unattended_enabled")),
                  QVariant(s->unattendedEnabled()).toString());
        EXPECT_EQ(bed.keychainRead(QStringLiteral("pel_unattended_key")), s->unattendedKey());
    });
    const QString password = QStringLiteral("correct horse \u00e9");
    runTask(s->setUnattendedPassword(password, true));

    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(s->unattendedEnabled());
    EXPECT_EQ(bed.pref(QStringLiteral("pel_unattended_enabled")), QStringLiteral("true"));
    EXPECT_TRUE(s->hasUnattendedPassword());
    EXPECT_EQ(s->unattendedKdfVersion(), 2);
    EXPECT_EQ(s->unattendedIterations(), 100000);
    const QString salt = s->unattendedSalt();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(salt).hasMatch());
    EXPECT_EQ(bed.pref(QStringLiteral("pel_unattended_salt")), salt);
    EXPECT_EQ(bed.pref(QStringLiteral("pel_unattended_kdf")), QStringLiteral("pbkdf2-sha256"));
    EXPECT_EQ(bed.pref(QStringLiteral("pel_unattended_iter")), QStringLiteral("100000"));
    EXPECT_FALSE(bed.pref(QStringLiteral("pel_unattended_key")));
    const QString key = AppSettings::deriveUnattendedKeyV2(salt, password, 100000);
    EXPECT_EQ(s->unattendedKey(), key);
    EXPECT_EQ(bed.keychainRead(QStringLiteral("pel_unattended_key")), key);
    EXPECT_FALSE(prefsFile().contains(key.toUtf8()));
    EXPECT_FALSE(prefsFile().contains(password.toUtf8()));

    EXPECT_EQ(s->authChallengeParams().dump(), R"({"v":2,"kdf":"pbkdf2-sha256","iter":100000})");

    // A client that knows the password passes; every other proof fails.
    const QString clientKey = AppSettings::deriveUnattendedKeyV2(salt, password, 100000);
    const QString proof =
        AppSettings::computeAuthProofV2(kClient, kHost, clientKey, kNonce, kSession);
    EXPECT_TRUE(s->verifyAuthProof(kClient, kHost, kNonce, proof, kSession));
    EXPECT_TRUE(s->verifyAuthProof(QStringLiteral("111 222 333"), QStringLiteral(" 444555666\t"),
                                   kNonce, proof, kSession));
    const QString wrongKey =
        AppSettings::deriveUnattendedKeyV2(salt, QStringLiteral("wrong"), 100000);
    EXPECT_FALSE(s->verifyAuthProof(
        kClient, kHost, kNonce,
        AppSettings::computeAuthProofV2(kClient, kHost, wrongKey, kNonce, kSession), kSession));
    EXPECT_FALSE(s->verifyAuthProof(kClient, kHost, kNonce, proof, QStringLiteral("other")));
    EXPECT_FALSE(s->verifyAuthProof(QStringLiteral("999888777"), kHost, kNonce, proof, kSession));
    EXPECT_FALSE(s->verifyAuthProof(kClient, kHost, kNonce, proof.left(63), kSession));
    EXPECT_FALSE(s->verifyAuthProof(kClient, kHost, kNonce, proof.toUpper(), kSession));
    EXPECT_FALSE(s->verifyAuthProof(kClient, kHost, kNonce, QString(), kSession));
    EXPECT_FALSE(s->verifyAuthProof(kClient, kHost, kNonce,
                                    AppSettings::computeAuthProof(clientKey, kNonce), kSession));

    // Switched off, nothing verifies.
    runTask(s->toggleUnattended(false));
    EXPECT_FALSE(s->verifyAuthProof(kClient, kHost, kNonce, proof, kSession));

    // Neither the password nor the key reached the log.
    EXPECT_EQ(log.count(password), 0);
    EXPECT_EQ(log.count(key), 0);

    // The next run has the same credentials.
    auto again = bed.load();
    EXPECT_EQ(again->unattendedKey(), key);
    EXPECT_EQ(again->unattendedSalt(), salt);
    EXPECT_EQ(again->unattendedKdfVersion(), 2);
    EXPECT_FALSE(again->unattendedEnabled());
}

TEST_F(UnattendedTest, EmptyPasswordOnlyChangesTheSwitch) {
    auto s = bed.load();
    runTask(s->setUnattendedPassword(QStringLiteral("first"), false));
    const QString salt = s->unattendedSalt();
    const QString key = s->unattendedKey();
    EXPECT_FALSE(s->unattendedEnabled());

    runTask(s->setUnattendedPassword(QString(), true));
    EXPECT_TRUE(s->unattendedEnabled());
    EXPECT_EQ(s->unattendedSalt(), salt);
    EXPECT_EQ(s->unattendedKey(), key);

    // A new password gets a new salt and key.
    runTask(s->setUnattendedPassword(QStringLiteral("second"), true));
    EXPECT_NE(s->unattendedSalt(), salt);
    EXPECT_NE(s->unattendedKey(), key);
    EXPECT_EQ(bed.keychainRead(QStringLiteral("pel_unattended_key")), s->unattendedKey());
}

TEST_F(UnattendedTest, NoStoredPasswordKeepsUnattendedOff) {
    auto s = bed.load();
    int notifications = 0;
    QObject::connect(s.get(), &AppSettings::changed, [&] { ++notifications; });
    runTask(s->toggleUnattended(true));
    EXPECT_FALSE(s->unattendedEnabled());
    EXPECT_EQ(bed.pref(QStringLiteral("pel_unattended_enabled")), QStringLiteral("false"));
    runTask(s->setUnattendedPassword(QString(), true));
    EXPECT_FALSE(s->unattendedEnabled());
    EXPECT_EQ(notifications, 2);
    EXPECT_FALSE(s->verifyAuthProof(kClient, kHost, kNonce, QString(64, u'0'), kSession));
}

TEST_F(UnattendedTest, VersionOneKeyStillVerifies) {
    const QString salt = QStringLiteral("any legacy salt");
    const QString key = AppSettings::deriveUnattendedKey(salt, QStringLiteral("pw"));
    ASSERT_TRUE(bed.keychainWrite(QStringLiteral("pel_unattended_key"), key));
    bed.setPref(QStringLiteral("pel_unattended_salt"), salt);
    bed.setPref(QStringLiteral("pel_unattended_enabled"), true);
    auto s = bed.load();

    EXPECT_EQ(s->unattendedKdfVersion(), 1);
    EXPECT_EQ(s->authChallengeParams().dump(), "{}");
    const QString proof = AppSettings::computeAuthProof(key, kNonce);
    EXPECT_TRUE(s->verifyAuthProof(kClient, kHost, kNonce, proof, kSession));
    EXPECT_FALSE(s->verifyAuthProof(
        kClient, kHost, kNonce,
        AppSettings::computeAuthProofV2(kClient, kHost, key, kNonce, kSession), kSession));
}

TEST(UnattendedDerivation, WorkerGivesTheSameKeyAsTheCallingThread) {
    struct Case {
        const char* salt;
        const char* password;
        int iterations;
    };
    const Case cases[] = {
        {"00112233445566778899aabbccddeeff", "pw", 100000},
        {"", "", 1},
        {"salt", "p\xC3\xA4ss", 2},
    };
    for (const Case& c : cases) {
        const QString salt = QString::fromUtf8(c.salt);
        const QString password = QString::fromUtf8(c.password);
        EXPECT_EQ(runTask(AppSettings::deriveUnattendedKeyV2Async(salt, password, c.iterations)),
                  AppSettings::deriveUnattendedKeyV2(salt, password, c.iterations))
            << c.salt;
    }
    // A bad iteration count fails on the worker and again in place: the caller sees it.
    EXPECT_THROW(runTask(AppSettings::deriveUnattendedKeyV2Async(QStringLiteral("s"),
                                                                 QStringLiteral("p"), 0)),
                 std::invalid_argument);
    // RFC 7914, section 11: PBKDF2-HMAC-SHA256("passwd", "salt", 1), first 32 bytes.
    EXPECT_EQ(AppSettings::pbkdf2Sha256("passwd", "salt", 1).toHex(),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
}

}  // namespace
}  // namespace pellora

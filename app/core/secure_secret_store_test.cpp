// SecureSecretStore against the real keychain (a private Secret Service), and its switch
// to the fallback through a backend that can be made to fail.

#include "core/secure_secret_store.h"

#include <gtest/gtest.h>

#include "core/fake_secret_backend.h"
#include "core/keychain_secret_backend.h"
#include "core/testing/settings_test_bed.h"

namespace pellora {
namespace {

using test_support::KeychainTest;
using test_support::LogCapture;
using test_support::runTask;
using test_support::SettingsTestBed;

const QString kLogLine = QStringLiteral("Pellora: secure storage unavailable, using fallback: ");

class SecureSecretStoreTest : public KeychainTest {
  protected:
    SecureSecretStore makeStore() {
        return SecureSecretStore(
            bed.prefs(), std::make_unique<KeychainSecretBackend>(bed.location().keychainService()));
    }
    SettingsTestBed bed;
};

TEST_F(SecureSecretStoreTest, WorkingKeychainHoldsValuesAndClearsStaleFallback) {
    const QString key = QStringLiteral("pel_device_secret");
    bed.setPref(SecureSecretStore::fallbackKey(key), QStringLiteral("stale"));
    LogCapture log;
    SecureSecretStore store = makeStore();

    EXPECT_TRUE(runTask(store.write(key, QStringLiteral("v1 \u00e9"))));
    EXPECT_EQ(bed.keychainRead(key), QStringLiteral("v1 \u00e9"));
    EXPECT_FALSE(bed.pref(SecureSecretStore::fallbackKey(key)));
    EXPECT_EQ(runTask(store.read(key)), QStringLiteral("v1 \u00e9"));

    // Overwrite, then delete: the item is gone and reads find nothing.
    EXPECT_TRUE(runTask(store.write(key, QStringLiteral("v2"))));
    EXPECT_EQ(runTask(store.read(key)), QStringLiteral("v2"));
    runTask(store.remove(key));
    EXPECT_FALSE(bed.keychainRead(key));
    EXPECT_EQ(runTask(store.read(key)), std::nullopt);
    runTask(store.remove(key));  // deleting a missing item is not a failure

    EXPECT_FALSE(store.isBroken());
    EXPECT_EQ(log.count(kLogLine), 0);
}

TEST_F(SecureSecretStoreTest, ReadFindsFallbackValueWhenKeychainHasNoItem) {
    const QString key = QStringLiteral("pel_turn_pass");
    bed.setPref(SecureSecretStore::fallbackKey(key), QStringLiteral("left by an earlier run"));
    SecureSecretStore store = makeStore();

    EXPECT_EQ(runTask(store.read(key)), QStringLiteral("left by an earlier run"));
    EXPECT_EQ(runTask(store.read(QStringLiteral("pel_unattended_key"))), std::nullopt);

    // The keychain item wins once it exists; deleting removes both copies.
    ASSERT_TRUE(bed.keychainWrite(key, QStringLiteral("in keychain")));
    EXPECT_EQ(runTask(store.read(key)), QStringLiteral("in keychain"));
    runTask(store.remove(key));
    EXPECT_FALSE(bed.keychainRead(key));
    EXPECT_FALSE(bed.pref(SecureSecretStore::fallbackKey(key)));
    EXPECT_FALSE(store.isBroken());
}

TEST_F(SecureSecretStoreTest, KeysOfOneInstallationAreInvisibleToAnother) {
    SettingsTestBed other;
    SecureSecretStore mine = makeStore();
    SecureSecretStore theirs(
        other.prefs(), std::make_unique<KeychainSecretBackend>(other.location().keychainService()));
    ASSERT_TRUE(runTask(mine.write(QStringLiteral("pel_device_secret"), QStringLiteral("a"))));
    ASSERT_TRUE(runTask(theirs.write(QStringLiteral("pel_device_secret"), QStringLiteral("b"))));
    EXPECT_EQ(runTask(mine.read(QStringLiteral("pel_device_secret"))), QStringLiteral("a"));
    EXPECT_EQ(runTask(theirs.read(QStringLiteral("pel_device_secret"))), QStringLiteral("b"));
}

// A keychain that fails once is not asked again in this run, even after it recovers.
TEST(SecureSecretStoreBroken, FirstFailureSwitchesToFallbackForTheRun) {
    SettingsTestBed bed;
    auto backend = std::make_unique<FakeSecretBackend>();
    FakeSecretBackend& keychain = *backend;
    SecureSecretStore store(bed.prefs(), std::move(backend));
    LogCapture log;

    ASSERT_TRUE(runTask(store.write(QStringLiteral("a"), QStringLiteral("in keychain"))));
    keychain.simulateFailure(QStringLiteral("daemon went away"));

    EXPECT_TRUE(runTask(store.write(QStringLiteral("b"), QStringLiteral("secret-b"))));
    EXPECT_TRUE(store.isBroken());
    EXPECT_EQ(bed.pref(SecureSecretStore::fallbackKey(QStringLiteral("b"))),
              QStringLiteral("secret-b"));
    ASSERT_EQ(log.count(kLogLine), 1);
    EXPECT_EQ(log.count(kLogLine + QStringLiteral("daemon went away")), 1);

    keychain.simulateFailure({});
    const int callsWhenBroken = keychain.callCount();
    EXPECT_EQ(runTask(store.read(QStringLiteral("b"))), QStringLiteral("secret-b"));
    EXPECT_EQ(runTask(store.read(QStringLiteral("a"))), std::nullopt);  // only in the keychain
    EXPECT_TRUE(runTask(store.write(QStringLiteral("a"), QStringLiteral("new"))));
    runTask(store.remove(QStringLiteral("b")));
    EXPECT_EQ(keychain.callCount(), callsWhenBroken);
    EXPECT_EQ(keychain.items().value(QStringLiteral("a")), QStringLiteral("in keychain"));
    EXPECT_EQ(bed.pref(SecureSecretStore::fallbackKey(QStringLiteral("a"))), QStringLiteral("new"));
    EXPECT_FALSE(bed.pref(SecureSecretStore::fallbackKey(QStringLiteral("b"))));
    EXPECT_EQ(log.count(kLogLine), 1);
    // The secrets themselves never reach the log.
    EXPECT_EQ(log.count(QStringLiteral("secret-b")), 0);
}

TEST(SecureSecretStoreBroken, WriteReportsFailureWhenNothingCanStoreTheValue) {
    SettingsTestBed bed;
    auto backend = std::make_unique<FakeSecretBackend>();
    backend->simulateFailure(QStringLiteral("no keychain"));
    SecureSecretStore store(bed.prefs(), std::move(backend));
    bed.breakPreferences();
    LogCapture log;
    EXPECT_FALSE(runTask(store.write(QStringLiteral("k"), QStringLiteral("v"))));
    runTask(store.remove(QStringLiteral("k")));  // reports nothing, throws nothing
}

}  // namespace
}  // namespace pellora

// SecureSecretStore over the real keychain library with no Secret Service reachable (this
// program runs without a session bus): every value goes to the fallback entries.

#include <gtest/gtest.h>

#include "core/keychain_secret_backend.h"
#include "core/secure_secret_store.h"
#include "core/testing/settings_test_bed.h"

namespace pellora {
namespace {

using test_support::LogCapture;
using test_support::runTask;
using test_support::SettingsTestBed;

const QString kLogLine = QStringLiteral("Pellora: secure storage unavailable, using fallback: ");

class SecureSecretStoreFallbackTest : public ::testing::Test {
  protected:
    SettingsTestBed bed;
    LogCapture log;
    SecureSecretStore store{
        bed.prefs(), std::make_unique<KeychainSecretBackend>(bed.location().keychainService())};
};

TEST_F(SecureSecretStoreFallbackTest, ValuesLiveUnderFallbackKeysAndFailureIsLoggedOnce) {
    const QString key = QStringLiteral("pel_device_secret");
    EXPECT_TRUE(runTask(store.write(key, QStringLiteral("s3cret"))));
    EXPECT_TRUE(store.isBroken());
    EXPECT_EQ(bed.pref(SecureSecretStore::fallbackKey(key)), QStringLiteral("s3cret"));
    EXPECT_EQ(runTask(store.read(key)), QStringLiteral("s3cret"));
    EXPECT_EQ(runTask(store.read(QStringLiteral("pel_turn_pass"))), std::nullopt);
    runTask(store.remove(key));
    EXPECT_FALSE(bed.pref(SecureSecretStore::fallbackKey(key)));
    EXPECT_EQ(runTask(store.read(key)), std::nullopt);

    ASSERT_EQ(log.count(kLogLine), 1) << log.messages().join(u'\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("s3cret")), 0);
}

// Calls that reach the keychain before any of them failed each fail; the line still
// appears once.
TEST_F(SecureSecretStoreFallbackTest, InterleavedFailuresLogOnce) {
    bed.setPref(SecureSecretStore::fallbackKey(QStringLiteral("a")), QStringLiteral("1"));
    QCoro::Task<std::optional<QString>> first = store.read(QStringLiteral("a"));
    QCoro::Task<bool> second = store.write(QStringLiteral("b"), QStringLiteral("2"));
    QCoro::Task<> third = store.remove(QStringLiteral("c"));
    EXPECT_EQ(runTask(std::move(first)), QStringLiteral("1"));
    EXPECT_TRUE(runTask(std::move(second)));
    runTask(std::move(third));
    EXPECT_EQ(bed.pref(SecureSecretStore::fallbackKey(QStringLiteral("b"))), QStringLiteral("2"));
    EXPECT_EQ(log.count(kLogLine), 1);
}

}  // namespace
}  // namespace pellora

#pragma once
// Test support for the settings: real stores in a temporary directory, direct access to
// both of them, and a capture of the log.

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>
#include <optional>

#include "core/app_settings.h"
#include "core/secret_backend.h"
#include "core/settings_location.h"
#include "core/testing/private_keychain.h"
#include "core/testing/run_task.h"

namespace pellora::test_support {

// Base of tests that use the real keychain: starts the private Secret Service first and
// fails the test when it cannot run.
class KeychainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString error = ensurePrivateSecretService();
        ASSERT_TRUE(error.isEmpty()) << "private Secret Service: " << error.toStdString();
    }
};

// A configuration directory of its own, with the keychain service named after it.
class SettingsTestBed {
  public:
    SettingsTestBed();

    const SettingsLocation& location() const { return _location; }

    // A second handle on the preferences file, re-read on every call.
    QSettings& prefs();
    void setPref(const QString& key, const QVariant& value);
    // The key's value as the file holds it (text), or nullopt when absent.
    std::optional<QString> pref(const QString& key);

    // The real keychain under this location's service name.
    std::optional<QString> keychainRead(const QString& key);
    bool keychainWrite(const QString& key, const QString& value);

    // AppSettings at this location (with the real keychain unless a factory is given).
    std::unique_ptr<AppSettings> create(SecretBackendFactory factory = {});
    // The same, loaded.
    std::unique_ptr<AppSettings> load(SecretBackendFactory factory = {});

    // Replaces the preferences file by a directory, so that every later write fails.
    void breakPreferences();

  private:
    QTemporaryDir _dir;
    SettingsLocation _location;
    std::unique_ptr<QSettings> _prefs;
};

// Collects the messages logged while it lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QStringList& messages() const { return _messages; }
    // Number of messages that contain `text`.
    int count(const QString& text) const;

  private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QStringList _messages;
    QtMessageHandler _previous = nullptr;
};

}  // namespace pellora::test_support

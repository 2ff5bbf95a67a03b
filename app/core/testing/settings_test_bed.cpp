#include "core/testing/settings_test_bed.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>

#include "core/keychain_secret_backend.h"
#include "core/testing/run_task.h"

namespace pellora::test_support {

SettingsTestBed::SettingsTestBed() : _location(_dir.path()), _prefs(_location.openPreferences()) {}

QSettings& SettingsTestBed::prefs() {
    _prefs->sync();
    return *_prefs;
}

void SettingsTestBed::setPref(const QString& key, const QVariant& value) {
    _prefs->setValue(key, value);
    _prefs->sync();
}

std::optional<QString> SettingsTestBed::pref(const QString& key) {
    QSettings& settings = prefs();
    if (!settings.contains(key)) return std::nullopt;
    return settings.value(key).toString();
}

std::optional<QString> SettingsTestBed::keychainRead(const QString& key) {
    KeychainSecretBackend backend(_location.keychainService());
    const SecretBackendResult result = runTask(backend.read(key));
    return result.ok ? result.value : std::nullopt;
}

bool SettingsTestBed::keychainWrite(const QString& key, const QString& value) {
    KeychainSecretBackend backend(_location.keychainService());
    return runTask(backend.write(key, value)).ok;
}

std::unique_ptr<AppSettings> SettingsTestBed::create(SecretBackendFactory factory) {
    return std::make_unique<AppSettings>(_location, std::move(factory));
}

std::unique_ptr<AppSettings> SettingsTestBed::load(SecretBackendFactory factory) {
    auto settings = create(std::move(factory));
    runTask(settings->load());
    return settings;
}

void SettingsTestBed::breakPreferences() {
    const QString path = _prefs->fileName();
    QFile::remove(path);
    QDir().mkpath(path);
}

namespace {
LogCapture* gCapture = nullptr;
}

LogCapture::LogCapture() {
    gCapture = this;
    _previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(_previous);
    gCapture = nullptr;
}

int LogCapture::count(const QString& text) const {
    int n = 0;
    for (const QString& message : _messages) n += message.contains(text) ? 1 : 0;
    return n;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    if (gCapture) {
        gCapture->_messages.append(message);
        if (gCapture->_previous) gCapture->_previous(type, context, message);
    }
}

}  // namespace pellora::test_support

/*
 * Holds an editable copy of the settings between openDialog and either cancel or a successful
 * save. saveSettings is a coroutine: it validates the copy, applies the system-level switches,
 * stores the configuration and then the unattended access, and last brings the signaling service
 * up to date. The controller may be destroyed, or the dialog closed and opened again, at each of
 * its waits. A QPointer covers the first case, and _openSerial, which changes on every open and
 * close, covers the second. One changed signal serves all the notifying properties, so a method
 * that alters state emits it once its fields agree.
 */
#include "features/settings/settings_dialog_controller.h"

#include <QInputDevice>
#include <QPointer>
#include <algorithm>
#include <exception>
#include <optional>

#include "core/app_settings.h"
#include "core/detached_task.h"
#include "core/settings_defaults.h"
#include "core/utf8.h"
#include "features/settings/settings_texts.h"
#include "features/shell/tray_tooltip.h"
#include "host_bridge/host_bridge.h"
#include "protocol/quality_preset.h"
#include "protocol/touch_input_mode.h"
#include "services/signaling_service.h"

namespace pellora {

namespace {

constexpr int kMinimumPasswordLength = 8;

// Runs at most once per controller, from the constructor, which keeps the answer for the
// controller's lifetime. An explicit hasTouchScreen, true or false, skips the query.
bool machineHasTouchScreen() {
    const auto devices = QInputDevice::devices();
    return std::any_of(devices.begin(), devices.end(), [](const QInputDevice* device) {
        return device->type() == QInputDevice::DeviceType::TouchScreen;
    });
}

}  // namespace

SettingsDialogController::SettingsDialogController(AppSettings& settings,
                                                   SignalingService& signaling, QObject* parent,
                                                   std::optional<bool> hasTouchScreen)
    : QObject(parent),
      _settings(settings),
      _signaling(signaling),
      _hasTouchScreen(hasTouchScreen ? *hasTouchScreen : machineHasTouchScreen()) {}

void SettingsDialogController::setSignalingOverride(const QString& url) {
    _signalingOverride = url;
    Q_EMIT changed();
}

QString SettingsDialogController::signalingUrlNote() const {
    if (_signalingOverride.isEmpty()) return {};
    return settings_text::signalingOverridden(_signalingOverride);
}

// The section is set after openDialog because openDialog clears it. The second signal is needed
// since the first went out with the section still empty.
void SettingsDialogController::openUnattendedSection() {
    openDialog();
    _openSection = QStringLiteral("unattended");
    Q_EMIT changed();
}

void SettingsDialogController::openDialog() {
    // A save still waiting from an earlier opening compares its serial with this one and then
    // leaves the new dialog's fields alone.
    ++_openSerial;
    _openSection.clear();
    _usePublicIceServers = _settings.usePublicIceServers();
    _requireVerifiedConnections = _settings.requireVerifiedConnections();
    _allowUnverifiedHosts = _settings.allowUnverifiedHosts();
    _allowLegacySignIn = _settings.allowLegacySignIn();
    _deviceName = _settings.deviceName();
    _signalingUrl = _settings.signalingUrl();
    _stunUrl = _settings.stunUrl();
    _turnUrl = _settings.turnUrl();
    _turnUser = _settings.turnUser();
    _turnPass = _settings.turnPass();
    _unattendedPassword.clear();
    _quality = _settings.qualityPresetName();
    _touchInputMode = _settings.touchInputModeName();
    _unattendedEnabled = _settings.unattendedEnabled();
    _showRemoteCursor = _settings.showRemoteCursor();
    _adaptMobileResolution = _settings.adaptMobileResolution();
    _showTopBar = _settings.showTopBar();
    _showBottomBar = _settings.showBottomBar();
    _showScrollBar = _settings.showScrollBar();
    _runInBackground = _settings.runInBackground();
    _launchAtStartup = _settings.launchAtStartup();
    _startMinimized = _settings.startMinimized();
    _urlError.clear();
    _passwordError.clear();
    _saveError.clear();
    _saving = false;
    _open = true;
    Q_EMIT changed();
}

void SettingsDialogController::cancel() {
    if (!_open) return;
    // Cancelling does not stop a save that is already waiting. The new serial only keeps that save
    // from writing its error or its closing state into the dialog later.
    ++_openSerial;
    _open = false;
    _saving = false;
    // The typed password is not kept once the dialog is gone.
    _unattendedPassword.clear();
    // The TURN password is a secret as well. openDialog reads it from the settings again.
    _turnPass.clear();
    Q_EMIT changed();
}

void SettingsDialogController::setUnattendedPassword(const QString& password) {
    // The same text still goes through while an error is shown, so that setting it again removes
    // the error.
    if (password == _unattendedPassword && _passwordError.isEmpty()) return;
    _unattendedPassword = password;
    _passwordError.clear();
    Q_EMIT changed();
}

void SettingsDialogController::setUnattendedEnabled(bool enabled) {
    if (enabled == _unattendedEnabled && _passwordError.isEmpty()) return;
    _unattendedEnabled = enabled;
    _passwordError.clear();
    Q_EMIT changed();
}

QString SettingsDialogController::qualityDescription() const {
    return fromUtf8(qualityPresetInfo(parseQualityPreset(_quality.toStdString())).description);
}

QString SettingsDialogController::touchInputDescription() const {
    return parseTouchInputMode(_touchInputMode.toStdString()) == TouchInputMode::touchpad
               ? settings_text::kTouchpadDescription
               : settings_text::kTrackpadDescription;
}

QString SettingsDialogController::unattendedSubtitle() const {
    // The order matters: the key version and the place of the key say something only once a
    // password exists, and an old key version is reported before the question of where the key is
    // kept.
    if (!_settings.hasUnattendedPassword()) return settings_text::kNoPassword;
    if (_settings.unattendedKdfVersion() < 2) return settings_text::kLegacyPassword;
    return unattendedKeyExposed()
               ? settings_text::passwordInPreferencesFile(_settings.preferencesFilePath())
               : settings_text::kSecurePassword;
}

bool SettingsDialogController::unattendedKeyExposed() const {
    return _settings.hasUnattendedPassword() && _settings.secretsInPreferencesFile();
}

// These are the conditions under which saveSettings asks for a password. The first typed character
// ends the warning, even though a short password is still refused on save.
bool SettingsDialogController::showPasswordWarning() const {
    return _unattendedEnabled && !_settings.hasUnattendedPassword() &&
           _unattendedPassword.isEmpty();
}

QString SettingsDialogController::passwordLabel() const {
    return _settings.hasUnattendedPassword() ? settings_text::kKeepPasswordLabel
                                             : settings_text::kSetPasswordLabel;
}

QString SettingsDialogController::defaultSignalingUrl() const {
    return AppSettings::resolveDefaultSignalingUrl();
}

QString SettingsDialogController::defaultTurnUrl() const {
    return defaults::kTurnUrl;
}

void SettingsDialogController::save() {
    // The lambda takes the controller as a parameter instead of capturing it. Parameters are
    // copied into the coroutine frame, while captures would live in the temporary lambda, which is
    // gone once this statement ends.
    startDetached(
        [](SettingsDialogController* self) -> QCoro::Task<> {
            co_await self->saveSettings();
        }(this),
        QStringLiteral("save settings"));
}

QCoro::Task<bool> SettingsDialogController::saveSettings() {
    // A second call during a running save returns at once, so a double click on Save does not
    // start two.
    if (!_open || _saving) co_return false;
    // No value from the validator means a valid address, kept here as an empty string. Both checks
    // run before the return below, so a bad address and a bad password are reported together.
    _urlError = validateSignalingUrl(_signalingUrl).value_or(QString());
    if (_unattendedEnabled && _unattendedPassword.isEmpty() && !_settings.hasUnattendedPassword()) {
        _passwordError = settings_text::kPasswordRequired;
    } else if (!_unattendedPassword.isEmpty() &&
               _unattendedPassword.size() < kMinimumPasswordLength) {
        // The length rule holds also while unattended access is switched off.
        _passwordError = settings_text::kPasswordTooShort;
    } else {
        _passwordError.clear();
    }
    _saveError.clear();
    if (!_urlError.isEmpty() || !_passwordError.isEmpty()) {
        Q_EMIT changed();
        co_return false;
    }

    // These three are read before anything is stored, because the update below replaces them and
    // the signaling step has to know what changed.
    const QString urlBefore = _settings.signalingUrl().trimmed();
    const QString nameBefore = _settings.deviceName();
    const bool unattendedBefore = _settings.unattendedEnabled();
    const quint64 serial = _openSerial;
    _saving = true;
    Q_EMIT changed();

    // Becomes null if the controller is destroyed during a wait. The members are gone then, so
    // self is tested after each co_await before one of them is used.
    QPointer<SettingsDialogController> self(this);
    const auto stillOpen = [&] { return self && _open && serial == _openSerial; };
    std::optional<QString> failure;
    try {
        // The system calls come before storing because the login item's answer decides which
        // launchAtStartup value goes into the config.
        co_await HostBridge::configureBackgroundService(_runInBackground,
                                                        trayTooltip(_settings.formattedDeviceId()));
        if (!self) co_return false;
        const bool loginItemSet =
            co_await HostBridge::setLaunchAtStartup(_launchAtStartup, _startMinimized);
        if (!self) co_return false;

        ServerConfig config;
        config.deviceName = _deviceName;
        config.signalingUrl = _signalingUrl;
        config.stunUrl = _stunUrl;
        config.turnUrl = _turnUrl;
        config.turnUser = _turnUser;
        config.turnPass = _turnPass;
        config.qualityPreset = parseQualityPreset(_quality.toStdString());
        config.touchInputMode = parseTouchInputMode(_touchInputMode.toStdString());
        config.showRemoteCursor = _showRemoteCursor;
        config.adaptMobileResolution = _adaptMobileResolution;
        config.showTopBar = _showTopBar;
        config.showBottomBar = _showBottomBar;
        config.showScrollBar = _showScrollBar;
        config.runInBackground = _runInBackground;
        // A login item the system refused keeps the stored value.
        config.launchAtStartup = loginItemSet ? _launchAtStartup : _settings.launchAtStartup();
        config.startMinimized = _startMinimized;
        config.usePublicIceServers = _usePublicIceServers;
        config.requireVerifiedConnections = _requireVerifiedConnections;
        config.allowUnverifiedHosts = _allowUnverifiedHosts;
        config.allowLegacySignIn = _allowLegacySignIn;
        co_await _settings.updateServerConfig(config);
        if (!self) co_return false;

        // An empty field means that the stored password stays, so only the switch is applied.
        if (!_unattendedPassword.isEmpty()) {
            co_await _settings.setUnattendedPassword(_unattendedPassword, _unattendedEnabled);
        } else {
            co_await _settings.toggleUnattended(_unattendedEnabled);
        }
        if (!self) co_return false;
    } catch (const std::exception& error) {
        // The text is only carried out of the handler here, so that the lifetime check below comes
        // before the members are touched.
        failure = QString::fromUtf8(error.what());
    }
    if (!self) co_return false;
    if (failure) {
        // If the dialog was closed or opened again meanwhile, the error belongs to an earlier
        // opening and is not shown.
        if (stillOpen()) {
            _saving = false;
            _saveError = settings_text::kCouldNotSave + *failure;
            Q_EMIT changed();
        }
        co_return false;
    }

    const bool urlUnchanged = _settings.signalingUrl().trimmed() == urlBefore;
    // With the same address and a live or starting connection, a new registration is enough, and
    // only for a changed name or unattended switch. A different address or a disconnected service
    // goes to connect() instead. Both addresses are trimmed, so added spaces alone do not cause a
    // reconnect.
    if (urlUnchanged && _signaling.state() != SignalingState::disconnected) {
        if (_settings.deviceName() != nameBefore ||
            _settings.unattendedEnabled() != unattendedBefore) {
            _signaling.sendRegistration();
        }
    } else {
        _signaling.connect();
    }

    if (stillOpen()) {
        ++_openSerial;
        _open = false;
        _saving = false;
        _unattendedPassword.clear();
        _turnPass.clear();
        Q_EMIT changed();
    }
    co_return true;
}

}  // namespace pellora

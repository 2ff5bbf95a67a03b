/*
 * Loads an installation's settings into memory, serves them from there and writes changes back to
 * two stores: plain preferences in QSettings, secrets in a SecureSecretStore. load() has to run
 * first, because it opens both stores and creates missing identity values; the operations here
 * that touch a store check for that through _ensureLoaded(). A setter updates the in-memory field,
 * writes the key and then emits changed(), so listeners read the new value through the getters.
 * The end of the code builds the ICE server list from these fields and wraps protocol functions
 * that work on UTF-8 text for callers that use QString.
 */
#include "core/app_settings.h"

#include <QSettings>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/keychain_secret_backend.h"
#include "core/preferences.h"
#include "core/secure_secret_store.h"
#include "core/settings_defaults.h"
#include "core/settings_error.h"
#include "core/settings_keys.h"
#include "core/settings_log.h"
#include "core/utf8.h"
#include "protocol/device_id.h"
#include "protocol/random_hex.h"
#include "protocol/signaling_url.h"
#include "protocol/unattended_crypto.h"

namespace pellora {

namespace {

// Used for a missing key, for a value that is not a number and for the reset. The member
// initializers of _scrollBarX and _scrollBarY repeat these numbers, so change both places
// together.
constexpr double kDefaultScrollBarX = 1.0;
constexpr double kDefaultScrollBarY = 0.5;

// Clamps to 0..1; not-a-number has no place on the screen and takes the default.
double clampUnit(double value, double fallback) {
    // The NaN test has to come first: comparisons with NaN are false, so std::clamp would hand it
    // back unchanged. With a fallback of 0.5, 1.7 becomes 1.0, -0.2 becomes 0.0 and NaN becomes
    // 0.5.
    return std::isnan(value) ? fallback : std::clamp(value, 0.0, 1.0);
}

// 64 lower-case hex digits; anything else (an upper-case value included) is replaced.
bool isDeviceSecret(const QString& value) {
    return isLowerHex(toUtf8(value), 64);
}

}  // namespace

// Opens nothing: the location and factory are only kept for load(). Until then the getters return
// the built-in URLs set here and the member initializers.
AppSettings::AppSettings(SettingsLocation location, SecretBackendFactory backendFactory,
                         QObject* parent)
    : QObject(parent),
      _location(std::move(location)),
      _backendFactory(std::move(backendFactory)),
      _signalingUrl(defaults::kSignalingUrl),
      _stunUrl(defaults::kStunUrl),
      _turnUrl(defaults::kTurnUrl) {}

// Defined here because the header only forward-declares QSettings and SecureSecretStore, and
// unique_ptr needs the complete types to delete them.
AppSettings::~AppSettings() = default;

// _prefs doubles as the loaded flag. In a coroutine the exception is kept in the returned task and
// surfaces when that is awaited; in a plain method such as noteIdRegistered() it reaches the
// caller directly.
void AppSettings::_ensureLoaded() const {
    if (!_prefs) throw std::logic_error("AppSettings used before load()");
}

void AppSettings::_writeDuringLoad(const QString& key, const QVariant& value) {
    // A failure ends in the log so that load() goes on with the value it has in memory. The
    // message names the key and the file but not the value.
    if (!tryWritePreference(*_prefs, key, value)) {
        qCWarning(lcSettings, "Pellora: settings write failed: %s: could not write %s",
                  qUtf8Printable(key), qUtf8Printable(_prefs->fileName()));
    }
}

void AppSettings::_removeDuringLoad(const QString& key) {
    if (!tryRemovePreference(*_prefs, key)) {
        qCWarning(lcSettings, "Pellora: settings write failed: %s: could not write %s",
                  qUtf8Printable(key), qUtf8Printable(_prefs->fileName()));
    }
}

// A secret that older versions kept in the preferences store under `key` moves to the
// secret store; the preferences copy goes only once the secret store holds it in the
// keychain (a fallback copy would be just as exposed, so the original stays put).
QCoro::Task<QString> AppSettings::_migrateLegacySecret(QString key) {
    // `key` is taken by value because the coroutine may suspend below and still needs it
    // afterwards. A non-empty preferences copy wins over whatever the secret store holds under the
    // same key.
    const QString legacy = readPreferenceString(*_prefs, key);
    if (legacy.isEmpty()) co_return (co_await _secrets->read(key)).value_or(QString());
    const bool stored = co_await _secrets->write(key, legacy);
    if (stored && !_secrets->isBroken()) _removeDuringLoad(key);
    // The old value is returned even when the move failed, so this run still has the secret; with
    // the preferences copy left in place, the next load tries again.
    co_return legacy;
}

QCoro::Task<> AppSettings::load() {
    // _prefs is set before the first co_await, so a second call is turned away even while the
    // first is still suspended.
    if (_prefs) {
        qCWarning(lcSettings, "Pellora: settings load ignored: already loaded");
        co_return;
    }
    _prefs = _location.openPreferences();
    std::unique_ptr<SecretBackend> backend =
        _backendFactory ? _backendFactory(_location.keychainService())
                        : std::make_unique<KeychainSecretBackend>(_location.keychainService());
    // The secret store works on the same QSettings object. _prefs is declared before _secrets, so
    // the secret store is destroyed first; keep that order.
    _secrets = std::make_unique<SecureSecretStore>(*_prefs, std::move(backend));
    const QSettings& prefs = *_prefs;

    _deviceId = prefs.contains(keys::kDeviceId) ? readPreferenceString(prefs, keys::kDeviceId)
                                                : fromUtf8(generate9DigitId());
    // A newly generated ID must reach the store, or the next start would generate another one. An
    // ID that was just read is written back unchanged.
    _writeDuringLoad(keys::kDeviceId, _deviceId);
    _registeredDeviceId = readPreferenceString(prefs, keys::kRegisteredDeviceId);

    _deviceName = readPreferenceString(prefs, keys::kDeviceName, defaults::deviceName());
    _signalingUrl = readPreferenceString(prefs, keys::kSignalingUrl, defaults::kSignalingUrl);
    _stunUrl = readPreferenceString(prefs, keys::kStunUrl, defaults::kStunUrl);
    _turnUrl = readPreferenceString(prefs, keys::kTurnUrl, defaults::kTurnUrl);
    _turnUser = readPreferenceString(prefs, keys::kTurnUser);
    _turnPass = co_await _migrateLegacySecret(keys::kTurnPass);

    _unattendedEnabled = readPreferenceBool(prefs, keys::kUnattendedEnabled, false);
    _unattendedSalt = readPreferenceString(prefs, keys::kUnattendedSalt);
    // Only the exact KDF name means version 2. A missing or different name counts as version 1,
    // which also decides how a stored key is checked.
    _unattendedKdfVersion =
        readPreferenceString(prefs, keys::kUnattendedKdf) == QLatin1String(kUnattendedKdfName) ? 2
                                                                                               : 1;
    _unattendedIterations =
        readPreferenceInt(prefs, keys::kUnattendedIterations, kUnattendedIterations);
    _qualityPreset = parseQualityPreset(toUtf8(readPreferenceString(prefs, keys::kQualityPreset)));
    _showRemoteCursor = readPreferenceBool(prefs, keys::kShowRemoteCursor, false);
    _usePublicIceServers = readPreferenceBool(prefs, keys::kUsePublicIceServers, true);
    // For a missing key the strict choice applies: verified connections are required, and
    // unverified hosts and the legacy sign-in below are refused.
    _requireVerifiedConnections =
        readPreferenceBool(prefs, keys::kRequireVerifiedConnections, true);
    _allowUnverifiedHosts = readPreferenceBool(prefs, keys::kAllowUnverifiedHosts, false);
    _touchInputMode =
        parseTouchInputMode(toUtf8(readPreferenceString(prefs, keys::kTouchInputMode)));
    _adaptMobileResolution = readPreferenceBool(prefs, keys::kAdaptMobileResolution, false);
    _allowLegacySignIn = readPreferenceBool(prefs, keys::kAllowLegacySignIn, false);
    _showTopBar = readPreferenceBool(prefs, keys::kShowTopBar, true);
    _showBottomBar = readPreferenceBool(prefs, keys::kShowBottomBar, true);
    _showScrollBar = readPreferenceBool(prefs, keys::kShowScrollBar, true);
    // The default serves twice: inside the read for a missing key, and in clampUnit for a stored
    // NaN. A stored number outside the range is pulled to the nearer edge.
    _scrollBarX = clampUnit(readPreferenceDouble(prefs, keys::kScrollBarX, kDefaultScrollBarX),
                            kDefaultScrollBarX);
    _scrollBarY = clampUnit(readPreferenceDouble(prefs, keys::kScrollBarY, kDefaultScrollBarY),
                            kDefaultScrollBarY);
    _runInBackground = readPreferenceBool(prefs, keys::kRunInBackground, true);
    _launchAtStartup = readPreferenceBool(prefs, keys::kLaunchAtStartup, false);
    _startMinimized = readPreferenceBool(prefs, keys::kStartMinimized, true);

    _unattendedKey = co_await _migrateLegacySecret(keys::kUnattendedKey);

    const std::optional<QString> secret = co_await _secrets->read(keys::kDeviceSecret);
    // A missing secret and a malformed one take the same path and get a new secret.
    if (secret && isDeviceSecret(*secret)) {
        _deviceSecret = *secret;
    } else {
        // 32 random bytes give 64 hex digits, the length isDeviceSecret() demands. Any other count
        // would make each load reject the stored secret and replace it.
        _deviceSecret = fromUtf8(pellora::generateRandomHex(32));
        co_await _secrets->write(keys::kDeviceSecret, _deviceSecret);
    }

    // The desks are read before the signal, so one changed() covers the whole load and listeners
    // find the list filled.
    co_await _loadSavedDesks();
    Q_EMIT changed();
}

// ---- Fields -------------------------------------------------------------------------------

bool AppSettings::hasUnattendedPassword() const {
    // Salt and key live in different stores, so one can be there without the other; half a pair
    // counts as no password.
    return !_unattendedSalt.isEmpty() && !_unattendedKey.isEmpty();
}

bool AppSettings::secretsInPreferencesFile() const {
    // The first test covers a keychain failure in this run, the second a fallback copy of the
    // unattended key still in the file. The null checks make this callable before load(), when the
    // answer is false.
    return (_secrets && _secrets->isBroken()) ||
           (_prefs && _prefs->contains(SecureSecretStore::fallbackKey(keys::kUnattendedKey)));
}

QString AppSettings::preferencesFilePath() const {
    return _prefs ? _prefs->fileName() : QString();
}

QString AppSettings::formattedDeviceId() const {
    return fromUtf8(formatDeviceId(toUtf8(_deviceId)));
}

QString AppSettings::qualityPresetName() const {
    // The pellora:: qualifier is needed: inside the class the unqualified name finds this member,
    // which hides the free function.
    return fromUtf8(pellora::qualityPresetName(_qualityPreset));
}

QString AppSettings::touchInputModeName() const {
    return fromUtf8(pellora::touchInputModeName(_touchInputMode));
}

// Must copy each field that updateServerConfig() stores. One left out here would keep its
// ServerConfig default, and saving an untouched dialog would overwrite the user's choice:
// usePublicIceServers, for example, would go back to true. The result carries the TURN password in
// plain text, so keep it out of logs.
ServerConfig AppSettings::serverConfig() const {
    ServerConfig config;
    config.adaptMobileResolution = _adaptMobileResolution;
    config.allowLegacySignIn = _allowLegacySignIn;
    config.deviceName = _deviceName;
    config.launchAtStartup = _launchAtStartup;
    config.qualityPreset = _qualityPreset;
    config.runInBackground = _runInBackground;
    config.showBottomBar = _showBottomBar;
    config.showRemoteCursor = _showRemoteCursor;
    config.showScrollBar = _showScrollBar;
    config.showTopBar = _showTopBar;
    config.signalingUrl = _signalingUrl;
    config.startMinimized = _startMinimized;
    config.stunUrl = _stunUrl;
    config.touchInputMode = _touchInputMode;
    config.turnPass = _turnPass;
    config.turnUrl = _turnUrl;
    config.turnUser = _turnUser;
    config.usePublicIceServers = _usePublicIceServers;
    config.requireVerifiedConnections = _requireVerifiedConnections;
    config.allowUnverifiedHosts = _allowUnverifiedHosts;
    return config;
}

// ---- Preferences --------------------------------------------------------------------------

QCoro::Task<> AppSettings::_setBool(bool& field, const QString& key, bool value) {
    _ensureLoaded();
    field = value;
    writePreference(*_prefs, key, value);
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> AppSettings::setTouchInputMode(TouchInputMode mode) {
    _ensureLoaded();
    _touchInputMode = mode;
    // touchInputModeName() reads _touchInputMode, so the field has to be set before this write, or
    // the old name would be stored.
    writePreference(*_prefs, keys::kTouchInputMode, touchInputModeName());
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> AppSettings::setQualityPreset(QualityPreset preset) {
    _ensureLoaded();
    _qualityPreset = preset;
    // As with the touch mode, the name comes from the field, which must already hold the new
    // preset.
    writePreference(*_prefs, keys::kQualityPreset, qualityPresetName());
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> AppSettings::setShowRemoteCursor(bool value) {
    return _setBool(_showRemoteCursor, keys::kShowRemoteCursor, value);
}
QCoro::Task<> AppSettings::setShowTopBar(bool value) {
    return _setBool(_showTopBar, keys::kShowTopBar, value);
}
QCoro::Task<> AppSettings::setShowBottomBar(bool value) {
    return _setBool(_showBottomBar, keys::kShowBottomBar, value);
}
QCoro::Task<> AppSettings::setShowScrollBar(bool value) {
    return _setBool(_showScrollBar, keys::kShowScrollBar, value);
}
QCoro::Task<> AppSettings::setAdaptMobileResolution(bool value) {
    return _setBool(_adaptMobileResolution, keys::kAdaptMobileResolution, value);
}
QCoro::Task<> AppSettings::setLaunchAtStartup(bool value) {
    return _setBool(_launchAtStartup, keys::kLaunchAtStartup, value);
}
QCoro::Task<> AppSettings::setRunInBackground(bool value) {
    return _setBool(_runInBackground, keys::kRunInBackground, value);
}

QCoro::Task<> AppSettings::setScrollBarPosition(double x, double y) {
    _ensureLoaded();
    // The clamped values are what gets stored and shown: (1.4, NaN) ends up as 1.0 and 0.5.
    _scrollBarX = clampUnit(x, kDefaultScrollBarX);
    _scrollBarY = clampUnit(y, kDefaultScrollBarY);
    writePreference(*_prefs, keys::kScrollBarX, _scrollBarX);
    writePreference(*_prefs, keys::kScrollBarY, _scrollBarY);
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> AppSettings::resetScrollBarPosition() {
    return setScrollBarPosition(kDefaultScrollBarX, kDefaultScrollBarY);
}

QCoro::Task<> AppSettings::updateServerConfig(ServerConfig config) {
    _ensureLoaded();
    QSettings& prefs = *_prefs;
    const QString name = config.deviceName.trimmed();
    if (!name.isEmpty()) _deviceName = name;
    // Unlike the name, these texts are taken even when blank, so a cleared field replaces the old
    // value with an empty one.
    _signalingUrl = config.signalingUrl.trimmed();
    _stunUrl = config.stunUrl.trimmed();
    _turnUrl = config.turnUrl.trimmed();
    _turnUser = config.turnUser.trimmed();
    _turnPass = config.turnPass.trimmed();
    _qualityPreset = config.qualityPreset;

    _showRemoteCursor = config.showRemoteCursor;
    writePreference(prefs, keys::kShowRemoteCursor, _showRemoteCursor);
    _usePublicIceServers = config.usePublicIceServers;
    writePreference(prefs, keys::kUsePublicIceServers, _usePublicIceServers);
    _requireVerifiedConnections = config.requireVerifiedConnections;
    writePreference(prefs, keys::kRequireVerifiedConnections, _requireVerifiedConnections);
    _allowUnverifiedHosts = config.allowUnverifiedHosts;
    writePreference(prefs, keys::kAllowUnverifiedHosts, _allowUnverifiedHosts);
    _touchInputMode = config.touchInputMode;
    writePreference(prefs, keys::kTouchInputMode, touchInputModeName());
    _showTopBar = config.showTopBar;
    writePreference(prefs, keys::kShowTopBar, _showTopBar);
    _showBottomBar = config.showBottomBar;
    writePreference(prefs, keys::kShowBottomBar, _showBottomBar);
    _showScrollBar = config.showScrollBar;
    writePreference(prefs, keys::kShowScrollBar, _showScrollBar);
    _runInBackground = config.runInBackground;
    writePreference(prefs, keys::kRunInBackground, _runInBackground);
    _launchAtStartup = config.launchAtStartup;
    writePreference(prefs, keys::kLaunchAtStartup, _launchAtStartup);
    _startMinimized = config.startMinimized;
    writePreference(prefs, keys::kStartMinimized, _startMinimized);
    _adaptMobileResolution = config.adaptMobileResolution;
    writePreference(prefs, keys::kAdaptMobileResolution, _adaptMobileResolution);
    _allowLegacySignIn = config.allowLegacySignIn;
    writePreference(prefs, keys::kAllowLegacySignIn, _allowLegacySignIn);

    writePreference(prefs, keys::kDeviceName, _deviceName);
    writePreference(prefs, keys::kSignalingUrl, _signalingUrl);
    writePreference(prefs, keys::kStunUrl, _stunUrl);
    writePreference(prefs, keys::kTurnUrl, _turnUrl);
    writePreference(prefs, keys::kTurnUser, _turnUser);
    // The only point where this operation can suspend. The fields already hold the new values by
    // then, while changed() is still to come, so other code running meanwhile can read them before
    // being notified.
    co_await _secrets->write(keys::kTurnPass, _turnPass);
    writePreference(prefs, keys::kQualityPreset, qualityPresetName());
    Q_EMIT changed();
}

QCoro::Task<> AppSettings::applyTrayStateFromNative(TrayState state) {
    _ensureLoaded();
    bool changedSomething = false;
    // Testing the optional first keeps an unreported value from being dereferenced. With the field
    // at true, a reported true is skipped and a reported false is stored.
    if (state.runInBackground && *state.runInBackground != _runInBackground) {
        _runInBackground = *state.runInBackground;
        writePreference(*_prefs, keys::kRunInBackground, _runInBackground);
        changedSomething = true;
    }
    if (state.launchAtStartup && *state.launchAtStartup != _launchAtStartup) {
        _launchAtStartup = *state.launchAtStartup;
        writePreference(*_prefs, keys::kLaunchAtStartup, _launchAtStartup);
        changedSomething = true;
    }
    if (changedSomething) Q_EMIT changed();
    co_return;
}

// ---- Identity -----------------------------------------------------------------------------

QCoro::Task<QString> AppSettings::screenCastGrant() {
    _ensureLoaded();
    co_return (co_await _secrets->read(keys::kScreenCastGrant)).value_or(QString());
}

// Emits no changed(), because the token is not held in a field and no property shows it;
// screenCastGrant() reads the store on each call.
QCoro::Task<> AppSettings::setScreenCastGrant(QString token) {
    _ensureLoaded();
    if (token.isEmpty()) {
        co_await _secrets->remove(keys::kScreenCastGrant);
    } else {
        co_await _secrets->write(keys::kScreenCastGrant, token);
    }
}

QCoro::Task<> AppSettings::regenerateIdentity() {
    _ensureLoaded();
    // ID and secret are both replaced before the co_await below, so code that runs during the
    // suspension never sees the new ID with the old secret. _registeredDeviceId keeps the former
    // ID, which is what turns idRegistered() false.
    _deviceId = fromUtf8(generate9DigitId());
    _deviceSecret = fromUtf8(pellora::generateRandomHex(32));
    writePreference(*_prefs, keys::kDeviceId, _deviceId);
    co_await _secrets->write(keys::kDeviceSecret, _deviceSecret);
    Q_EMIT changed();
}

bool AppSettings::idRegistered() const {
    // Compares the ID that was confirmed with the one in use: after "123456789" registered, a new
    // ID "987654321" gives false without a flag to reset. The empty test keeps two empty IDs, as
    // before load(), from counting as registered.
    return !_registeredDeviceId.isEmpty() && _registeredDeviceId == _deviceId;
}

void AppSettings::noteIdRegistered() {
    _ensureLoaded();
    if (_registeredDeviceId == _deviceId) return;
    _registeredDeviceId = _deviceId;
    writePreference(*_prefs, keys::kRegisteredDeviceId, _registeredDeviceId);
}

// ---- ICE servers and shared functions -----------------------------------------------------

std::vector<IceServer> AppSettings::buildIceServers(
    const std::vector<IceServer>& serverList) const {
    // One non-empty list from the signaling server is enough to rule out the built-in servers,
    // whatever the user's preference says.
    const bool publicAllowed = _usePublicIceServers && serverList.empty();
    // A built-in address is recognized by its text, so it is withheld even if the user typed it
    // in. With a non-empty serverList, a default _stunUrl is passed on as empty while a _turnUrl
    // of the user's own goes through; each URL is judged separately.
    const QString stun = _stunUrl == defaults::kStunUrl && !publicAllowed ? QString() : _stunUrl;
    const QString turn = _turnUrl == defaults::kTurnUrl && !publicAllowed ? QString() : _turnUrl;
    return mergeIceServers(serverList, stun, _turnPass, turn, _turnUser);
}

std::vector<IceServer> AppSettings::mergeIceServers(const std::vector<IceServer>& serverList,
                                                    const QString& stunUrl, const QString& turnPass,
                                                    const QString& turnUrl,
                                                    const QString& turnUser) {
    // The order here is STUN URL, TURN URL, user, password, which differs from this function's
    // parameters. All four are strings, so the compiler would not notice a swap.
    const LocalIceSettings local{toUtf8(stunUrl), toUtf8(turnUrl), toUtf8(turnUser),
                                 toUtf8(turnPass)};
    return pellora::mergeIceServers(serverList, local);
}

QString AppSettings::resolveDefaultSignalingUrl() {
    return defaults::kSignalingUrl;
}

MobileResolution AppSettings::computeMobileTargetResolution(double devicePixelRatio,
                                                            double logicalHeight,
                                                            double logicalWidth) {
    // Height comes before width in both signatures; two swapped doubles would compile silently.
    return pellora::computeMobileTargetResolution(devicePixelRatio, logicalHeight, logicalWidth);
}

QString AppSettings::generateRandomHex(int count) {
    // Negative counts are raised to 0 before the cast, since -1 as std::size_t would ask for an
    // enormous number of bytes. A count of 4 yields 8 digits.
    return fromUtf8(pellora::generateRandomHex(static_cast<std::size_t>(std::max(count, 0))));
}

std::optional<QString> validateSignalingUrl(const QString& text) {
    // The UTF-8 argument selects the protocol function; passing `text` itself would call this
    // overload again without end. A filled result means the URL was refused and holds the message
    // to show.
    const std::optional<std::string> error = pellora::validateSignalingUrl(toUtf8(text));
    if (!error) return std::nullopt;
    return fromUtf8(*error);
}

}  // namespace pellora

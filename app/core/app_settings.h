#pragma once
// AppSettings holds every persistent setting of an installation: its identity (device ID
// and device secret), the server endpoints, the unattended-access credentials, the client's
// display and input preferences, the tray and login-item preferences and the saved desks.
//
// Two stores lie underneath: the preferences store (QSettings at the SettingsLocation) and
// the SecureSecretStore, which keeps everything that grants access (device secret, derived
// unattended key, TURN password, remembered desk passwords). The unattended password itself
// is never stored.
//
// Threading and lifetime: one instance per run, created on the event loop and loaded once
// (load()) before anything reads it; it must outlive every operation it has started. Every
// operation that writes is a coroutine that completes after its writes and emits changed()
// as its last step. Operations are not serialized against each other: the in-memory field
// holds the last value set.
//
// Errors: preferences-store write failures of an operation propagate as SettingsError
// (load() absorbs and logs them instead, so that start-up always completes). Secret-store
// failures are absorbed by SecureSecretStore, except where noted.

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/saved_desk.h"
#include "core/secret_backend.h"
#include "core/settings_location.h"
#include "protocol/ice_servers.h"
#include "protocol/mobile_resolution.h"
#include "protocol/quality_preset.h"
#include "protocol/touch_input_mode.h"

class QSettings;

namespace pellora {

class SecureSecretStore;

// The settings dialog's save (updateServerConfig), one field per named parameter.
struct ServerConfig {
    bool adaptMobileResolution = false;
    bool allowLegacySignIn = false;
    bool allowUnverifiedHosts = false;
    QString deviceName;
    bool launchAtStartup = false;
    QualityPreset qualityPreset = QualityPreset::balanced;
    bool requireVerifiedConnections = true;
    bool runInBackground = true;
    bool showBottomBar = true;
    bool showRemoteCursor = false;
    bool showScrollBar = true;
    bool showTopBar = true;
    QString signalingUrl;
    bool startMinimized = true;
    QString stunUrl;
    TouchInputMode touchInputMode = TouchInputMode::trackpad;
    QString turnPass;
    QString turnUrl;
    QString turnUser;
    bool usePublicIceServers = true;
};

// Tray and login-item state reported by the host bridge; an unset value is not reported.
struct TrayState {
    std::optional<bool> launchAtStartup;
    std::optional<bool> runInBackground;
};

// Message of the SettingsError raised by setUnattendedPassword when the derived key could
// not be stored.
inline const QString kUnattendedStoreFailed =
    QStringLiteral("Could not store the unattended password securely");

class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY changed)
    Q_PROPERTY(QString formattedDeviceId READ formattedDeviceId NOTIFY changed)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(QString signalingUrl READ signalingUrl NOTIFY changed)
    Q_PROPERTY(QString stunUrl READ stunUrl NOTIFY changed)
    Q_PROPERTY(QString turnUrl READ turnUrl NOTIFY changed)
    Q_PROPERTY(QString turnUser READ turnUser NOTIFY changed)
    Q_PROPERTY(bool unattendedEnabled READ unattendedEnabled NOTIFY changed)
    Q_PROPERTY(bool hasUnattendedPassword READ hasUnattendedPassword NOTIFY changed)
    Q_PROPERTY(bool allowLegacySignIn READ allowLegacySignIn NOTIFY changed)
    Q_PROPERTY(QString qualityPresetName READ qualityPresetName NOTIFY changed)
    Q_PROPERTY(bool showRemoteCursor READ showRemoteCursor NOTIFY changed)
    Q_PROPERTY(QString touchInputModeName READ touchInputModeName NOTIFY changed)
    Q_PROPERTY(bool adaptMobileResolution READ adaptMobileResolution NOTIFY changed)
    Q_PROPERTY(bool showTopBar READ showTopBar NOTIFY changed)
    Q_PROPERTY(bool showBottomBar READ showBottomBar NOTIFY changed)
    Q_PROPERTY(bool showScrollBar READ showScrollBar NOTIFY changed)
    Q_PROPERTY(double scrollBarX READ scrollBarX NOTIFY changed)
    Q_PROPERTY(double scrollBarY READ scrollBarY NOTIFY changed)
    Q_PROPERTY(bool runInBackground READ runInBackground NOTIFY changed)
    Q_PROPERTY(bool launchAtStartup READ launchAtStartup NOTIFY changed)
    Q_PROPERTY(bool startMinimized READ startMinimized NOTIFY changed)

  public:
    // `location` says where both stores live. `backendFactory` makes the keychain backend
    // for the location's service name; by default the real keychain (KeychainSecretBackend).
    explicit AppSettings(SettingsLocation location = {}, SecretBackendFactory backendFactory = {},
                         QObject* parent = nullptr);
    ~AppSettings() override;

    // Fills every field from storage: opens the preferences store and the secret store,
    // creates the device ID and secret on first run (or when the stored secret is not 64
    // lower-case hex digits), moves legacy secrets out of the preferences store, reads the
    // saved desks, then emits changed(). Never fails because of either store: write
    // failures are logged ("Pellora: settings write failed: ...") and the loaded values
    // stay in memory. Runs once; later calls do nothing.
    QCoro::Task<> load();
    bool isLoaded() const { return _prefs != nullptr; }

    // ---- Fields --------------------------------------------------------------------------
    const QString& deviceId() const { return _deviceId; }
    // 64 lower-case hex digits; grants this installation its ID on the server. Never log it.
    const QString& deviceSecret() const { return _deviceSecret; }
    const QString& deviceName() const { return _deviceName; }
    const QString& signalingUrl() const { return _signalingUrl; }
    const QString& stunUrl() const { return _stunUrl; }
    const QString& turnUrl() const { return _turnUrl; }
    const QString& turnUser() const { return _turnUser; }
    const QString& turnPass() const { return _turnPass; }  // secret
    bool unattendedEnabled() const { return _unattendedEnabled; }
    const QString& unattendedSalt() const { return _unattendedSalt; }
    const QString& unattendedKey() const { return _unattendedKey; }  // secret
    int unattendedKdfVersion() const { return _unattendedKdfVersion; }
    int unattendedIterations() const { return _unattendedIterations; }
    // Whether this client answers a host's version-1 password challenge (a single SHA-256
    // anyone on the relay path can attack offline); off unless the user turns it on.
    bool allowLegacySignIn() const { return _allowLegacySignIn; }
    QualityPreset qualityPreset() const { return _qualityPreset; }
    bool showRemoteCursor() const { return _showRemoteCursor; }
    // Whether the built-in public STUN and TURN servers may be used (only ever when the
    // signaling server hands out no ICE servers of its own).
    bool usePublicIceServers() const { return _usePublicIceServers; }
    // Host: a client that does not bind the session to the encrypted link (an older program)
    // is let in only when this is off; on by default (see SessionBinding).
    bool requireVerifiedConnections() const { return _requireVerifiedConnections; }
    // Client: a host that does not bind the session to the encrypted link is kept only when
    // this is on; off by default.
    bool allowUnverifiedHosts() const { return _allowUnverifiedHosts; }
    TouchInputMode touchInputMode() const { return _touchInputMode; }
    bool adaptMobileResolution() const { return _adaptMobileResolution; }
    bool showTopBar() const { return _showTopBar; }
    bool showBottomBar() const { return _showBottomBar; }
    bool showScrollBar() const { return _showScrollBar; }
    double scrollBarX() const { return _scrollBarX; }
    double scrollBarY() const { return _scrollBarY; }
    bool runInBackground() const { return _runInBackground; }
    bool launchAtStartup() const { return _launchAtStartup; }
    bool startMinimized() const { return _startMinimized; }
    const QList<SavedDesk>& savedDesks() const { return _savedDesks; }

    // Salt and key both non-empty.
    bool hasUnattendedPassword() const;
    // The secrets (the unattended key among them) sit in the preferences file, because the
    // keychain failed in this run or an earlier one left them there.
    bool secretsInPreferencesFile() const;
    // That file's path.
    QString preferencesFilePath() const;
    // deviceId grouped as "123 456 789".
    QString formattedDeviceId() const;
    QString qualityPresetName() const;
    QString touchInputModeName() const;
    // The current values in the form updateServerConfig takes (what the dialog starts from).
    ServerConfig serverConfig() const;

    // ---- Preferences ---------------------------------------------------------------------
    // Each sets its field, writes its key and emits changed().
    QCoro::Task<> setTouchInputMode(TouchInputMode mode);
    QCoro::Task<> setQualityPreset(QualityPreset preset);
    QCoro::Task<> setShowRemoteCursor(bool value);
    QCoro::Task<> setShowTopBar(bool value);
    QCoro::Task<> setShowBottomBar(bool value);
    QCoro::Task<> setShowScrollBar(bool value);
    QCoro::Task<> setAdaptMobileResolution(bool value);
    QCoro::Task<> setLaunchAtStartup(bool value);
    QCoro::Task<> setRunInBackground(bool value);

    // Clamps both to 0..1 (a value that is not a number takes the default of 1.0 / 0.5),
    // writes x then y, emits changed().
    QCoro::Task<> setScrollBarPosition(double x, double y);
    // setScrollBarPosition(1.0, 0.5).
    QCoro::Task<> resetScrollBarPosition();

    // The settings dialog's save: a blank name keeps the old one; URLs, TURN user and TURN
    // password are trimmed (the password goes to the secret store); every other field is
    // set and written; emits changed() once. Does not validate: check the signaling URL with
    // validateSignalingUrl first.
    QCoro::Task<> updateServerConfig(ServerConfig config);

    // Takes tray and login-item state from the host bridge. Writes and notifies only when a
    // given value differs from the field; a call that changes nothing notifies nobody.
    QCoro::Task<> applyTrayStateFromNative(TrayState state);

    // ---- Screen cast (Wayland) -------------------------------------------------------------
    // The desktop portal's restore token of this host's last screen cast ("" = none), kept in
    // the secret store: it lets a later run cast without the portal asking its user.
    QCoro::Task<QString> screenCastGrant();
    // Stores `token` (an empty one removes it).
    QCoro::Task<> setScreenCastGrant(QString token);

    // ---- Identity ------------------------------------------------------------------------
    // A new device ID and device secret, stored, then changed(). Everything else is kept.
    QCoro::Task<> regenerateIdentity();
    // True once the signaling server confirmed the current device ID as this desk's (a new
    // identity has not registered yet). Stored, so it outlives restarts.
    bool idRegistered() const;
    // Remembers that the current device ID registered; writes only when that is news.
    void noteIdRegistered();

    // ---- Unattended access ---------------------------------------------------------------
    // When `password` is non-empty: derives a new key (PBKDF2, new 16-byte salt, 100000
    // iterations) on a worker thread, stores the key in the secret store (throwing
    // SettingsError(kUnattendedStoreFailed) with nothing changed when that fails), then
    // writes salt, KDF name and iteration count. In every case then sets unattendedEnabled
    // to `enabled` && hasUnattendedPassword(), writes it and emits changed(). An empty
    // password keeps the stored one.
    QCoro::Task<> setUnattendedPassword(QString password, bool enabled);

    // Sets unattendedEnabled to `enabled` && hasUnattendedPassword(), writes it, emits
    // changed(): unattended access is never switched on without a stored password.
    QCoro::Task<> toggleUnattended(bool enabled);

    // The failed-attempt lockout's stored state (protocol/auth_lockout_state.h), "" when none.
    QString authLockoutState() const;
    // Stores it without announcing a change (nothing shown comes from the stored text); a
    // failed write is logged, and the lockout goes on from memory.
    void storeAuthLockoutState(const QString& state);

    // Extra "auth_challenge" fields: {} for a version-1 key, else
    // {"v": 2, "kdf": "pbkdf2-sha256", "iter": unattendedIterations}.
    nlohmann::ordered_json authChallengeParams() const;

    // True when unattended access is on with a stored password and `proof` equals the
    // expected proof for the stored key (version 1 or 2), compared in constant time.
    bool verifyAuthProof(const QString& clientDeviceId, const QString& hostDeviceId,
                         const QString& nonce, const QString& proof,
                         const QString& sessionId) const;

    // ---- Saved desks ---------------------------------------------------------------------
    // The first desk whose normalized ID equals the normalized `deviceId`.
    std::optional<SavedDesk> findSavedDesk(const QString& deviceId) const;

    // Replaces the desk with the same normalized ID at its place, or inserts `desk` at the
    // front; the stored ID is normalized. Persists, then changed().
    QCoro::Task<> upsertSavedDesk(SavedDesk desk);

    // Removes every desk with that normalized ID; persists; changed().
    QCoro::Task<> removeSavedDesk(QString deviceId);

    // After a host accepted a password the user asked to remember: the desk (added at the
    // front as `name`, or its formatted ID, when unknown) gets the password, lastConnected
    // now, online and unattended access on.
    QCoro::Task<> rememberDeskPassword(QString deviceId, QString password,
                                       std::optional<QString> name = std::nullopt);

    // After a host refused a remembered password: forgets it (nothing when there is none).
    QCoro::Task<> clearSavedPassword(QString deviceId);

    // After a host accepted this client's password sign-in of `version`: a saved desk that had
    // only seen lower versions remembers it (nothing for an unknown desk or a lower version).
    QCoro::Task<> noteDeskSignInVersion(QString deviceId, int version);

    // Presence from the signaling server: `statuses` maps device IDs to
    // {"online": bool, "unattendedEnabled": bool}. A flag counts only when it is exactly
    // true. Desks without an entry keep their presence. Emits changed() once when any desk
    // changed. Presence is never stored.
    void applyPresence(const nlohmann::ordered_json& statuses);

    // ---- ICE servers ---------------------------------------------------------------------
    // The list for a new peer connection: mergeIceServers with this installation's STUN and
    // TURN settings. The built-in public servers count only while the signaling server hands
    // out none and usePublicIceServers is on: a desk on a private server contacts no third
    // party. Servers the user entered are always used.
    std::vector<IceServer> buildIceServers(const std::vector<IceServer>& serverList) const;

    // ---- Shared functions ----------------------------------------------------------------
    static std::vector<IceServer> mergeIceServers(const std::vector<IceServer>& serverList,
                                                  const QString& stunUrl, const QString& turnPass,
                                                  const QString& turnUrl, const QString& turnUser);
    // "wss://<default server host>/ws".
    static QString resolveDefaultSignalingUrl();
    static MobileResolution computeMobileTargetResolution(double devicePixelRatio,
                                                          double logicalHeight,
                                                          double logicalWidth);
    // `count` secure random bytes as lower-case hex (count < 0 counts as 0).
    static QString generateRandomHex(int count);

    // Unattended-access key derivation and proofs (all texts as UTF-8; see
    // protocol/unattended_crypto.h). The derivations throw std::invalid_argument for
    // iterations < 1.
    static QString deriveUnattendedKey(const QString& salt, const QString& password);
    static QString deriveUnattendedKeyV2(const QString& salt, const QString& password,
                                         int iterations);
    // deriveUnattendedKeyV2 on a worker thread (QtConcurrent); computes on the calling
    // thread when the worker cannot be started or fails.
    static QCoro::Task<QString> deriveUnattendedKeyV2Async(QString salt, QString password,
                                                           int iterations);
    static QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt,
                                   int iterations);
    static QString computeAuthProof(const QString& key, const QString& nonce);
    static QString computeAuthProofV2(const QString& clientDeviceId, const QString& hostDeviceId,
                                      const QString& key, const QString& nonce,
                                      const QString& sessionId);

  Q_SIGNALS:
    // Emitted after every change, once per operation.
    void changed();

  private:
    void _ensureLoaded() const;
    QCoro::Task<> _setBool(bool& field, const QString& key, bool value);
    QCoro::Task<> _persistSavedDesks();
    QCoro::Task<> _loadSavedDesks();
    // Load-time writes: failures are logged, not raised.
    void _writeDuringLoad(const QString& key, const QVariant& value);
    void _removeDuringLoad(const QString& key);
    QCoro::Task<QString> _migrateLegacySecret(QString key);
    static QString _deriveV2Entry(const QStringList& arguments);

    SettingsLocation _location;
    SecretBackendFactory _backendFactory;
    std::unique_ptr<QSettings> _prefs;
    std::unique_ptr<SecureSecretStore> _secrets;

    QString _deviceId;
    QString _deviceSecret;
    QString _registeredDeviceId;
    QString _deviceName = QStringLiteral("Pellora Device");
    QString _signalingUrl;
    QString _stunUrl;
    QString _turnUrl;
    QString _turnUser;
    QString _turnPass;
    bool _unattendedEnabled = false;
    QString _unattendedSalt;
    QString _unattendedKey;
    int _unattendedKdfVersion = 1;
    int _unattendedIterations = 100000;
    bool _allowLegacySignIn = false;
    QualityPreset _qualityPreset = QualityPreset::balanced;
    bool _showRemoteCursor = false;
    bool _usePublicIceServers = true;
    bool _requireVerifiedConnections = true;
    bool _allowUnverifiedHosts = false;
    TouchInputMode _touchInputMode = TouchInputMode::trackpad;
    bool _adaptMobileResolution = false;
    bool _showTopBar = true;
    bool _showBottomBar = true;
    bool _showScrollBar = true;
    double _scrollBarX = 1.0;
    double _scrollBarY = 0.5;
    bool _runInBackground = true;
    bool _launchAtStartup = false;
    bool _startMinimized = true;
    QList<SavedDesk> _savedDesks;
};

// Checks a signaling server URL typed by the user: nullopt when acceptable, else
// "Signaling server URL is required", "URL must start with ws:// or wss://" or
// "URL must include a host name".
std::optional<QString> validateSignalingUrl(const QString& text);

}  // namespace pellora

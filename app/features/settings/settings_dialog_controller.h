#pragma once
// SettingsDialogController: the state and rules of the settings dialog ("Pellora Settings").
// open() copies the stored settings into the dialog's fields; the view edits the fields (the
// writable properties); nothing is stored until save(), and cancel() discards everything.
// save() validates, applies background mode and the login item through the host bridge,
// stores the settings and the unattended password, then re-registers or reconnects the
// signaling service when that is needed.
//
// Thread and lifetime: the Qt main thread only; the settings and the signaling service must
// outlive the controller.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace pellora {

class AppSettings;
class SignalingService;

class SettingsDialogController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    // The dialog's copy of the settings.
    Q_PROPERTY(QString deviceName MEMBER _deviceName NOTIFY changed)
    Q_PROPERTY(QString signalingUrl MEMBER _signalingUrl NOTIFY changed)
    Q_PROPERTY(QString stunUrl MEMBER _stunUrl NOTIFY changed)
    Q_PROPERTY(QString turnUrl MEMBER _turnUrl NOTIFY changed)
    Q_PROPERTY(QString turnUser MEMBER _turnUser NOTIFY changed)
    Q_PROPERTY(QString turnPass MEMBER _turnPass NOTIFY changed)
    Q_PROPERTY(QString unattendedPassword READ unattendedPassword WRITE setUnattendedPassword NOTIFY
                   changed)
    Q_PROPERTY(
        bool unattendedEnabled READ unattendedEnabled WRITE setUnattendedEnabled NOTIFY changed)
    // "speed", "balanced", "quality" / "trackpad", "touchpad".
    Q_PROPERTY(QString quality MEMBER _quality NOTIFY changed)
    Q_PROPERTY(QString touchInputMode MEMBER _touchInputMode NOTIFY changed)
    Q_PROPERTY(bool showRemoteCursor MEMBER _showRemoteCursor NOTIFY changed)
    Q_PROPERTY(bool adaptMobileResolution MEMBER _adaptMobileResolution NOTIFY changed)
    Q_PROPERTY(bool showTopBar MEMBER _showTopBar NOTIFY changed)
    Q_PROPERTY(bool showBottomBar MEMBER _showBottomBar NOTIFY changed)
    Q_PROPERTY(bool showScrollBar MEMBER _showScrollBar NOTIFY changed)
    Q_PROPERTY(bool runInBackground MEMBER _runInBackground NOTIFY changed)
    Q_PROPERTY(bool launchAtStartup MEMBER _launchAtStartup NOTIFY changed)
    Q_PROPERTY(bool startMinimized MEMBER _startMinimized NOTIFY changed)
    Q_PROPERTY(bool usePublicIceServers MEMBER _usePublicIceServers NOTIFY changed)
    Q_PROPERTY(bool requireVerifiedConnections MEMBER _requireVerifiedConnections NOTIFY changed)
    Q_PROPERTY(bool allowUnverifiedHosts MEMBER _allowUnverifiedHosts NOTIFY changed)
    Q_PROPERTY(bool allowLegacySignIn MEMBER _allowLegacySignIn NOTIFY changed)
    // Derived texts and flags.
    Q_PROPERTY(QString qualityDescription READ qualityDescription NOTIFY changed)
    Q_PROPERTY(QString touchInputDescription READ touchInputDescription NOTIFY changed)
    Q_PROPERTY(QString unattendedSubtitle READ unattendedSubtitle NOTIFY changed)
    // The unattended key is kept in the preferences file, not the keychain: the subtitle
    // says so and the view shows it as a warning.
    Q_PROPERTY(bool unattendedKeyExposed READ unattendedKeyExposed NOTIFY changed)
    // The server this run uses instead of the stored one (--signaling), and the field's note
    // about it; "" when the run uses the stored one.
    Q_PROPERTY(QString signalingUrlNote READ signalingUrlNote NOTIFY changed)
    // The touch options (input mode, mobile resolution, lower touch bar) matter only on a
    // machine with a touch screen.
    Q_PROPERTY(bool touchOptionsShown READ touchOptionsShown NOTIFY changed)
    // The part the dialog opened at: "" (the top) or "unattended".
    Q_PROPERTY(QString openSection READ openSection NOTIFY changed)
    Q_PROPERTY(bool showPasswordWarning READ showPasswordWarning NOTIFY changed)
    Q_PROPERTY(QString passwordLabel READ passwordLabel NOTIFY changed)
    Q_PROPERTY(QString defaultSignalingUrl READ defaultSignalingUrl CONSTANT)
    Q_PROPERTY(QString defaultTurnUrl READ defaultTurnUrl CONSTANT)
    Q_PROPERTY(QString urlError READ urlError NOTIFY changed)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY changed)
    Q_PROPERTY(QString saveError READ saveError NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)

  public:
    // `hasTouchScreen`: whether this machine has a touch screen (default: ask Qt's input
    // devices).
    SettingsDialogController(AppSettings& settings, SignalingService& signaling,
                             QObject* parent = nullptr, std::optional<bool> hasTouchScreen = {});

    // Fills the fields from the settings (the password field empty) and opens the dialog.
    Q_INVOKABLE void openDialog();
    // The same, at the unattended access part (the dashboard's "Configure").
    Q_INVOKABLE void openUnattendedSection();
    // The run's signaling server when --signaling replaced the stored one.
    void setSignalingOverride(const QString& url);
    // Closes; nothing is stored.
    Q_INVOKABLE void cancel();
    // The Save button: starts saveSettings without waiting for it.
    Q_INVOKABLE void save();
    // See the file comment. True when everything was stored and the dialog closed; false
    // when a field error or a save error keeps it open.
    QCoro::Task<bool> saveSettings();

    bool isOpen() const { return _open; }
    const QString& unattendedPassword() const { return _unattendedPassword; }
    void setUnattendedPassword(const QString& password);
    bool unattendedEnabled() const { return _unattendedEnabled; }
    void setUnattendedEnabled(bool enabled);
    QString qualityDescription() const;
    QString touchInputDescription() const;
    QString unattendedSubtitle() const;
    bool unattendedKeyExposed() const;
    QString signalingUrlNote() const;
    bool touchOptionsShown() const { return _hasTouchScreen; }
    const QString& openSection() const { return _openSection; }
    bool showPasswordWarning() const;
    QString passwordLabel() const;
    QString defaultSignalingUrl() const;
    QString defaultTurnUrl() const;
    const QString& urlError() const { return _urlError; }
    const QString& passwordError() const { return _passwordError; }
    const QString& saveError() const { return _saveError; }
    bool saving() const { return _saving; }

  Q_SIGNALS:
    void changed();

  private:
    AppSettings& _settings;
    SignalingService& _signaling;

    bool _open = false;
    quint64 _openSerial = 0;
    QString _deviceName;
    QString _signalingUrl;
    QString _stunUrl;
    QString _turnUrl;
    QString _turnUser;
    QString _turnPass;
    QString _unattendedPassword;
    bool _unattendedEnabled = false;
    QString _quality;
    QString _touchInputMode;
    bool _showRemoteCursor = false;
    bool _adaptMobileResolution = false;
    bool _showTopBar = true;
    bool _showBottomBar = true;
    bool _showScrollBar = true;
    bool _runInBackground = true;
    bool _launchAtStartup = false;
    bool _startMinimized = true;
    bool _usePublicIceServers = true;
    bool _requireVerifiedConnections = true;
    bool _allowUnverifiedHosts = false;
    bool _allowLegacySignIn = false;
    bool _hasTouchScreen = false;
    QString _signalingOverride;
    QString _openSection;
    QString _urlError;
    QString _passwordError;
    QString _saveError;
    bool _saving = false;
};

}  // namespace pellora

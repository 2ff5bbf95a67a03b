#pragma once
// DashboardController: the state and rules of the main screen while this desk is not a
// client in a session. The view (DashboardScreen.qml) shows its properties and calls its
// actions; everything the screen decides lives here:
//  - the signaling status chip, the "Open elsewhere" banner and the permission warnings;
//  - this desk's card (ID, copy, background and login toggles) and the connect card (typed
//    ID, receiving mode, remote cursor);
//  - the address book with presence, and the desk dialog and removal (DeskDialogController);
//  - the approval dialog for an incoming request, with its countdown, opened and closed as
//    the session manager's pending request comes and goes;
//  - the host session bar with its duration and its "Send Files";
//  - snack bars: the session manager's errors (red, 5 s, each once, then cleared) and the
//    signaling notice (amber, 12 s, taken once).
//
// The controller listens to the services only between attach() and detach() (the view calls
// them when it appears and goes away), so errors and notices are left for whichever screen is
// shown.
//
// Thread and lifetime: the Qt main thread only. The settings, the signaling service and the
// session manager must outlive the controller. Host bridge calls go through HostBridge.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <optional>

#include "features/dashboard/desk_dialog_controller.h"
#include "services/session_model.h"

namespace pellora {

class AppSettings;
class SignalingService;
class WebRtcSessionManager;

class FileTransferService;

class DashboardController : public QObject {
    Q_OBJECT
    // Signaling status and banners.
    Q_PROPERTY(QString statusChipText READ statusChipText NOTIFY changed)
    Q_PROPERTY(QString statusChipTone READ statusChipTone NOTIFY changed)
    Q_PROPERTY(bool replaced READ replaced NOTIFY changed)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY changed)
    Q_PROPERTY(bool screenCaptureGranted READ screenCaptureGranted NOTIFY changed)
    // Why this desktop cannot be hosted at all ("" when it can); the permission banners are
    // moot then.
    Q_PROPERTY(QString hostUnavailableText READ hostUnavailableText NOTIFY changed)
    // This desk.
    Q_PROPERTY(QString formattedDeviceId READ formattedDeviceId NOTIFY changed)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(bool unattendedEnabled READ unattendedEnabled NOTIFY changed)
    // The server refuses this desk's registered ID as another device's ("" when not).
    Q_PROPERTY(QString idConflictText READ idConflictText NOTIFY changed)
    // Failed password attempts and the lock they caused ("" when there are none).
    Q_PROPERTY(QString signInNotice READ signInNotice NOTIFY changed)
    Q_PROPERTY(bool runInBackground READ runInBackground NOTIFY changed)
    Q_PROPERTY(bool launchAtStartup READ launchAtStartup NOTIFY changed)
    // Connect card.
    Q_PROPERTY(QString qualityPreset READ qualityPreset NOTIFY changed)
    Q_PROPERTY(QString qualityDescription READ qualityDescription NOTIFY changed)
    Q_PROPERTY(bool showRemoteCursor READ showRemoteCursor NOTIFY changed)
    // Address book: a list of maps {deviceId, formattedId, alias, isOnline, unattendedReady}.
    Q_PROPERTY(QVariantList savedDesks READ savedDesks NOTIFY changed)
    // Approval dialog.
    Q_PROPERTY(bool requestDialogOpen READ requestDialogOpen NOTIFY changed)
    Q_PROPERTY(QString requestDialogText READ requestDialogText NOTIFY changed)
    Q_PROPERTY(int requestSecondsLeft READ requestSecondsLeft NOTIFY changed)
    Q_PROPERTY(int requestSecondsTotal READ requestSecondsTotal CONSTANT)
    // Host session bar.
    Q_PROPERTY(bool hostBarVisible READ hostBarVisible NOTIFY changed)
    Q_PROPERTY(bool hostBarConnected READ hostBarConnected NOTIFY changed)
    Q_PROPERTY(QString hostBarText READ hostBarText NOTIFY changed)
    Q_PROPERTY(QString hostQualityChip READ hostQualityChip NOTIFY changed)
    // An approved session's connection code for the two people to compare ("" when none).
    Q_PROPERTY(QString hostLinkCodeText READ hostLinkCodeText NOTIFY changed)
    Q_PROPERTY(bool hostAllowControl READ hostAllowControl NOTIFY changed)
    Q_PROPERTY(bool hostAllowFileTransfer READ hostAllowFileTransfer NOTIFY changed)
    // The host session's file transfers, as the client's transfer panel shows them
    // (transferRows); empty without a host session or a transfer service.
    Q_PROPERTY(QVariantList hostTransfers READ hostTransfers NOTIFY changed)
    Q_PROPERTY(pellora::DeskDialogController* deskDialog READ deskDialog CONSTANT)

  public:
    // `approvalTimeout`: how long the session manager lets a request wait (the countdown).
    DashboardController(AppSettings& settings, SignalingService& signaling,
                        WebRtcSessionManager& sessionManager,
                        std::chrono::milliseconds approvalTimeout = std::chrono::seconds(60),
                        QObject* parent = nullptr);
    ~DashboardController() override;

    // The transfer service whose transfers the host bar shows (borrowed; must outlive this
    // controller).
    void setFileTransfer(FileTransferService* transfers);
    QVariantList hostTransfers() const;
    Q_INVOKABLE void cancelTransfer(const QString& id);

    // The screen appeared: re-checks the permissions, starts listening and runs both change
    // handlers once (after the current event). Calling it again while attached does nothing.
    Q_INVOKABLE void attach();
    // The screen went away: stops listening and the timers; the approval dialog is closed.
    Q_INVOKABLE void detach();
    bool attached() const { return _attached; }

    // ---- Actions -------------------------------------------------------------------------
    Q_INVOKABLE void reconnectNow();
    // "Use here": takes the ID back from the other window.
    Q_INVOKABLE void useHere();
    Q_INVOKABLE void hideToTray();
    Q_INVOKABLE void grantScreenRecording();
    Q_INVOKABLE void grantAccessibility();
    // Copies the formatted ID to the clipboard (when there is one) and shows the snack.
    Q_INVOKABLE void copyId();
    Q_INVOKABLE void setRunInBackground(bool value);
    Q_INVOKABLE void setLaunchAtStartup(bool value);
    // The connect card: see connectFromInput.
    Q_INVOKABLE void connectFromInputText(const QString& text);
    // The connect card's field as it is typed (checkDeskIdInput): {"valid", "message",
    // "isError"}.
    Q_INVOKABLE QVariantMap checkIdInput(const QString& text) const;
    // A saved desk's card: connects with its alias and saved password.
    Q_INVOKABLE void connectToSavedDesk(const QString& deviceId);
    Q_INVOKABLE void removeDesk(const QString& deviceId);
    // "Remove " + "alias" + " (" + formatted ID + ") and any saved password from this
    // device?" for the confirmation dialog.
    Q_INVOKABLE QString removeDeskText(const QString& deviceId) const;
    // Receiving mode ("speed", "balanced", "quality") and the remote cursor, for the next
    // connections.
    Q_INVOKABLE void setQualityMode(const QString& presetName);
    Q_INVOKABLE void setShowRemoteCursor(bool value);
    // The approval dialog's buttons.
    Q_INVOKABLE void acceptRequest();
    Q_INVOKABLE void declineRequest();
    // The host session bar's "Disconnect" / "Cancel".
    Q_INVOKABLE void endHostSession();
    // The host session bar's "Allow control" and "Allow file transfer" chips.
    Q_INVOKABLE void setHostAllowControl(bool allow);
    Q_INVOKABLE void setHostAllowFileTransfer(bool allow);
    // The host session bar's "Send Files": sends the chosen files to the peer one after
    // another (sendFilesInOrder); each file that fails shows as a red snack bar
    // "Failed to send \"NAME\": ERROR". Sends nothing while file transfer is switched off on
    // this desk. Files not yet started when the controller goes are not sent.
    Q_INVOKABLE void sendFiles(const QList<QUrl>& urls);

    // Connects to the typed ID: ignores an empty ID; adds the desk to the address book (or
    // updates its last connection), asks for presence and asks the session manager to
    // connect with the saved desk's alias and password when it is known. Completes when the
    // session manager has taken the request.
    QCoro::Task<> connectFromInput(QString text);

    // ---- State ---------------------------------------------------------------------------
    QString statusChipText() const;
    // "error" (red), "warning" (amber) or "ok" (green).
    QString statusChipTone() const;
    bool replaced() const;
    bool accessibilityGranted() const { return _accessibilityGranted; }
    bool screenCaptureGranted() const { return _screenCaptureGranted; }
    QString hostUnavailableText() const;
    QString formattedDeviceId() const;
    QString deviceName() const;
    bool unattendedEnabled() const;
    QString idConflictText() const;
    QString signInNotice() const;
    bool runInBackground() const;
    bool launchAtStartup() const;
    QString qualityPreset() const;
    QString qualityDescription() const;
    bool showRemoteCursor() const;
    QVariantList savedDesks() const;
    bool requestDialogOpen() const { return _shownRequest.has_value(); }
    QString requestDialogText() const;
    int requestSecondsLeft() const;
    int requestSecondsTotal() const;
    bool hostBarVisible() const;
    bool hostBarConnected() const;
    QString hostBarText() const;
    QString hostQualityChip() const;
    QString hostLinkCodeText() const;
    bool hostAllowControl() const;
    bool hostAllowFileTransfer() const;
    DeskDialogController* deskDialog() { return &_deskDialog; }

    // "mm:ss" below one hour, else "h:mm:ss".
    static QString formatDuration(std::chrono::seconds duration);

  Q_SIGNALS:
    void changed();
    // A snack bar to show: `tone` is "error" (red), "warning" (amber) or "info".
    void snackRequested(const QString& text, const QString& tone, int seconds);

  private:
    QCoro::Task<> _checkHostPermission();
    QCoro::Task<> _grantScreenRecording();
    QCoro::Task<> _grantAccessibility();
    QCoro::Task<> _hideToTray();
    QCoro::Task<> _applyRunInBackground(bool value);
    QCoro::Task<> _applyLaunchAtStartup(bool value);
    void _onSignalingChanged();
    void _onSessionChanged();
    void _closeIncomingDialog();
    void _showSnack(const QString& text, const QString& tone, int seconds);

    AppSettings& _settings;
    SignalingService& _signaling;
    WebRtcSessionManager& _session;
    QPointer<FileTransferService> _fileTransfer;
    std::chrono::milliseconds _approvalTimeout;
    DeskDialogController _deskDialog;

    bool _attached = false;
    bool _accessibilityGranted = true;
    bool _screenCaptureGranted = true;
    QString _hostUnavailableReason;
    std::optional<IncomingConnectionRequest> _shownRequest;
    QDateTime _requestShownAt;
    QTimer _requestTicker;
    QTimer _durationTimer;
    // When this screen saw the host session reach `connected`.
    std::optional<QDateTime> _hostConnectedAt;
    // Set to false on destruction: file sends still running stop reporting here.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace pellora

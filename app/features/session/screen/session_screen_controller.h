#pragma once
// SessionScreenController: the state and actions behind SessionScreen.qml, the client's view
// of a remote desk. It is the screen's SessionInputSink (forwarding to the session manager)
// and owns the input machinery: the remote keyboard, the pointer input with its move
// throttle, the shortcut and clipboard commands and the release guard. The QML view hands it
// the item that covers the viewport (watchInputItem) — its mouse, hover, wheel, key and focus
// events are read by an event filter, so key events keep their native scan code. The
// view's RemoteVideo item draws the frames of videoRenderer.
//
// One controller lives exactly as long as one session screen: every view state (compact
// toolbar, open transfer panel) starts fresh with it (the mute switch is the session
// manager's, cleared by each new connection), and destroying it releases every
// held button and key first.
//
// Thread and lifetime: the Qt main thread only. The session manager and the file transfer
// service must outlive it; a watched item may go first (it is held by QPointer).

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <memory>

#include "features/session/clipboard_commands.h"
#include "features/session/host_os.h"
#include "features/session/input_clock.h"
#include "features/session/input_release_guard.h"
#include "features/session/pointer_input.h"
#include "features/session/pointer_mapping.h"
#include "features/session/remote_keyboard.h"
#include "features/session/screen/session_bars.h"
#include "features/session/session_input_sink.h"
#include "features/session/shortcut_commands.h"

namespace pellora {

class FileTransferService;
class WebRtcSessionManager;

class SessionScreenController : public QObject, public SessionInputSink {
    Q_OBJECT
    Q_PROPERTY(bool connected READ isConnected NOTIFY changed)
    // "progress", "password" or "none" (connected: the video is shown).
    Q_PROPERTY(QString overlayView READ overlayView NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QString passwordTitle READ passwordTitle NOTIFY changed)
    Q_PROPERTY(QString passwordNotice READ passwordNotice NOTIFY changed)
    // Connected and the host lets this desk's mouse and keyboard act; otherwise the input
    // controls are greyed and controlNotice says why ("" while control is allowed).
    Q_PROPERTY(bool controlAllowed READ controlAllowed NOTIFY changed)
    Q_PROPERTY(QString controlNotice READ controlNotice NOTIFY changed)
    Q_PROPERTY(QString peerTitle READ peerTitle NOTIFY changed)
    Q_PROPERTY(QString statsLine READ statsLine NOTIFY changed)
    Q_PROPERTY(bool linkUp READ linkUp NOTIFY changed)
    Q_PROPERTY(QString reconnectText READ reconnectText NOTIFY changed)
    // The bars (desktop layout): see SessionBars.
    Q_PROPERTY(bool showTopBar READ showTopBar NOTIFY changed)
    Q_PROPERTY(bool toolbarVisible READ toolbarVisible NOTIFY changed)
    Q_PROPERTY(bool barControlsVisible READ barControlsVisible NOTIFY changed)
    Q_PROPERTY(QVariantList barsMenu READ barsMenu NOTIFY changed)
    Q_PROPERTY(bool unhidePillVisible READ unhidePillVisible NOTIFY changed)
    Q_PROPERTY(QString unhidePillText READ unhidePillText NOTIFY changed)
    Q_PROPERTY(bool reconnectBannerVisible READ reconnectBannerVisible NOTIFY changed)
    // The session's VideoRenderer, for the view's RemoteVideo item.
    Q_PROPERTY(QObject* videoRenderer READ videoRenderer CONSTANT)
    Q_PROPERTY(QString quality READ quality NOTIFY changed)
    Q_PROPERTY(QString qualityLabel READ qualityLabel NOTIFY changed)
    Q_PROPERTY(QVariantList qualityOptions READ qualityOptions CONSTANT)
    Q_PROPERTY(QVariantList monitors READ monitors NOTIFY changed)
    Q_PROPERTY(int monitorIndex READ monitorIndex NOTIFY changed)
    Q_PROPERTY(bool showRemoteCursor READ showRemoteCursor NOTIFY changed)
    Q_PROPERTY(bool audioMuted READ audioMuted NOTIFY changed)
    Q_PROPERTY(bool toolbarCompact READ toolbarCompact WRITE setToolbarCompact NOTIFY changed)
    Q_PROPERTY(
        bool transferPanelOpen READ transferPanelOpen WRITE setTransferPanelOpen NOTIFY changed)
    Q_PROPERTY(bool fileDragHover READ fileDragHover WRITE setFileDragHover NOTIFY changed)
    Q_PROPERTY(QVariantList keysMenu READ keysMenu NOTIFY changed)
    Q_PROPERTY(QVariantList clipboardMenu READ clipboardMenu NOTIFY changed)
    Q_PROPERTY(QVariantList transfers READ transfers NOTIFY changed)
    // Width ÷ height of the remote picture (16:9 until the video size is known).
    Q_PROPERTY(double videoAspect READ videoAspect NOTIFY changed)

  public:
    SessionScreenController(WebRtcSessionManager& manager, FileTransferService& fileTransfer,
                            QObject* parent = nullptr, InputClock& clock = systemInputClock());
    // Releases every held button and key, and takes its sink back from the renderer.
    ~SessionScreenController() override;

    // ---- SessionInputSink ----------------------------------------------------------------
    bool isConnected() const override;
    int hostMonitorIndex() const override;
    bool sendInputMessage(const std::string& message) override;
    bool sendReliableInputMessage(const std::string& message) override;

    // ---- View state ----------------------------------------------------------------------
    QString overlayView() const;
    QString statusLine() const;
    QString passwordTitle() const;
    QString passwordNotice() const;
    bool controlAllowed() const;
    QString controlNotice() const;
    // The peer's name, or "Remote Desk".
    QString peerTitle() const;
    QString statsLine() const;
    bool linkUp() const;
    QString reconnectText() const;
    bool showTopBar() const;
    bool toolbarVisible() const { return _bars().toolbarVisible; }
    bool barControlsVisible() const { return _bars().barControlsVisible; }
    // The bars menu's entries (as keysMenu); empty while not connected.
    QVariantList barsMenu() const;
    bool unhidePillVisible() const { return _bars().unhidePillVisible; }
    QString unhidePillText() const { return _bars().unhidePillText; }
    bool reconnectBannerVisible() const { return _bars().reconnectBannerVisible; }
    QString quality() const;
    QString qualityLabel() const;
    QVariantList qualityOptions() const;
    QVariantList monitors() const;
    int monitorIndex() const;
    bool showRemoteCursor() const;
    bool audioMuted() const;
    bool toolbarCompact() const { return _toolbarCompact; }
    void setToolbarCompact(bool compact);
    bool transferPanelOpen() const { return _transferPanelOpen; }
    void setTransferPanelOpen(bool open);
    bool fileDragHover() const { return _fileDragHover; }
    void setFileDragHover(bool hover);
    QVariantList keysMenu() const;
    QVariantList clipboardMenu() const;
    QVariantList transfers() const;
    double videoAspect() const;
    QObject* videoRenderer() const;
    HostOs hostOs() const;

    // ---- Wiring from the view ------------------------------------------------------------
    // Reads pointer, key and focus events of `item` (the viewport-filling input area).
    Q_INVOKABLE void watchInputItem(QQuickItem* item);

    // ---- Actions -------------------------------------------------------------------------
    Q_INVOKABLE void setQualityMode(const QString& name);
    Q_INVOKABLE void switchRemoteMonitor(int index);
    Q_INVOKABLE void toggleRemoteCursor();
    // The Mute button: the session manager's toggleMuteAudio (playback stops, the host is
    // told to stop sending).
    Q_INVOKABLE void toggleMute();
    // The top bar's visibility (stored in the settings): "Hide Upper Bar", the unhide pill.
    Q_INVOKABLE void setShowTopBar(bool show);
    // A bars menu entry was chosen ("top" toggles the top bar, "hide_both" hides it).
    Q_INVOKABLE void barsCommand(const QString& command);
    // The reconnect banner's "Reconnect": the session manager's forceReconnectCurrentSession.
    Q_INVOKABLE void forceReconnect();
    // A keys or clipboard menu entry was chosen; "quick_type" asks the view for the dialog.
    Q_INVOKABLE void menuCommand(const QString& command);
    // The quick-type dialog's result: one "tt" when connected and not empty.
    Q_INVOKABLE bool sendQuickText(const QString& text);
    // The password prompt ("Connect" ignores an empty password; "Cancel" ends the attempt).
    Q_INVOKABLE void submitPassword(const QString& password, bool remember);
    Q_INVOKABLE void cancelPassword();
    // "Cancel" of the progress view and "End": releases held input, then ends the session.
    Q_INVOKABLE void endSession();
    // Local files (picked or dropped) sent one after another; opens the transfer panel.
    Q_INVOKABLE void sendFiles(const QList<QUrl>& urls);
    Q_INVOKABLE void cancelTransfer(const QString& id);
    // Releases every held button and key on the host.
    Q_INVOKABLE void releaseAllInput();

    RemoteKeyboard& keyboard() { return *_keyboard; }
    PointerInput& pointer() { return *_pointer; }

  Q_SIGNALS:
    void changed();
    // A short message for the snack bar.
    void snack(const QString& text, int durationMs);
    // The keys menu's "Send text…": the view opens the quick-type dialog.
    void quickTypeRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _onSessionChanged();
    SessionBars _bars() const;
    ViewGeometry _geometry() const;
    std::optional<PointerMapping> _map(QPointF position) const;
    QCoro::Task<> _sendFilesInOrder(QList<QUrl> urls);
    QCoro::Task<> _syncClipboard(QString text, std::function<void(bool)> done);

    WebRtcSessionManager& _manager;
    FileTransferService& _fileTransfer;
    InputClock& _clock;
    std::unique_ptr<RemoteKeyboard> _keyboard;
    std::unique_ptr<PointerInput> _pointer;
    std::unique_ptr<ShortcutCommands> _shortcuts;
    std::unique_ptr<ClipboardCommands> _clipboard;
    std::unique_ptr<InputReleaseGuard> _releaseGuard;
    QPointer<QQuickItem> _inputItem;
    bool _wasConnected = false;
    bool _toolbarCompact = false;
    bool _transferPanelOpen = false;
    bool _fileDragHover = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace pellora

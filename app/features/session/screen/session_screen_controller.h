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
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <memory>
#include <set>

#include "features/session/clipboard_commands.h"
#include "features/session/host_os.h"
#include "features/session/ime_text_input.h"
#include "features/session/input_clock.h"
#include "features/session/input_release_guard.h"
#include "features/session/pointer_input.h"
#include "features/session/pointer_mapping.h"
#include "features/session/remote_keyboard.h"
#include "features/session/resolution_adapt_sync.h"
#include "features/session/screen/session_bars.h"
#include "features/session/scroll_wheel.h"
#include "features/session/session_input_sink.h"
#include "features/session/shortcut_commands.h"
#include "features/session/touch_input_controller.h"
#include "features/session/view_zoom.h"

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
    // A session without a shared secret: the connection code for the two people to compare,
    // once it is known ("" otherwise).
    Q_PROPERTY(QString linkCodeText READ linkCodeText NOTIFY changed)
    Q_PROPERTY(QString peerTitle READ peerTitle NOTIFY changed)
    Q_PROPERTY(QString statsLine READ statsLine NOTIFY changed)
    Q_PROPERTY(bool videoAdapting READ videoAdapting NOTIFY changed)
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
    // The keys menu's badge: the armed sticky modifiers ("Ctrl+Shift"), "" when none.
    Q_PROPERTY(QString stickyBadge READ stickyBadge NOTIFY changed)
    // ---- Touch and narrow layout ----
    // Narrow (the window below 700 logical pixels) or a touch was seen.
    Q_PROPERTY(bool touchLayout READ touchLayout NOTIFY changed)
    Q_PROPERTY(bool touchUsed READ touchUsed NOTIFY changed)
    Q_PROPERTY(QString touchModeLabel READ touchModeLabel NOTIFY changed)
    Q_PROPERTY(QString touchModeTooltip READ touchModeTooltip NOTIFY changed)
    Q_PROPERTY(bool touchpadMode READ touchpadMode NOTIFY changed)
    Q_PROPERTY(bool rightClickMode READ rightClickMode WRITE setRightClickMode NOTIFY changed)
    Q_PROPERTY(bool touchCursorVisible READ touchCursorVisible NOTIFY changed)
    Q_PROPERTY(double touchCursorX READ touchCursorX NOTIFY changed)
    Q_PROPERTY(double touchCursorY READ touchCursorY NOTIFY changed)
    Q_PROPERTY(bool touchDragging READ touchDragging NOTIFY changed)
    Q_PROPERTY(bool hideTopBarButtonVisible READ hideTopBarButtonVisible NOTIFY changed)
    Q_PROPERTY(bool bottomBarVisible READ bottomBarVisible NOTIFY changed)
    Q_PROPERTY(bool bottomPillVisible READ bottomPillVisible NOTIFY changed)
    // The bottom bar's chips: "label", "command", "highlighted".
    Q_PROPERTY(QVariantList bottomChips READ bottomChips NOTIFY changed)
    Q_PROPERTY(bool adaptMobileResolution READ adaptMobileResolution NOTIFY changed)
    Q_PROPERTY(QString adaptTooltip READ adaptTooltip NOTIFY changed)
    // ---- Zoom and pan: the view draws the video box at pan + zoom × p ----
    Q_PROPERTY(double zoom READ zoom NOTIFY changed)
    Q_PROPERTY(double panX READ panX NOTIFY changed)
    Q_PROPERTY(double panY READ panY NOTIFY changed)
    Q_PROPERTY(bool zoomed READ zoomed NOTIFY changed)
    Q_PROPERTY(bool pixelExact READ pixelExact NOTIFY changed)
    // ---- Scroll wheel ----
    Q_PROPERTY(bool scrollWheelVisible READ scrollWheelVisible NOTIFY changed)
    Q_PROPERTY(double scrollWheelX READ scrollWheelX NOTIFY changed)
    Q_PROPERTY(double scrollWheelY READ scrollWheelY NOTIFY changed)
    Q_PROPERTY(bool scrollWheelActive READ scrollWheelActive NOTIFY changed)
    Q_PROPERTY(double scrollWheelGrip READ scrollWheelGrip NOTIFY changed)
    // ---- Text input ----
    // The live keyboard (hidden text field) is on.
    Q_PROPERTY(bool imeActive READ imeActive NOTIFY changed)
    Q_PROPERTY(QString imeSentinel READ imeSentinel CONSTANT)
    // Text the input method is composing over the remote view (shown, not sent).
    Q_PROPERTY(QString preeditText READ preeditText NOTIFY changed)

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
    QString linkCodeText() const;
    // The peer's name, or "Remote Desk".
    QString peerTitle() const;
    QString statsLine() const;
    // The host's video is held below the preset by the link (the statistics line says at
    // what bit rate).
    bool videoAdapting() const;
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
    QString stickyBadge() const;
    bool touchLayout() const;
    bool touchUsed() const { return _touchUsed; }
    QString touchModeLabel() const;
    QString touchModeTooltip() const;
    bool touchpadMode() const;
    bool rightClickMode() const { return _rightClickMode; }
    void setRightClickMode(bool on);
    bool touchCursorVisible() const { return _touchUsed && _touchCursorNorm.has_value(); }
    double touchCursorX() const { return _touchCursorNorm ? _touchCursorNorm->x : 0.0; }
    double touchCursorY() const { return _touchCursorNorm ? _touchCursorNorm->y : 0.0; }
    bool touchDragging() const { return _touchDragging; }
    bool hideTopBarButtonVisible() const { return _bars().hideTopBarButtonVisible; }
    bool bottomBarVisible() const { return _bars().bottomBarVisible; }
    bool bottomPillVisible() const { return _bars().bottomPillVisible; }
    QVariantList bottomChips() const;
    bool adaptMobileResolution() const;
    QString adaptTooltip() const;
    double zoom() const { return _zoom.zoom(); }
    double panX() const { return _zoom.pan().x(); }
    double panY() const { return _zoom.pan().y(); }
    bool zoomed() const { return _zoom.zoomed(); }
    bool pixelExact() const { return _zoom.pixelExact(); }
    bool scrollWheelVisible() const { return _bars().scrollWheelVisible; }
    double scrollWheelX() const { return _scrollWheelTopLeft().x(); }
    double scrollWheelY() const { return _scrollWheelTopLeft().y(); }
    bool scrollWheelActive() const;
    double scrollWheelGrip() const { return _scrollWheel->gripOffset(); }
    bool imeActive() const { return _imeActive; }
    QString imeSentinel() const { return ImeTextInput::sentinel(); }
    QString preeditText() const { return _preedit; }
    const ViewZoom& viewZoom() const { return _zoom; }
    TouchInputController& touch() { return *_touch; }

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

    // ---- Layout, touch, zoom, wheel and text input (session_screen_touch.cpp) ------------
    // How the toolbar's controls share `available` logical pixels: "fit" (how many of them,
    // widths in order, show in the row; the rest are in the overflow menu, all of them while
    // the toolbar is compact) and "statsInline" (the statistics line also fits in the row;
    // otherwise it takes a line of its own under the toolbar).
    Q_INVOKABLE QVariantMap toolbarLayout(const QVariantList& widths, double statsWidth,
                                          double available) const;
    // Every layout: the window's width, the viewport (the input item's size) and the device
    // pixel ratio. Re-clamps the pan and keeps a requested resolution matched.
    Q_INVOKABLE void layoutChanged(double windowWidth, double devicePixelRatio);
    // The touch mode button and chip: the other mode, stored; a hint in the snack bar.
    Q_INVOKABLE void toggleTouchMode();
    // The resolution button and the "Adapt" chip (only once a touch was seen).
    Q_INVOKABLE void toggleAdaptMobileResolution();
    // A bottom-bar chip was tapped.
    Q_INVOKABLE void chipCommand(const QString& command);
    Q_INVOKABLE void resetZoom();
    // The unhide pills.
    Q_INVOKABLE void showBars();
    Q_INVOKABLE void setShowBottomBar(bool show);
    // The scroll wheel: arrows held (+1 up, −1 down) and let go, the track dragged, the
    // handle moved (stored when the drag ends), double-tapped (reset) and the close button.
    Q_INVOKABLE void wheelHold(int direction);
    Q_INVOKABLE void wheelRelease();
    Q_INVOKABLE void wheelTrackStart();
    Q_INVOKABLE void wheelTrackUpdate(double deltaY);
    Q_INVOKABLE void wheelTrackEnd();
    Q_INVOKABLE void wheelScroll(double dy);
    Q_INVOKABLE void wheelMove(double dx, double dy);
    Q_INVOKABLE void wheelMoveEnd();
    Q_INVOKABLE void wheelReset();
    Q_INVOKABLE void wheelClose();
    // The live keyboard (touch layouts): on focuses the hidden text field `watchImeItem`
    // gave; its text changes and its Send action come back here.
    Q_INVOKABLE void toggleIme();
    Q_INVOKABLE void watchImeItem(QQuickItem* item);
    // True when the field must be put back to the sentinel (caret at 4).
    Q_INVOKABLE bool imeTextChanged(const QString& text, bool composing);
    Q_INVOKABLE void imeSubmitted();
    Q_INVOKABLE void imeFocusLost();

    RemoteKeyboard& keyboard() { return *_keyboard; }
    PointerInput& pointer() { return *_pointer; }

  Q_SIGNALS:
    void changed();
    // A short message for the snack bar.
    void snack(const QString& text, int durationMs);
    // The keys menu's "Send text…": the view opens the quick-type dialog.
    void quickTypeRequested();
    // The live keyboard turned on: the view focuses the hidden field (and shows the
    // on-screen keyboard).
    void imeFocusRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _onSessionChanged();
    // ---- session_screen_touch.cpp ----
    void _makeTouchMachinery();
    bool _touchEvent(QEvent* event);
    bool _zoomKey(QKeyEvent* key);
    // The fields of `key` the keyboard logic reads.
    static LocalKeyEvent _localKeyEvent(const QKeyEvent& key);
    bool _inputMethodEvent(QEvent* event);
    bool _imeItemEvent(QEvent* event);
    void _prepareTouch();
    void _touchMouseMove(NormPoint at);
    void _pinchZoom(double scale, QPointF focal, QPointF focalDelta);
    void _followPointer(NormPoint at);
    QSizeF _viewportSize() const;
    QPointF _scrollWheelTopLeft() const;
    ScrollWheel::Placement _scrollWheelPlacement() const;
    void _viewChanged(bool changed);
    QCoro::Task<> _toggleTouchMode(TouchInputMode mode);
    QCoro::Task<> _toggleAdapt(bool on, QSizeF size, MobileResolution target);
    SessionBarsInput _barsInput() const;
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
    double _windowWidth = 0.0;
    QSizeF _lastWindowSize;
    double _devicePixelRatio = 1.0;
    bool _touchUsed = false;
    bool _rightClickMode = false;
    bool _desktopScrollBar = false;
    bool _touchDragging = false;
    std::optional<NormPoint> _touchCursorNorm;
    // Where the last finger was, in the input item: Qt hovers there as if it were the mouse.
    std::optional<QPointF> _lastFingerAt;
    std::optional<QPointF> _scrollBarDragPos;
    ViewZoom _zoom;
    std::unique_ptr<TouchInputController> _touch;
    std::unique_ptr<ScrollWheel> _scrollWheel;
    std::unique_ptr<ResolutionAdaptSync> _adaptSync;
    std::unique_ptr<ImeTextInput> _ime;
    QPointer<QQuickItem> _imeItem;
    bool _imeActive = false;
    QString _preedit;
    // Native scan codes of zoom keys whose press the window took: their releases too.
    std::set<quint32> _zoomKeysDown;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace pellora

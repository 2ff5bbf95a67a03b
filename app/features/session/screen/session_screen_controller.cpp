#include "features/session/screen/session_screen_controller.h"

#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <cmath>
#include <exception>

#include "core/app_settings.h"
#include "core/detached_task.h"
#include "core/utf8.h"
#include "features/session/connecting_overlay.h"
#include "features/session/session_screen_texts.h"
#include "features/session/shortcut_menus.h"
#include "features/shell/file_sending.h"
#include "features/shell/transfer_rows.h"
#include "protocol/quality_preset.h"
#include "services/file_transfer_service.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/video_renderer.h"

namespace pellora {

SessionScreenController::SessionScreenController(WebRtcSessionManager& manager,
                                                 FileTransferService& fileTransfer, QObject* parent,
                                                 InputClock& clock)
    : QObject(parent), _manager(manager), _fileTransfer(fileTransfer), _clock(clock) {
    _keyboard = std::make_unique<RemoteKeyboard>(
        [this](const std::string& message) { sendReliableInputMessage(message); });
    _keyboard->setStickyListener([this] { Q_EMIT changed(); });
    _pointer = std::make_unique<PointerInput>(*this, *_keyboard, _clock);
    _shortcuts = std::make_unique<ShortcutCommands>(*this, *_keyboard);
    ClipboardCommands::Hooks hooks;
    hooks.readClipboardText = [] {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        return clipboard ? clipboard->text() : QString();
    };
    hooks.syncToRemote = [this](const QString& text, std::function<void(bool)> done) {
        startDetached(_syncClipboard(text, std::move(done)), QStringLiteral("clipboard sync"));
    };
    hooks.showSnack = [this](const QString& text, std::chrono::milliseconds duration) {
        Q_EMIT snack(text, static_cast<int>(duration.count()));
    };
    _clipboard = std::make_unique<ClipboardCommands>(*this, *_keyboard, _clock, std::move(hooks));
    _makeTouchMachinery();
    _wasConnected = isConnected();
    _releaseGuard =
        std::make_unique<InputReleaseGuard>(_wasConnected, [this] { releaseAllInput(); });

    connect(&_manager, &WebRtcSessionManager::changed, this,
            &SessionScreenController::_onSessionChanged);
    connect(&_fileTransfer, &FileTransferService::changed, this, &SessionScreenController::changed);
    connect(&_manager.renderer(), &webrtc::VideoRenderer::videoSizeChanged, this,
            &SessionScreenController::changed);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(
            app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { _releaseGuard->applicationStateChanged(state); });
    }
}

SessionScreenController::~SessionScreenController() {
    *_alive = false;
    if (_inputItem) _inputItem->removeEventFilter(this);
    if (_imeItem) _imeItem->removeEventFilter(this);
    releaseAllInput();
    _touch->cancelTimers();
    _adaptSync->cancel();
}

// ---- SessionInputSink --------------------------------------------------------------------

bool SessionScreenController::isConnected() const {
    return _manager.phase() == SessionPhase::connected;
}

int SessionScreenController::hostMonitorIndex() const {
    return _manager.hostMonitorIndex();
}

bool SessionScreenController::sendInputMessage(const std::string& message) {
    return _manager.sendInputMessage(message);
}

bool SessionScreenController::sendReliableInputMessage(const std::string& message) {
    return _manager.sendReliableInputMessage(message);
}

// ---- View state --------------------------------------------------------------------------

QString SessionScreenController::overlayView() const {
    const auto state =
        connectingOverlayState(isConnected(), _manager.awaitingPassword(),
                               _manager.statusTextOrEmpty(), _manager.peerNameText());
    switch (state.view) {
        case ConnectingOverlayState::View::progress:
            return QStringLiteral("progress");
        case ConnectingOverlayState::View::password:
            return QStringLiteral("password");
        case ConnectingOverlayState::View::none:
            break;
    }
    return QStringLiteral("none");
}

QString SessionScreenController::statusLine() const {
    return connectingOverlayState(false, false, _manager.statusTextOrEmpty(), {}).statusLine;
}

QString SessionScreenController::passwordTitle() const {
    return connectingOverlayState(false, true, {}, _manager.peerNameText()).passwordTitle;
}

QString SessionScreenController::passwordNotice() const {
    return connectingOverlayState(false, true, {}, {}, _manager.lastErrorOrEmpty(),
                                  _manager.passwordAttemptsLeft())
        .passwordNotice;
}

bool SessionScreenController::controlAllowed() const {
    return isConnected() && _manager.peerAllowsControl();
}

QString SessionScreenController::controlNotice() const {
    if (!isConnected() || _manager.peerAllowsControl()) return {};
    return session_screen_text::kControlOff;
}

QString SessionScreenController::linkCodeText() const {
    const QString code = _manager.linkCode();
    if (code.size() != 6) return {};
    return session_screen_text::linkCode(code.left(3) + QLatin1Char(' ') + code.mid(3));
}

QString SessionScreenController::peerTitle() const {
    const QString name = _manager.peerNameText();
    return name.isEmpty() ? QStringLiteral("Remote Desk") : name;
}

QString SessionScreenController::statsLine() const {
    const QString fpsAndRtt = QString::number(_manager.statsFps()) + QStringLiteral(" FPS • ");
    // While the host holds its video below the preset because of the link, the line says so.
    const QString rtt =
        QString::number(_manager.statsRttMs()) + QStringLiteral(" ms") +
        (videoAdapting() ? QStringLiteral(" • adapting: ") +
                               QString::number(_manager.videoAdaptingKbps() / 1000.0, 'f', 1) +
                               QStringLiteral(" Mbps")
                         : QString());
    if (_manager.statsFrameWidth() < 1) return fpsAndRtt + rtt;
    return QString::number(_manager.statsFrameWidth()) + QStringLiteral("×") +
           QString::number(_manager.statsFrameHeight()) + QStringLiteral(" • ") + fpsAndRtt +
           QString::number(_manager.statsKbps() / 1000.0, 'f', 1) + QStringLiteral(" Mbps • ") +
           rtt;
}

bool SessionScreenController::videoAdapting() const {
    return _manager.videoAdaptingKbps() > 0;
}

bool SessionScreenController::linkUp() const {
    return _manager.linkUp();
}

QString SessionScreenController::reconnectText() const {
    return _bars().reconnectText;
}

SessionBarsInput SessionScreenController::_barsInput() const {
    const AppSettings& settings = _manager.settings();
    const bool touch = touchLayout();
    return {.connected = isConnected(),
            .linkUp = _manager.linkUp(),
            .showTopBar = _manager.showTopBar(),
            .statusText = _manager.statusTextOrEmpty(),
            .touchLayout = touch,
            .showBottomBar = settings.showBottomBar(),
            .scrollWheelOn = touch ? settings.showScrollBar() : _desktopScrollBar,
            .transferPanelOpen = _transferPanelOpen,
            .scrollWheelMoved = scrollWheelMoved(settings.scrollBarX(), settings.scrollBarY()),
            .pixelExact = _zoom.pixelExact()};
}

SessionBars SessionScreenController::_bars() const {
    return sessionBars(_barsInput());
}

bool SessionScreenController::showTopBar() const {
    return _manager.showTopBar();
}

QVariantList SessionScreenController::barsMenu() const {
    if (!barControlsVisible()) return {};
    return menuToVariantList(pellora::barsMenu(_barsInput()));
}

QString SessionScreenController::quality() const {
    return fromUtf8(qualityPresetName(_manager.quality()));
}

QString SessionScreenController::qualityLabel() const {
    return fromUtf8(qualityPresetInfo(_manager.quality()).label);
}

QVariantList SessionScreenController::qualityOptions() const {
    QVariantList options;
    for (QualityPreset preset :
         {QualityPreset::speed, QualityPreset::balanced, QualityPreset::quality}) {
        const auto& info = qualityPresetInfo(preset);
        options.append(QVariantMap{{QStringLiteral("name"), fromUtf8(qualityPresetName(preset))},
                                   {QStringLiteral("label"), fromUtf8(info.label)},
                                   {QStringLiteral("description"), fromUtf8(info.description)}});
    }
    return options;
}

QVariantList SessionScreenController::monitors() const {
    QVariantList list;
    for (const auto& monitor : _manager.monitors()) {
        list.append(QVariantMap{{QStringLiteral("index"), monitor.index},
                                {QStringLiteral("name"), QString::fromStdString(monitor.name)}});
    }
    return list;
}

int SessionScreenController::monitorIndex() const {
    const int count = static_cast<int>(_manager.monitors().size());
    if (count < 1) return 0;
    return std::clamp(_manager.hostMonitorIndex(), 0, count - 1);
}

bool SessionScreenController::showRemoteCursor() const {
    return _manager.showRemoteCursor();
}

void SessionScreenController::setToolbarCompact(bool compact) {
    if (compact == _toolbarCompact) return;
    _toolbarCompact = compact;
    Q_EMIT changed();
}

void SessionScreenController::setTransferPanelOpen(bool open) {
    if (open == _transferPanelOpen) return;
    _transferPanelOpen = open;
    Q_EMIT changed();
}

void SessionScreenController::setFileDragHover(bool hover) {
    if (hover == _fileDragHover) return;
    _fileDragHover = hover;
    Q_EMIT changed();
}

HostOs SessionScreenController::hostOs() const {
    return hostOsFromName(_manager.peerPlatformText());
}

QVariantList SessionScreenController::keysMenu() const {
    return menuToVariantList(pellora::keysMenu(_keyboard->sticky(), hostOs()));
}

QVariantList SessionScreenController::clipboardMenu() const {
    return menuToVariantList(pellora::clipboardMenu(hostOs()));
}

QVariantList SessionScreenController::transfers() const {
    return transferRows(_fileTransfer);
}

double SessionScreenController::videoAspect() const {
    return _geometry().aspectRatio();
}

// ---- Wiring ------------------------------------------------------------------------------

void SessionScreenController::watchInputItem(QQuickItem* item) {
    if (_inputItem == item) return;
    if (_inputItem) _inputItem->removeEventFilter(this);
    _inputItem = item;
    if (!item) return;
    item->installEventFilter(this);
    // Touches come as touch events (no mouse emulation) and composed text as input-method
    // events.
    item->setAcceptTouchEvents(true);
    item->setFlag(QQuickItem::ItemAcceptsInputMethod, true);
    if (isConnected()) item->forceActiveFocus(Qt::OtherFocusReason);
}

QObject* SessionScreenController::videoRenderer() const {
    return &_manager.renderer();
}

ViewGeometry SessionScreenController::_geometry() const {
    ViewGeometry geometry;
    if (_inputItem) geometry.viewport = QSizeF(_inputItem->width(), _inputItem->height());
    geometry.videoSize = QSizeF(_manager.renderer().videoSize());
    geometry.zoom = _zoom.zoom();
    geometry.pan = _zoom.pan();
    return geometry;
}

std::optional<PointerMapping> SessionScreenController::_map(QPointF position) const {
    return _geometry().map(position);
}

bool SessionScreenController::eventFilter(QObject* watched, QEvent* event) {
    if (_imeItem && watched == _imeItem.data()) return _imeItemEvent(event);
    if (watched != _inputItem.data()) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (_pointer->pointerDown(_map(mouse->position()), int(mouse->buttons()))) {
                _inputItem->forceActiveFocus(Qt::MouseFocusReason);
            }
            return false;  // the item still takes the grab, so moves and the release follow
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            _pointer->pointerMove(_map(mouse->position()), int(mouse->buttons()));
            return false;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            _pointer->pointerUp(_map(mouse->position()), int(mouse->buttons()));
            return false;
        }
        case QEvent::UngrabMouse:
            _pointer->pointerCancel();
            return false;
        case QEvent::HoverMove: {
            auto* hover = static_cast<QHoverEvent*>(event);
            // Qt moves its idea of the mouse to where a finger touched and hovers there, then
            // and on later layout changes: that is not the mouse.
            if (_lastFingerAt && QLineF(*_lastFingerAt, hover->position()).length() < 1.0) {
                return false;
            }
            _lastFingerAt.reset();
            const auto mapping = _map(hover->position());
            _pointer->pointerMove(mapping, 0);
            if (mapping) {
                // A trackpad-mode touch goes on from where the mouse left the pointer.
                _touch->setCursorNorm(mapping->norm);
                // A zoomed view follows the pointer when it comes near an edge.
                if (_zoom.zoomed()) _viewChanged(_zoom.follow(hover->position(), _viewportSize()));
            }
            return false;
        }
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            // Ctrl + wheel zooms the local view (a notch is one step; a touchpad's pixel
            // deltas zoom smoothly).
            if (wheel->modifiers() == Qt::ControlModifier) {
                const double notches = wheel->angleDelta().y() / 120.0;
                if (notches != 0.0)
                    _viewChanged(_zoom.zoomBy(std::pow(ViewZoom::kKeyStep, notches),
                                              wheel->position(), _viewportSize()));
                return true;
            }
            // Sticky modifiers armed in the keys menu wrap a wheel step as they wrap a click,
            // so Ctrl + wheel still reaches the remote desk.
            const bool wrap = isConnected() && !_keyboard->sticky().empty();
            if (wrap) _keyboard->pressStickyForClick();
            _pointer->qtWheel(QPointF(wheel->angleDelta()), QPointF(wheel->pixelDelta()),
                              wheel->phase());
            if (wrap) _keyboard->releaseStickyAfterClick();
            return true;
        }
        case QEvent::NativeGesture: {
            auto* gesture = static_cast<QNativeGestureEvent*>(event);
            if (gesture->gestureType() != Qt::ZoomNativeGesture) return false;
            _viewChanged(
                _zoom.zoomBy(1.0 + gesture->value(), gesture->position(), _viewportSize()));
            return true;
        }
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            return _touchEvent(event);
        case QEvent::InputMethod:
        case QEvent::InputMethodQuery:
            return _inputMethodEvent(event);
        case QEvent::ShortcutOverride:
            // While connected every key belongs to the remote desk, including the window's
            // own shortcuts (the zoom keys are taken on their press below).
            if (isConnected()) {
                event->accept();
                return true;
            }
            return false;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            if (!isConnected()) return false;
            auto* key = static_cast<QKeyEvent*>(event);
            if (_zoomKey(key)) return true;
            _keyboard->handleKeyEvent(_localKeyEvent(*key));
            return true;  // never moves focus (Tab) or reaches the window's shortcuts
        }
        case QEvent::FocusIn:
            _releaseGuard->focusChanged(true);
            return false;
        case QEvent::FocusOut:
            _releaseGuard->focusChanged(false);
            return false;
        default:
            return false;
    }
}

void SessionScreenController::_onSessionChanged() {
    const bool connected = isConnected();
    if (connected != _wasConnected) {
        _wasConnected = connected;
        _releaseGuard->connectedChanged(connected);
        if (connected && _inputItem) _inputItem->forceActiveFocus(Qt::OtherFocusReason);
    }
    Q_EMIT changed();
}

// ---- Actions -----------------------------------------------------------------------------

void SessionScreenController::setQualityMode(const QString& name) {
    startDetached(_manager.setQualityMode(parseQualityPreset(name.toStdString())),
                  QStringLiteral("quality change"));
}

void SessionScreenController::switchRemoteMonitor(int index) {
    if (index == _manager.hostMonitorIndex()) return;
    startDetached(_manager.switchRemoteMonitor(index), QStringLiteral("monitor switch"));
}

void SessionScreenController::toggleRemoteCursor() {
    startDetached(_manager.setShowRemoteCursor(!_manager.showRemoteCursor()),
                  QStringLiteral("remote cursor change"));
}

bool SessionScreenController::audioMuted() const {
    return _manager.audioMuted();
}

void SessionScreenController::toggleMute() {
    _manager.toggleMuteAudio();  // its change notification updates the screen
}

void SessionScreenController::setShowTopBar(bool show) {
    startDetached(_manager.setShowTopBar(show), QStringLiteral("top bar change"));
}

void SessionScreenController::barsCommand(const QString& command) {
    const bool touch = touchLayout();
    if (command == bars_command::kTop) {
        setShowTopBar(!_manager.showTopBar());
    } else if (command == bars_command::kBottom) {
        setShowBottomBar(!_manager.settings().showBottomBar());
    } else if (command == bars_command::kScroll) {
        if (touch) {
            startDetached(_manager.setShowScrollBar(!_manager.settings().showScrollBar()),
                          QStringLiteral("scroll bar change"));
        } else {
            _desktopScrollBar = !_desktopScrollBar;
            Q_EMIT changed();
        }
    } else if (command == bars_command::kResetScrollPos) {
        _scrollBarDragPos.reset();
        startDetached(_manager.resetScrollBarPosition(), QStringLiteral("scroll bar reset"));
    } else if (command == bars_command::kPixelExact) {
        const QRectF box =
            ViewGeometry{_viewportSize(), QSizeF(_manager.renderer().videoSize())}.videoBox();
        _zoom.setPixelExact(!_zoom.pixelExact(), _manager.renderer().videoSize().width(),
                            box.width(), _devicePixelRatio, _viewportSize());
        Q_EMIT changed();
    } else if (command == bars_command::kHideBoth) {
        setShowTopBar(false);
        if (touch) setShowBottomBar(false);
    }
    // The menu took the focus; typing goes to the remote desk again.
    if (_inputItem) _inputItem->forceActiveFocus(Qt::OtherFocusReason);
}

void SessionScreenController::forceReconnect() {
    startDetached(_manager.forceReconnectCurrentSession(), QStringLiteral("reconnect"));
}

void SessionScreenController::menuCommand(const QString& command) {
    const HostOs platform = hostOs();
    const auto action = _shortcuts->onSpecialKey(command, platform);
    if (!action) return;
    switch (action->kind) {
        case ShortcutAction::Kind::quickType:
            Q_EMIT quickTypeRequested();
            break;
        case ShortcutAction::Kind::syncClipboard:
            _clipboard->syncClipboard();
            break;
        case ShortcutAction::Kind::pasteLocalClipboard:
            _clipboard->pasteLocalClipboard(platform);
            break;
        case ShortcutAction::Kind::tap:
        case ShortcutAction::Kind::toggleSticky:
            break;  // done by the shortcut commands
    }
    // A menu took the focus; typing goes to the remote desk again.
    if (_inputItem) _inputItem->forceActiveFocus(Qt::OtherFocusReason);
}

bool SessionScreenController::sendQuickText(const QString& text) {
    const auto message = quickTypeMessage(text, isConnected());
    if (!message) return false;
    return sendReliableInputMessage(*message);
}

void SessionScreenController::submitPassword(const QString& password, bool remember) {
    PasswordPromptForm form;
    form.remember = remember;
    const auto submission = form.submit(password);
    if (!submission) return;
    _manager.submitPasswordText(*submission->password, submission->remember);
}

void SessionScreenController::cancelPassword() {
    _manager.cancelPasswordPrompt();
}

void SessionScreenController::endSession() {
    releaseAllInput();
    _manager.endSessionByUser();
}

void SessionScreenController::sendFiles(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    setTransferPanelOpen(true);
    startDetached(_sendFilesInOrder(urls), QStringLiteral("file send"));
}

QCoro::Task<> SessionScreenController::_sendFilesInOrder(QList<QUrl> urls) {
    auto onFailure = [this](const QString& text) { Q_EMIT snack(text, 4000); };
    auto task = sendFilesInOrder(_manager, std::move(urls), _alive, std::move(onFailure));
    co_await std::move(task);
}

QCoro::Task<> SessionScreenController::_syncClipboard(QString text,
                                                      std::function<void(bool)> done) {
    const std::shared_ptr<bool> alive = _alive;
    auto task = _manager.syncLocalClipboardToRemote(text);
    const bool sent = co_await std::move(task);
    if (*alive && done) done(sent);
}

void SessionScreenController::cancelTransfer(const QString& id) {
    _fileTransfer.cancelTransfer(id);
}

void SessionScreenController::releaseAllInput() {
    _touch->reset();
    _scrollWheel->stopHold();
    _pointer->releaseAllInput();
    _zoomKeysDown.clear();
}

LocalKeyEvent SessionScreenController::_localKeyEvent(const QKeyEvent& key) {
    LocalKeyEvent local;
    local.type =
        key.type() == QEvent::KeyPress ? LocalKeyEvent::Type::press : LocalKeyEvent::Type::release;
    local.nativeScanCode = key.nativeScanCode();
    local.qtKey = key.key();
    local.text = key.text();
    local.modifiers = key.modifiers();
    local.autoRepeat = key.isAutoRepeat();
    return local;
}

}  // namespace pellora

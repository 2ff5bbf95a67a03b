#include "features/session/screen/session_screen_controller.h"

#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <exception>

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

namespace {}  // namespace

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
    releaseAllInput();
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

QString SessionScreenController::peerTitle() const {
    const QString name = _manager.peerNameText();
    return name.isEmpty() ? QStringLiteral("Remote Desk") : name;
}

QString SessionScreenController::statsLine() const {
    const QString fpsAndRtt = QString::number(_manager.statsFps()) + QStringLiteral(" FPS • ");
    const QString rtt = QString::number(_manager.statsRttMs()) + QStringLiteral(" ms");
    if (_manager.statsFrameWidth() < 1) return fpsAndRtt + rtt;
    return QString::number(_manager.statsFrameWidth()) + QStringLiteral("×") +
           QString::number(_manager.statsFrameHeight()) + QStringLiteral(" • ") + fpsAndRtt +
           QString::number(_manager.statsKbps() / 1000.0, 'f', 1) + QStringLiteral(" Mbps • ") +
           rtt;
}

bool SessionScreenController::linkUp() const {
    return _manager.linkUp();
}

QString SessionScreenController::reconnectText() const {
    return _bars().reconnectText;
}

SessionBars SessionScreenController::_bars() const {
    return sessionBars({.connected = isConnected(),
                        .linkUp = _manager.linkUp(),
                        .showTopBar = _manager.showTopBar(),
                        .statusText = _manager.statusTextOrEmpty()});
}

bool SessionScreenController::showTopBar() const {
    return _manager.showTopBar();
}

QVariantList SessionScreenController::barsMenu() const {
    if (!barControlsVisible()) return {};
    return menuToVariantList(pellora::barsMenu(_manager.showTopBar()));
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
    if (isConnected()) item->forceActiveFocus(Qt::OtherFocusReason);
}

QObject* SessionScreenController::videoRenderer() const {
    return &_manager.renderer();
}

ViewGeometry SessionScreenController::_geometry() const {
    ViewGeometry geometry;
    if (_inputItem) geometry.viewport = QSizeF(_inputItem->width(), _inputItem->height());
    geometry.videoSize = QSizeF(_manager.renderer().videoSize());
    return geometry;  // zoom 1, no pan
}

std::optional<PointerMapping> SessionScreenController::_map(QPointF position) const {
    return _geometry().map(position);
}

bool SessionScreenController::eventFilter(QObject* watched, QEvent* event) {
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
            _pointer->pointerMove(_map(hover->position()), 0);
            return false;
        }
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            _pointer->qtWheel(QPointF(wheel->angleDelta()), QPointF(wheel->pixelDelta()),
                              wheel->phase());
            return true;
        }
        case QEvent::ShortcutOverride:
            // While connected every key belongs to the remote desk, including the window's
            // own shortcuts.
            if (isConnected()) {
                event->accept();
                return true;
            }
            return false;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            if (!isConnected()) return false;
            auto* key = static_cast<QKeyEvent*>(event);
            LocalKeyEvent local;
            local.type = event->type() == QEvent::KeyPress ? LocalKeyEvent::Type::press
                                                           : LocalKeyEvent::Type::release;
            local.nativeScanCode = key->nativeScanCode();
            local.qtKey = key->key();
            local.text = key->text();
            local.modifiers = key->modifiers();
            local.autoRepeat = key->isAutoRepeat();
            _keyboard->handleKeyEvent(local);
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
    if (const auto show = topBarAfterBarsCommand(command, _manager.showTopBar())) {
        setShowTopBar(*show);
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
    _pointer->releaseAllInput();
}

}  // namespace pellora

// The session screen's touch, zoom, scroll wheel, resolution adapt and text input: the Qt
// events of the watched items turned into calls of the window-free classes, and their
// results into the properties the view draws.
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QQuickWindow>
#include <QTouchEvent>
#include <QWheelEvent>

#include "core/app_settings.h"
#include "core/detached_task.h"
#include "features/session/screen/session_screen_controller.h"
#include "features/session/session_screen_texts.h"
#include "services/web_rtc_session_manager.h"
#include "webrtc/video_renderer.h"

namespace pellora {

namespace text = session_screen_text;

namespace chip_command {
const QString kTouchMode = QStringLiteral("touch_mode");
const QString kRightClick = QStringLiteral("right_click");
const QString kScroll = QStringLiteral("scroll");
const QString kAdapt = QStringLiteral("adapt");
const QString kZoomReset = QStringLiteral("zoom_1x");
const QString kKeyboard = QStringLiteral("keyboard");
const QString kKeys = QStringLiteral("keys");
const QString kEsc = QStringLiteral("esc");
const QString kTab = QStringLiteral("tab");
const QString kEnter = QStringLiteral("enter");
const QString kBackspace = QStringLiteral("bksp");
const QString kHide = QStringLiteral("hide");
}  // namespace chip_command

void SessionScreenController::_makeTouchMachinery() {
    TouchInputController::Callbacks cb;
    cb.cursorChanged = [this](NormPoint at) {
        _touchCursorNorm = at;
        Q_EMIT changed();
    };
    cb.draggingChanged = [this](bool dragging) {
        _touchDragging = dragging;
        Q_EMIT changed();
    };
    cb.mouseDown = [this](NormPoint at, int button) { _pointer->touchMouseDown(at, button); };
    cb.mouseMove = [this](NormPoint at) { _touchMouseMove(at); };
    cb.mouseUp = [this](NormPoint at, int button) { _pointer->touchMouseUp(at, button); };
    cb.pinchZoom = [this](double scale, QPointF focal, QPointF delta) {
        _pinchZoom(scale, focal, delta);
    };
    cb.scroll = [this](double dx, double dy) { _pointer->handleTouchScroll(dx, dy); };
    _touch = std::make_unique<TouchInputController>(_manager.settings().touchInputMode(),
                                                    std::move(cb), _clock);
    _scrollWheel = std::make_unique<ScrollWheel>(
        [this](double dx, double dy) { _pointer->handleTouchScroll(dx, dy); }, _clock);
    _adaptSync = std::make_unique<ResolutionAdaptSync>(
        [this] {
            return ResolutionAdaptSync::Conditions{_touchUsed, adaptMobileResolution(),
                                                   isConnected()};
        },
        [this](MobileResolution target) {
            startDetached(_manager.sendResolutionAdaptRequest(true, target.height, target.width),
                          QStringLiteral("resolution adapt"));
        },
        _clock);
    _ime = std::make_unique<ImeTextInput>(*this, *_keyboard);
}

// ---- View state ----------------------------------------------------------------------------

QString SessionScreenController::stickyBadge() const {
    return pellora::stickyBadge(_keyboard->sticky(), hostOs());
}

bool SessionScreenController::touchLayout() const {
    return _touchUsed || (_windowWidth > 0.0 && _windowWidth < kNarrowWidth);
}

bool SessionScreenController::touchpadMode() const {
    return _manager.settings().touchInputMode() == TouchInputMode::touchpad;
}

QString SessionScreenController::touchModeLabel() const {
    return touchpadMode() ? text::kTouchpad : text::kTrackpad;
}

QString SessionScreenController::touchModeTooltip() const {
    return touchpadMode() ? text::kTouchpadTooltip : text::kTrackpadTooltip;
}

void SessionScreenController::setRightClickMode(bool on) {
    if (on == _rightClickMode) return;
    _rightClickMode = on;
    _touch->rightClickMode = on;
    Q_EMIT changed();
}

bool SessionScreenController::adaptMobileResolution() const {
    return _manager.settings().adaptMobileResolution();
}

QString SessionScreenController::adaptTooltip() const {
    return adaptMobileResolution() ? text::kAdaptOnTooltip : text::kAdaptOffTooltip;
}

QVariantList SessionScreenController::bottomChips() const {
    QVariantList chips;
    auto add = [&chips](const QString& label, const QString& command, bool highlighted) {
        chips.append(QVariantMap{{QStringLiteral("label"), label},
                                 {QStringLiteral("command"), command},
                                 {QStringLiteral("highlighted"), highlighted}});
    };
    add(touchModeLabel(), chip_command::kTouchMode, true);
    add(_rightClickMode ? text::kRightClickChip : text::kLeftClickChip, chip_command::kRightClick,
        _rightClickMode);
    add(text::kScrollChip, chip_command::kScroll, _manager.settings().showScrollBar());
    add(text::kAdaptChip, chip_command::kAdapt, adaptMobileResolution());
    if (_zoom.zoomed()) add(text::kOneToOneChip, chip_command::kZoomReset, true);
    add(text::kKeyboardChip, chip_command::kKeyboard, _imeActive);
    add(text::kCopyChip, QStringLiteral("copy"), false);
    add(text::kCutChip, QStringLiteral("cut"), false);
    add(text::kPasteChip, QStringLiteral("paste"), false);
    add(text::kKeysChip, chip_command::kKeys, false);
    add(text::kEscChip, chip_command::kEsc, false);
    add(text::kTabChip, chip_command::kTab, false);
    add(text::kEnterChip, chip_command::kEnter, false);
    add(text::kBackspaceChip, chip_command::kBackspace, false);
    add(text::kHideChip, chip_command::kHide, false);
    return chips;
}

bool SessionScreenController::scrollWheelActive() const {
    return _scrollWheel->holdDirection() != 0 || _scrollWheel->trackDragging() ||
           _scrollBarDragPos.has_value();
}

QSizeF SessionScreenController::_viewportSize() const {
    if (!_inputItem) return {};
    return {_inputItem->width(), _inputItem->height()};
}

ScrollWheel::Placement SessionScreenController::_scrollWheelPlacement() const {
    // The wheel floats over the whole screen, bars included.
    const QSizeF screen =
        _inputItem && _inputItem->window() ? QSizeF(_inputItem->window()->size()) : _viewportSize();
    return ScrollWheel::placement(screen, _manager.showTopBar(),
                                  touchLayout() && _manager.settings().showBottomBar());
}

QPointF SessionScreenController::_scrollWheelTopLeft() const {
    const QPointF saved(_manager.settings().scrollBarX(), _manager.settings().scrollBarY());
    return _scrollWheelPlacement().topLeft(_scrollBarDragPos.value_or(saved));
}

void SessionScreenController::_viewChanged(bool changedView) {
    if (changedView) Q_EMIT changed();
}

// ---- Layout --------------------------------------------------------------------------------

QVariantMap SessionScreenController::toolbarLayout(const QVariantList& widths, double statsWidth,
                                                   double available) const {
    std::vector<double> w;
    double total = 0.0;
    for (const QVariant& v : widths) {
        w.push_back(v.toDouble());
        total += std::max(v.toDouble(), 0.0);
    }
    constexpr double kOverflowButton = 40.0;
    const int fit = _toolbarCompact ? 0 : toolbarItemsThatFit(w, available, kOverflowButton);
    const bool statsInline = !_toolbarCompact && total + statsWidth <= available;
    return {{QStringLiteral("fit"), fit}, {QStringLiteral("statsInline"), statsInline}};
}

void SessionScreenController::layoutChanged(double windowWidth, double devicePixelRatio) {
    const bool layoutFlip = (windowWidth < kNarrowWidth) != (_windowWidth < kNarrowWidth);
    _windowWidth = windowWidth;
    if (devicePixelRatio > 0.0) _devicePixelRatio = devicePixelRatio;
    const QSizeF viewport = _viewportSize();
    bool moved = _zoom.reclamp(viewport);
    const QRectF box = _geometry().videoBox();
    moved = _zoom.refreshPixelExact(_manager.renderer().videoSize().width(), box.width(),
                                    _devicePixelRatio, viewport) ||
            moved;
    // The whole window is the view a resolution is asked for.
    const QSizeF windowSize =
        _inputItem && _inputItem->window() ? QSizeF(_inputItem->window()->size()) : viewport;
    _adaptSync->schedule(windowSize, _devicePixelRatio);
    // The wheel's place and the toolbar's fit depend on the sizes too.
    const bool resized = windowSize != _lastWindowSize;
    _lastWindowSize = windowSize;
    _viewChanged(moved || layoutFlip || resized);
}

// ---- Touch ---------------------------------------------------------------------------------

void SessionScreenController::_prepareTouch() {
    if (!_touchUsed) {
        // The touch layout and the touch cursor appear with the first touch.
        _touchUsed = true;
        if (!_touchCursorNorm) _touchCursorNorm = _touch->cursorNorm();
        Q_EMIT changed();
    }
    _touch->setMode(_manager.settings().touchInputMode());
    _touch->rightClickMode = _rightClickMode;
}

bool SessionScreenController::_touchEvent(QEvent* event) {
    auto* touchEvent = static_cast<QTouchEvent*>(event);
    if (event->type() == QEvent::TouchCancel) {
        for (const QEventPoint& point : touchEvent->points())
            _touch->handlePointerCancel(point.id());
        _touch->reset();
        return true;
    }
    const QSizeF box = _geometry().videoBox().size() * _zoom.zoom();
    for (const QEventPoint& point : touchEvent->points()) {
        const QPointF at = point.position();
        _lastFingerAt = at;
        std::optional<NormPoint> norm;
        if (const auto mapping = _map(at)) norm = mapping->norm;
        switch (point.state()) {
            case QEventPoint::Pressed:
                _prepareTouch();
                if (!_imeActive && isConnected() && _inputItem)
                    _inputItem->forceActiveFocus(Qt::MouseFocusReason);
                _touch->handlePointerDown(at, norm, point.id());
                break;
            case QEventPoint::Updated:
                _prepareTouch();
                _touch->handlePointerMove(at, norm, point.id(), box, _zoom.zoom());
                break;
            case QEventPoint::Released:
                if (!isConnected()) {
                    _touch->reset();
                    break;
                }
                _touch->handlePointerUp(at, norm, point.id());
                break;
            default:
                break;  // a finger that stayed still
        }
    }
    touchEvent->setAccepted(true);  // every point: this item takes the whole sequence
    return true;
}

void SessionScreenController::_touchMouseMove(NormPoint at) {
    _pointer->touchMouseMove(at);
    if (_touch->mode() == TouchInputMode::trackpad && _zoom.zoomed()) _followPointer(at);
}

void SessionScreenController::_followPointer(NormPoint at) {
    ViewGeometry geometry = _geometry();
    const QRectF box = geometry.videoBox();
    if (box.isEmpty()) return;
    const QPointF content(box.left() + at.x * box.width(), box.top() + at.y * box.height());
    _viewChanged(_zoom.follow(_zoom.pan() + _zoom.zoom() * content, geometry.viewport));
}

void SessionScreenController::_pinchZoom(double scale, QPointF focal, QPointF focalDelta) {
    _viewChanged(_zoom.pinch(scale, focal, focalDelta, _viewportSize()));
}

void SessionScreenController::toggleTouchMode() {
    const TouchInputMode next =
        touchpadMode() ? TouchInputMode::trackpad : TouchInputMode::touchpad;
    _touch->setMode(next);
    startDetached(_toggleTouchMode(next), QStringLiteral("touch mode change"));
}

QCoro::Task<> SessionScreenController::_toggleTouchMode(TouchInputMode mode) {
    const std::shared_ptr<bool> alive = _alive;
    auto storing = _manager.setTouchInputMode(mode);
    co_await storing;
    if (!*alive) co_return;
    _touchUsed = true;
    if (!_touchCursorNorm) _touchCursorNorm = _touch->cursorNorm();
    Q_EMIT changed();
    Q_EMIT snack(mode == TouchInputMode::trackpad ? text::kTrackpadHint : text::kTouchpadHint,
                 2000);
}

// ---- Resolution adapt ----------------------------------------------------------------------

void SessionScreenController::toggleAdaptMobileResolution() {
    if (!_touchUsed) return;
    QSizeF size = _viewportSize();
    if (_inputItem && _inputItem->window()) size = QSizeF(_inputItem->window()->size());
    const bool on = !adaptMobileResolution();
    const MobileResolution target =
        computeMobileTargetResolution(_devicePixelRatio, size.height(), size.width());
    _adaptSync->switched(on, size);
    startDetached(_toggleAdapt(on, size, target), QStringLiteral("resolution adapt"));
}

QCoro::Task<> SessionScreenController::_toggleAdapt(bool on, QSizeF size, MobileResolution target) {
    const std::shared_ptr<bool> alive = _alive;
    auto storing = _manager.setAdaptMobileResolution(on, target.height, target.width);
    co_await storing;
    if (!*alive) co_return;
    if (on) {
        // A portrait view of a wide picture: zoom into the centre so that it stays readable.
        const double videoRatio = _geometry().aspectRatio();
        double viewRatio = size.height() > 0.0 ? size.width() / size.height() : 1.0;
        if (size.width() < size.height()) viewRatio *= 1.35;
        if (videoRatio > viewRatio) _zoom.zoomCentered(1.6, _viewportSize());
        Q_EMIT snack(text::adaptOn(target.width, target.height), 2000);
    } else {
        if (_zoom.zoomed()) _zoom.reset();
        Q_EMIT snack(text::kAdaptOff, 2000);
    }
    Q_EMIT changed();
}

// ---- Chips, pills, zoom ----------------------------------------------------------------------

void SessionScreenController::chipCommand(const QString& command) {
    if (command == chip_command::kTouchMode) {
        toggleTouchMode();
    } else if (command == chip_command::kRightClick) {
        setRightClickMode(!_rightClickMode);
    } else if (command == chip_command::kScroll) {
        startDetached(_manager.setShowScrollBar(!_manager.settings().showScrollBar()),
                      QStringLiteral("scroll bar change"));
    } else if (command == chip_command::kAdapt) {
        toggleAdaptMobileResolution();
    } else if (command == chip_command::kZoomReset) {
        resetZoom();
    } else if (command == chip_command::kKeyboard) {
        toggleIme();
    } else if (command == chip_command::kEsc) {
        _shortcuts->tapKey(RemoteKey::escape());
    } else if (command == chip_command::kTab) {
        _shortcuts->tapKey(RemoteKey::tab());
    } else if (command == chip_command::kEnter) {
        _shortcuts->tapKey(RemoteKey::enter());
    } else if (command == chip_command::kBackspace) {
        _shortcuts->tapKey(RemoteKey::backspace());
    } else if (command == chip_command::kHide) {
        setShowBottomBar(false);
    } else if (command != chip_command::kKeys) {
        menuCommand(command);  // copy, cut, paste
    }
}

void SessionScreenController::resetZoom() {
    _viewChanged(_zoom.reset());
}

void SessionScreenController::showBars() {
    setShowTopBar(true);
    if (touchLayout() && !_manager.settings().showBottomBar()) setShowBottomBar(true);
}

void SessionScreenController::setShowBottomBar(bool show) {
    startDetached(_manager.setShowBottomBar(show), QStringLiteral("bottom bar change"));
}

bool SessionScreenController::_zoomKey(QKeyEvent* key) {
    // Ctrl alone with =, +, - or 0: the window's zoom. Everything else goes to the remote desk.
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    const bool ctrlOnly = (mods & ~Qt::ShiftModifier) == Qt::ControlModifier;
    const quint32 code = key->nativeScanCode();
    if (key->type() == QEvent::KeyRelease) return _zoomKeysDown.erase(code) > 0;
    if (!ctrlOnly) return false;
    const QSizeF viewport = _viewportSize();
    const QPointF centre(viewport.width() / 2.0, viewport.height() / 2.0);
    switch (key->key()) {
        case Qt::Key_Equal:
        case Qt::Key_Plus:
            if (key->type() == QEvent::KeyPress)
                _viewChanged(_zoom.zoomBy(ViewZoom::kKeyStep, centre, viewport));
            break;
        case Qt::Key_Minus:
            if (key->type() == QEvent::KeyPress)
                _viewChanged(_zoom.zoomBy(1.0 / ViewZoom::kKeyStep, centre, viewport));
            break;
        case Qt::Key_0:
            if (key->type() == QEvent::KeyPress) resetZoom();
            break;
        default:
            return false;
    }
    if (key->type() == QEvent::KeyPress) _zoomKeysDown.insert(code);
    return true;
}

// ---- Scroll wheel --------------------------------------------------------------------------

void SessionScreenController::wheelHold(int direction) {
    _scrollWheel->startHold(direction);
    Q_EMIT changed();
}

void SessionScreenController::wheelRelease() {
    _scrollWheel->stopHold();
    Q_EMIT changed();
}

void SessionScreenController::wheelTrackStart() {
    _scrollWheel->trackStart();
    Q_EMIT changed();
}

void SessionScreenController::wheelTrackUpdate(double deltaY) {
    _scrollWheel->trackUpdate(deltaY);
    Q_EMIT changed();
}

void SessionScreenController::wheelTrackEnd() {
    _scrollWheel->trackEnd();
    Q_EMIT changed();
}

void SessionScreenController::wheelScroll(double dy) {
    _pointer->handleTouchScroll(0.0, dy);
}

void SessionScreenController::wheelMove(double dx, double dy) {
    const QPointF start = _scrollBarDragPos.value_or(
        QPointF(_manager.settings().scrollBarX(), _manager.settings().scrollBarY()));
    _scrollBarDragPos = ScrollWheel::moved(start, {dx, dy}, _scrollWheelPlacement());
    Q_EMIT changed();
}

void SessionScreenController::wheelMoveEnd() {
    const auto at = std::exchange(_scrollBarDragPos, std::nullopt);
    if (!at) return;
    startDetached(_manager.setScrollBarPosition(at->x(), at->y()),
                  QStringLiteral("scroll bar move"));
}

void SessionScreenController::wheelReset() {
    _scrollBarDragPos.reset();
    startDetached(_manager.resetScrollBarPosition(), QStringLiteral("scroll bar reset"));
    Q_EMIT snack(text::kScrollBarReset, 1000);
}

void SessionScreenController::wheelClose() {
    _scrollWheel->stopHold();
    if (touchLayout()) {
        startDetached(_manager.setShowScrollBar(false), QStringLiteral("scroll bar change"));
    } else {
        _desktopScrollBar = false;
        Q_EMIT changed();
    }
    Q_EMIT snack(text::kScrollBarHidden, 2000);
}

// ---- Text input ----------------------------------------------------------------------------

void SessionScreenController::watchImeItem(QQuickItem* item) {
    if (_imeItem == item) return;
    if (_imeItem) _imeItem->removeEventFilter(this);
    _imeItem = item;
    if (item) item->installEventFilter(this);
}

void SessionScreenController::toggleIme() {
    _imeActive = !_imeActive;
    Q_EMIT changed();
    if (_imeActive) {
        Q_EMIT imeFocusRequested();
        if (QInputMethod* im = QGuiApplication::inputMethod()) im->show();
    } else {
        if (QInputMethod* im = QGuiApplication::inputMethod()) im->hide();
        if (isConnected() && _inputItem) _inputItem->forceActiveFocus(Qt::OtherFocusReason);
    }
}

bool SessionScreenController::imeTextChanged(const QString& textNow, bool composing) {
    return _ime->textChanged(textNow, composing);
}

void SessionScreenController::imeSubmitted() {
    _ime->submitted();
    Q_EMIT imeFocusRequested();  // the on-screen keyboard stays up
}

void SessionScreenController::imeFocusLost() {
    if (!_imeActive) return;
    _imeActive = false;
    Q_EMIT changed();
}

bool SessionScreenController::_imeItemEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            if (isConnected()) event->accept();
            return false;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            return _ime->keyEvent(_localKeyEvent(*key));
        }
        case QEvent::FocusOut:
            imeFocusLost();
            return false;
        default:
            return false;
    }
}

bool SessionScreenController::_inputMethodEvent(QEvent* event) {
    if (event->type() == QEvent::InputMethodQuery) {
        // The remote view takes composed text: no surrounding text, and the candidate window
        // near the remote pointer.
        auto* query = static_cast<QInputMethodQueryEvent*>(event);
        const Qt::InputMethodQueries queries = query->queries();
        if (queries & Qt::ImEnabled) query->setValue(Qt::ImEnabled, isConnected());
        if (queries & Qt::ImHints)
            query->setValue(Qt::ImHints, int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                             Qt::ImhPreferLatin));
        if (queries & Qt::ImCursorRectangle) {
            const QRectF box = _geometry().videoBox();
            const NormPoint at = _pointer->lastSentNorm().value_or(NormPoint{0.5, 0.5});
            const QPointF content(box.left() + at.x * box.width(), box.top() + at.y * box.height());
            const QPointF shown = _zoom.pan() + _zoom.zoom() * content;
            query->setValue(Qt::ImCursorRectangle, QRectF(shown, QSizeF(1, 20)));
        }
        if (queries & Qt::ImSurroundingText) query->setValue(Qt::ImSurroundingText, QString());
        if (queries & Qt::ImCursorPosition) query->setValue(Qt::ImCursorPosition, 0);
        if (queries & Qt::ImAnchorPosition) query->setValue(Qt::ImAnchorPosition, 0);
        if (queries & Qt::ImCurrentSelection) query->setValue(Qt::ImCurrentSelection, QString());
        query->accept();
        return true;
    }
    auto* input = static_cast<QInputMethodEvent*>(event);
    // What is being composed is only shown; the commit is what the remote desk gets.
    if (!input->commitString().isEmpty() || input->replacementLength() > 0)
        _ime->commit(input->commitString(), input->replacementStart(), input->replacementLength());
    if (input->preeditString() != _preedit) {
        _preedit = input->preeditString();
        Q_EMIT changed();
    }
    event->accept();
    return true;
}

}  // namespace pellora

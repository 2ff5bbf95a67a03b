#include "host_bridge/tray_background_service.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWindow>

namespace pellora {

namespace {

// A bolt on the accent colour, drawn so that no icon theme or font is needed.
QIcon trayIconImage() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x38, 0xBD, 0xF8));
    painter.drawEllipse(2, 2, 60, 60);
    QPainterPath bolt;
    bolt.moveTo(36, 8);
    bolt.lineTo(16, 36);
    bolt.lineTo(30, 36);
    bolt.lineTo(26, 56);
    bolt.lineTo(48, 26);
    bolt.lineTo(34, 26);
    bolt.closeSubpath();
    painter.setBrush(QColor(0x0B, 0x12, 0x20));
    painter.drawPath(bolt);
    return QIcon(pixmap);
}

}  // namespace

TrayBackgroundService::TrayBackgroundService(LoginItem loginItem,
                                             std::function<bool()> trayAvailable)
    : _loginItem(std::move(loginItem)),
      _trayAvailable(trayAvailable ? std::move(trayAvailable)
                                   : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      _tooltip(QString::fromUtf8(kDefaultTooltip)) {}

TrayBackgroundService::~TrayBackgroundService() {
    if (_mainWindow) _mainWindow->removeEventFilter(this);
}

QWindow* TrayBackgroundService::_window() {
    if (_mainWindow) return _mainWindow.data();
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return windows.isEmpty() ? nullptr : windows.first();
}

void TrayBackgroundService::attach() {
    if (_mainWindow.isNull()) {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        if (!windows.isEmpty()) {
            _mainWindow = windows.first();
            _mainWindow->installEventFilter(this);
        }
    }
    if (_runInBackground) {
        _ensureTray();
    } else if (_mainWindow && !_mainWindow->isVisible()) {
        _ensureTray();  // the hidden window must stay reachable
    } else {
        _removeTray();
    }
    if (_tray) _tray->setToolTip(_tooltip);
}

void TrayBackgroundService::configure(bool runInBackground, const QString& tooltip) {
    _runInBackground = runInBackground;
    if (!tooltip.isEmpty()) _tooltip = tooltip;
    attach();
}

void TrayBackgroundService::_ensureTray() {
    if (!_tray) {
        _tray = std::make_unique<QSystemTrayIcon>(trayIconImage());
        _tray->setToolTip(_tooltip);
        // On Linux desktops a click on the item opens the window; the menu is on the
        // context click.
        connect(_tray.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger) onTrayOpen();
                });
        _tray->show();
    }
    _rebuildMenu();
}

void TrayBackgroundService::_removeTray() {
    if (!_tray) return;
    _tray->hide();
    _tray.reset();
    if (_menu) _menu.release()->deleteLater();
}

void TrayBackgroundService::_rebuildMenu() {
    if (!_tray) return;
    auto menu = std::make_unique<QMenu>();
    connect(menu->addAction(QString::fromUtf8(kOpenText)), &QAction::triggered, this,
            &TrayBackgroundService::onTrayOpen);
    connect(menu->addAction(QString::fromUtf8(kHideText)), &QAction::triggered, this,
            &TrayBackgroundService::onTrayHide);
    menu->addSeparator();
    QAction* background = menu->addAction(QString::fromUtf8(kRunInBackgroundText));
    background->setCheckable(true);
    background->setChecked(_runInBackground);
    connect(background, &QAction::triggered, this, &TrayBackgroundService::onTrayToggleBackground);
    QAction* login = menu->addAction(QString::fromUtf8(kStartAtLoginText));
    login->setCheckable(true);
    login->setChecked(_loginItem.isInstalled());  // read from disk each time
    connect(login, &QAction::triggered, this, &TrayBackgroundService::onTrayToggleLogin);
    menu->addSeparator();
    QAction* quit = menu->addAction(QString::fromUtf8(kQuitText));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &TrayBackgroundService::onTrayQuit);
    _tray->setContextMenu(menu.get());
    // The old menu may be the one whose action is running now: it goes on the event loop.
    if (_menu) _menu.release()->deleteLater();
    _menu = std::move(menu);
}

QAction* TrayBackgroundService::action(const char* text) const {
    if (!_menu) return nullptr;
    const QString wanted = QString::fromUtf8(text);
    for (QAction* a : _menu->actions()) {
        if (a->text() == wanted) return a;
    }
    return nullptr;
}

void TrayBackgroundService::showWindow() {
    if (QWindow* window = _window()) {
        if (window->windowStates() & Qt::WindowMinimized) {
            window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        }
        window->show();
        window->raise();
        window->requestActivate();
    }
    _rebuildMenu();
    if (windowShown) windowShown();
}

bool TrayBackgroundService::hideToTray() {
    QWindow* window = _window();
    const bool hidden = window ? _hideWindow(window) : _trayAvailable();
    if (hidden) _ensureTray();
    _rebuildMenu();
    return hidden;
}

bool TrayBackgroundService::_hideWindow(QWindow* window) {
    if (!_trayAvailable()) {
        window->showMinimized();
        return false;
    }
    _ensureTray();
    window->hide();
    return true;
}

bool TrayBackgroundService::isLaunchAtStartup() {
    return _loginItem.isInstalled();
}

bool TrayBackgroundService::setLaunchAtStartup(bool enabled, bool startMinimized) {
    return _loginItem.setInstalled(enabled, startMinimized);
}

void TrayBackgroundService::shutdown() {
    _quitting = true;
    _removeTray();
}

void TrayBackgroundService::onTrayOpen() {
    showWindow();
}

void TrayBackgroundService::onTrayHide() {
    hideToTray();
}

void TrayBackgroundService::onTrayToggleBackground() {
    _runInBackground = !_runInBackground;
    _notifyStateChanged();
}

void TrayBackgroundService::onTrayToggleLogin() {
    _loginItem.setInstalled(!_loginItem.isInstalled(), true);
    _notifyStateChanged();
}

void TrayBackgroundService::onTrayQuit() {
    _quitting = true;
    QCoreApplication::quit();
}

void TrayBackgroundService::_notifyStateChanged() {
    _rebuildMenu();
    if (stateChangedFromTray) stateChangedFromTray();
}

bool TrayBackgroundService::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _mainWindow.data() && event->type() == QEvent::Close) {
        if (!_quitting && _runInBackground) {
            _hideWindow(_mainWindow.data());
            event->ignore();
            return true;  // refused: the application keeps running with the tray item
        }
        QCoreApplication::quit();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace pellora

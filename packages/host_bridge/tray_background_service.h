#pragma once
// TrayBackgroundService: background mode, the tray item with its menu, the main window's
// visibility and the login item, over Qt Widgets' QSystemTrayIcon.
//
// The main window is the application's first top-level window, found when attach() first runs
// (after the runner created it). While background mode is on, closing that window hides it
// and keeps the tray item; otherwise a close quits the application. The tray item exists while
// background mode is on or while the window is hidden. On a desktop without a tray (nothing
// would show the item) hiding minimises the window instead, so it stays reachable.
//
// Needs a QApplication. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <functional>
#include <memory>

#include "host_bridge/background_service.h"
#include "host_bridge/login_item.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace pellora {

class TrayBackgroundService : public QObject, public BackgroundService {
    Q_OBJECT
  public:
    // Menu texts.
    static constexpr const char* kOpenText = "Open Pellora";
    static constexpr const char* kHideText = "Minimize to Tray";
    static constexpr const char* kRunInBackgroundText = "Run in Background";
    static constexpr const char* kStartAtLoginText = "Start at Login (Minimized)";
    static constexpr const char* kQuitText = "Quit Pellora";
    static constexpr const char* kDefaultTooltip = "Pellora — Remote Desktop";

    // `trayAvailable`: whether the desktop shows tray items now (default: ask Qt).
    explicit TrayBackgroundService(LoginItem loginItem = LoginItem(),
                                   std::function<bool()> trayAvailable = {});
    ~TrayBackgroundService() override;

    void configure(bool runInBackground, const QString& tooltip) override;
    void attach() override;
    void showWindow() override;
    bool hideToTray() override;
    bool isLaunchAtStartup() override;
    bool setLaunchAtStartup(bool enabled, bool startMinimized) override;
    bool runInBackground() const override { return _runInBackground; }
    void shutdown() override;

    // The tray item (null while there is none), its menu, and one of its actions by text.
    QSystemTrayIcon* trayIcon() const { return _tray.get(); }
    QMenu* menu() const { return _menu.get(); }
    QAction* action(const char* text) const;
    QWindow* mainWindow() const { return _mainWindow.data(); }
    const QString& tooltip() const { return _tooltip; }
    bool quitting() const { return _quitting; }

    // Menu actions.
    void onTrayOpen();
    void onTrayHide();
    void onTrayToggleBackground();
    void onTrayToggleLogin();
    void onTrayQuit();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWindow* _window();
    void _ensureTray();
    void _removeTray();
    void _rebuildMenu();
    void _notifyStateChanged();

    // Hides the window to the tray where there is one, else minimises it; true when hidden.
    bool _hideWindow(QWindow* window);

    LoginItem _loginItem;
    std::function<bool()> _trayAvailable;
    QPointer<QWindow> _mainWindow;
    std::unique_ptr<QSystemTrayIcon> _tray;
    std::unique_ptr<QMenu> _menu;
    bool _runInBackground = true;
    bool _quitting = false;
    QString _tooltip;
};

}  // namespace pellora

#pragma once
// BackgroundService: the main window's visibility, the tray item, background mode and the
// login item.
//
// Contract: stateChangedFromTray is called after the user changed background mode or the login
// item from the tray menu, and windowShown after the main window was shown (both so the plug-in
// can send its events). Main thread only.

#include <QString>
#include <functional>

namespace pellora {

class BackgroundService {
  public:
    virtual ~BackgroundService() = default;

    // Stores both (an empty tooltip keeps the previous one), then attaches to the main window
    // and updates the tray item.
    virtual void configure(bool runInBackground, const QString& tooltip) = 0;
    // Attaches to the main window and updates the tray item with the current settings.
    virtual void attach() = 0;
    // Shows the main window, brought back from minimised, raised and activated.
    virtual void showWindow() = 0;
    // Hides the main window to the tray item: true. Where the desktop has no tray the window
    // would be unreachable, so it is minimised instead: false.
    virtual bool hideToTray() = 0;
    virtual bool isLaunchAtStartup() = 0;
    virtual bool setLaunchAtStartup(bool enabled, bool startMinimized) = 0;
    virtual bool runInBackground() const = 0;
    // Termination: marks the service as quitting and removes the tray item.
    virtual void shutdown() = 0;

    std::function<void()> stateChangedFromTray;
    std::function<void()> windowShown;
};

}  // namespace pellora

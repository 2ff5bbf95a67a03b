#pragma once
// Fake platform seams for tests that need a host bridge without a desktop: every seam records
// what it was asked to do in one shared FakeHostState, and the simulate… fields make it fail or
// report other states. Main thread only. Test support only: built into pellora_host_bridge_fake,
// never into the program.

#include <QPointF>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "host_bridge/platform_seams.h"

namespace pellora {

struct FakeHostState {
    // Everything posted or changed, one line per call, e.g. "move 10,20 delta 0,0 drag none",
    // "button left down 10,20 click 2", "scroll 1 0", "key 30 down repeat 0 mods 0",
    // "text abc", "setMode 1 1280x720", "hideCursor", "showCursor", "restoreKeyboardMapping".
    QStringList log;

    // Input.
    std::map<std::uint32_t, EvdevCode> keysymToKey;  // empty: the US layout's basics
    std::optional<QPointF> pointerPosition = QPointF(0, 0);

    // Displays: primary first; modes per display id.
    std::vector<DisplayInfo> displays = {{1, QStringLiteral("FAKE-1"), QRect(0, 0, 1920, 1080)}};
    std::map<std::uint32_t, std::vector<DisplayMode>> modes;
    std::map<std::uint32_t, DisplayMode> currentModes;
    int displayReads = 0;
    bool simulateModeListUnreadable = false;
    bool simulateSetModeFailure = false;

    // Cursor.
    int systemHideCount = 0;  // hides minus shows as the "system" saw them
    int backgroundControlCalls = 0;
    bool simulateHideFailure = false;

    // Permissions.
    bool inputAllowed = true;
    bool screenCaptureAllowed = true;

    // Window, tray and login item.
    bool runInBackground = true;
    QString tooltip = QStringLiteral("Pellora — Remote Desktop");
    bool windowVisible = true;
    bool windowMinimized = false;
    // The desktop shows no tray items: hideToTray minimises the window.
    bool simulateNoTray = false;
    bool launchAtStartup = false;
    bool launchStartMinimized = false;
    bool simulateLoginItemFailure = false;
    bool shutDown = false;
};

// The seams over one shared state. `withBackground` false leaves PlatformSeams::background null.
PlatformSeams makeFakePlatform(std::shared_ptr<FakeHostState> state, bool withBackground = true);

// The BackgroundService of a fake platform, to simulate the user's tray menu choices.
class FakeBackgroundService : public BackgroundService {
  public:
    explicit FakeBackgroundService(std::shared_ptr<FakeHostState> state);
    void configure(bool runInBackground, const QString& tooltip) override;
    void attach() override;
    void showWindow() override;
    bool hideToTray() override;
    bool isLaunchAtStartup() override;
    bool setLaunchAtStartup(bool enabled, bool startMinimized) override;
    bool runInBackground() const override;
    void shutdown() override;

    // The tray menu's "Run in Background" and "Start at Login (Minimized)".
    void simulateToggleRunInBackground();
    void simulateToggleLaunchAtStartup();

  private:
    std::shared_ptr<FakeHostState> _state;
};

}  // namespace pellora

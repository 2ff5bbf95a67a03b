/*
 * Turns the platform calls of a host bridge into changes of one FakeHostState that the seams share
 * with the test. makeFakePlatform hands the same state to each seam, so a field the test sets
 * decides what the next call through a seam returns. Posted input, mode changes and cursor hides
 * and shows append a line to the log before a simulated failure is looked at, so refused attempts
 * appear there too. The background service also reports back through windowShown and
 * stateChangedFromTray when these callbacks are set, after the state has been changed.
 */
#include "host_bridge/platform/fake/fake_platform.h"

namespace pellora {

namespace {

QString buttonName(PointerButton b) {
    switch (b) {
        case PointerButton::left:
            return QStringLiteral("left");
        case PointerButton::right:
            return QStringLiteral("right");
        case PointerButton::middle:
            return QStringLiteral("middle");
    }
    // A value outside the three cases gives an empty name.
    return {};
}

// Numbers take QString's default format of six significant digits, so (10, 20.5) becomes
// "10,20.5".
QString point(QPointF p) {
    return QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
}

class FakeInputInjector : public InputInjector {
  public:
    explicit FakeInputInjector(std::shared_ptr<FakeHostState> s) : _s(std::move(s)) {}

    void postMove(QPointF to, QPointF delta, std::optional<PointerButton> drag) override {
        _s->pointerPosition = to;
        _s->log << QStringLiteral("move %1 delta %2 drag %3")
                       .arg(point(to), point(delta),
                            drag ? buttonName(*drag) : QStringLiteral("none"));
    }
    void postButton(PointerButton button, bool down, QPointF at, int clickState) override {
        _s->pointerPosition = at;
        // The three strings go in through one arg() call, which leaves %4 for the number in the
        // second.
        _s->log << QStringLiteral("button %1 %2 %3 click %4")
                       .arg(buttonName(button),
                            down ? QStringLiteral("down") : QStringLiteral("up"), point(at))
                       .arg(clickState);
    }
    void postScroll(int vertical, int horizontal) override {
        _s->log << QStringLiteral("scroll %1 %2").arg(vertical).arg(horizontal);
    }
    void postKey(EvdevCode key, bool down, bool autorepeat, KeyModifiers momentary) override {
        _s->log << QStringLiteral("key %1 %2 repeat %3 mods %4")
                       .arg(key)
                       .arg(down ? QStringLiteral("down") : QStringLiteral("up"))
                       .arg(autorepeat ? 1 : 0)
                       .arg(momentary);
    }
    void postText(const QString& text) override { _s->log << QStringLiteral("text ") + text; }
    // A non-empty keysymToKey replaces the built-in table as a whole: with only {0x61, 16} in it,
    // 0x61 gives 16 and 0x62 gives nothing. While it is empty, 0x61 gives 30 from the table below.
    std::optional<EvdevCode> keyForKeysym(std::uint32_t keysym) override {
        if (!_s->keysymToKey.empty()) {
            const auto it = _s->keysymToKey.find(keysym);
            if (it == _s->keysymToKey.end()) return std::nullopt;
            return it->second;
        }
        // A few keys of a US layout.
        static const std::map<std::uint32_t, EvdevCode> us = {
            {0x61, 30},    {0x62, 48},    {0x20, 57},    {0xff0d, 28}, {0xff09, 15},  {0xff1b, 1},
            {0xff08, 14},  {0xffe1, 42},  {0xffe2, 54},  {0xffe3, 29}, {0xffe4, 97},  {0xffe9, 56},
            {0xffea, 100}, {0xffeb, 125}, {0xffec, 126}, {0xffe5, 58}, {0xff51, 105}, {0xff53, 106},
            {0xff52, 103}, {0xff54, 108}, {0xff56, 109}, {0xffc3, 64}};
        const auto it = us.find(keysym);
        if (it == us.end()) return std::nullopt;
        return it->second;
    }
    std::optional<QPointF> pointerPosition() override { return _s->pointerPosition; }
    void restoreKeyboardMapping() override { _s->log << QStringLiteral("restoreKeyboardMapping"); }

  private:
    std::shared_ptr<FakeHostState> _s;
};

class FakeDisplayConfiguration : public DisplayConfiguration {
  public:
    explicit FakeDisplayConfiguration(std::shared_ptr<FakeHostState> s) : _s(std::move(s)) {}

    // Counts the reads, so a test can tell a fresh look at the displays from a cached list.
    std::vector<DisplayInfo> displays() override {
        ++_s->displayReads;
        return _s->displays;
    }
    // Display 1 of a default FakeHostState has no entry here, so a test must fill currentModes
    // before a mode can be read or set.
    std::optional<DisplayMode> currentMode(std::uint32_t id) override {
        const auto it = _s->currentModes.find(id);
        if (it == _s->currentModes.end()) return std::nullopt;
        return it->second;
    }
    // Nothing means the list could not be read; an empty list means the display has no modes
    // recorded.
    std::optional<std::vector<DisplayMode>> modes(std::uint32_t id) override {
        if (_s->simulateModeListUnreadable) return std::nullopt;
        const auto it = _s->modes.find(id);
        if (it == _s->modes.end()) return std::vector<DisplayMode>{};
        return it->second;
    }
    int setMode(std::uint32_t id, const DisplayMode& mode) override {
        _s->log << QStringLiteral("setMode %1 %2x%3").arg(id).arg(mode.width).arg(mode.height);
        // Status 1 is a failure and 0 is success. The mode is not compared with the display's list
        // in modes.
        if (_s->simulateSetModeFailure || !_s->currentModes.count(id)) return 1;
        _s->currentModes[id] = mode;
        // The display keeps its top-left corner and takes the new size: 1920x1080 at 0,0 set to
        // 1280x720 becomes 1280x720 at 0,0. Other displays stay where they are.
        for (DisplayInfo& d : _s->displays) {
            if (d.id == id) d.bounds.setSize(QSize(mode.width, mode.height));
        }
        return 0;
    }

  private:
    std::shared_ptr<FakeHostState> _s;
};

class FakeCursorControl : public CursorControl {
  public:
    explicit FakeCursorControl(std::shared_ptr<FakeHostState> s) : _s(std::move(s)) {}
    void enableBackgroundControl() override { ++_s->backgroundControlCalls; }
    bool hideCursor() override {
        _s->log << QStringLiteral("hideCursor");
        // A failed hide is in the log but not in systemHideCount, so the caller owes no show for
        // it.
        if (_s->simulateHideFailure) return false;
        ++_s->systemHideCount;
        return true;
    }
    void showCursor() override {
        _s->log << QStringLiteral("showCursor");
        // There is no floor: a show without an earlier hide takes the count to -1, which a test
        // can check for.
        --_s->systemHideCount;
    }

  private:
    std::shared_ptr<FakeHostState> _s;
};

class FakePermissions : public Permissions {
  public:
    explicit FakePermissions(std::shared_ptr<FakeHostState> s) : _s(std::move(s)) {}
    bool inputAllowed() override { return _s->inputAllowed; }
    // Asking changes nothing and reports the same flag as the plain query; the test grants access
    // by setting the field.
    bool requestInput() override { return _s->inputAllowed; }
    bool screenCaptureAllowed() override { return _s->screenCaptureAllowed; }
    bool requestScreenCapture() override { return _s->screenCaptureAllowed; }

  private:
    std::shared_ptr<FakeHostState> _s;
};

}  // namespace

FakeBackgroundService::FakeBackgroundService(std::shared_ptr<FakeHostState> state)
    : _state(std::move(state)) {}

void FakeBackgroundService::configure(bool runInBackground, const QString& tooltip) {
    _state->runInBackground = runInBackground;
    // An empty tooltip keeps the one already stored, and the log line below shows the stored text,
    // not the argument.
    if (!tooltip.isEmpty()) _state->tooltip = tooltip;
    _state->log << QStringLiteral("configure %1 %2").arg(runInBackground).arg(_state->tooltip);
}

void FakeBackgroundService::attach() {
    _state->log << QStringLiteral("attach");
}

void FakeBackgroundService::showWindow() {
    _state->windowVisible = true;
    _state->windowMinimized = false;
    _state->log << QStringLiteral("showWindow");
    // Called last, so the callback already finds the window visible and not minimised.
    if (windowShown) windowShown();
}

bool FakeBackgroundService::hideToTray() {
    _state->log << QStringLiteral("hideToTray");
    // Without a tray the window is minimised but windowVisible keeps its value, and false tells
    // the caller that nothing went to the tray.
    if (_state->simulateNoTray) {
        _state->windowMinimized = true;
        return false;
    }
    _state->windowVisible = false;
    return true;
}

bool FakeBackgroundService::isLaunchAtStartup() {
    return _state->launchAtStartup;
}

bool FakeBackgroundService::setLaunchAtStartup(bool enabled, bool startMinimized) {
    // A simulated failure leaves both startup fields as they were.
    if (_state->simulateLoginItemFailure) return false;
    _state->launchAtStartup = enabled;
    // Starting minimised is stored only together with launching at startup: (false, true) stores
    // false for both.
    _state->launchStartMinimized = enabled && startMinimized;
    return true;
}

bool FakeBackgroundService::runInBackground() const {
    return _state->runInBackground;
}

void FakeBackgroundService::shutdown() {
    _state->shutDown = true;
}

// The flag flips before the callback runs, so a listener that reads runInBackground() gets the new
// value.
void FakeBackgroundService::simulateToggleRunInBackground() {
    _state->runInBackground = !_state->runInBackground;
    if (stateChangedFromTray) stateChangedFromTray();
}

void FakeBackgroundService::simulateToggleLaunchAtStartup() {
    // Under simulateLoginItemFailure this changes nothing, yet the callback still runs, and a
    // listener reads the old value.
    setLaunchAtStartup(!isLaunchAtStartup(), true);
    if (stateChangedFromTray) stateChangedFromTray();
}

// The seams share ownership of the state, so it lives as long as one of them or the test holds it.
// It must not be null, since the seams use it unchecked.
PlatformSeams makeFakePlatform(std::shared_ptr<FakeHostState> state, bool withBackground) {
    PlatformSeams platform;
    platform.input = std::make_unique<FakeInputInjector>(state);
    platform.displays = std::make_unique<FakeDisplayConfiguration>(state);
    platform.cursor = std::make_unique<FakeCursorControl>(state);
    platform.permissions = std::make_unique<FakePermissions>(state);
    if (withBackground) platform.background = std::make_unique<FakeBackgroundService>(state);
    return platform;
}

}  // namespace pellora

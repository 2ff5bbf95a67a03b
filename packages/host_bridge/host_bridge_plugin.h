#pragma once
// HostBridgePlugin: the native half of the host bridge. It answers the application logic's
// calls on the channel "host_bridge" through the seams of one PlatformSeams and sends the events
// "onTrayStateChanged", "onHostAudioPacket" and "onSystemResumed" back.
//
// Every call is answered exactly once, before the handler returns; wrong or missing arguments
// never fail a call (each method has its defaults, see host_bridge_plugin.cpp); a method name
// outside the table gets not-implemented. At termination (QCoreApplication::aboutToQuit) and
// when the object is destroyed it releases held input, shows the cursor it hid and restores
// display modes, and stops sound capture and playback.
//
// Thread: the Qt main thread only. The messenger must outlive the plug-in (the plug-in drops
// its events silently once the messenger is gone).

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host_bridge/display_cache.h"
#include "host_bridge/display_mode_adapter.h"
#include "host_bridge/input_injection.h"
#include "host_bridge/method_channel.h"
#include "host_bridge/monotonic_clock.h"
#include "host_bridge/platform_seams.h"
#include "host_bridge/system_audio.h"

namespace pellora {

struct HostBridgePluginOptions {
    MonotonicClock clock;                        // default: the system's monotonic clock
    std::function<int()> doubleClickIntervalMs;  // default: the desktop's setting, else 400
    std::optional<QString> displayRestoreFile;   // default: DisplayModeAdapter's XDG path
    double pixelsPerScrollStep = 50.0;
    // The sound server for capture and playback (as PULSE_SERVER takes it); default: the
    // desktop session's.
    std::optional<std::string> soundServer;
};

class HostBridgePlugin : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* kChannelName = "host_bridge";

    // Registration: creates the plug-in on `messenger`, restores display modes an earlier run
    // left behind, starts observing termination and resume, installs the call handler and
    // schedules (on the event loop) attaching to the main window and the tray item.
    static std::unique_ptr<HostBridgePlugin> registerWith(ChannelMessenger& messenger,
                                                          PlatformSeams platform,
                                                          HostBridgePluginOptions options = {});
    ~HostBridgePlugin() override;

    void handleMethodCall(const QString& method, const QVariant& arguments,
                          const MethodReply& reply);

    // Termination clean-up (connected to QCoreApplication::aboutToQuit; safe to call twice).
    void applicationWillTerminate();
    // Sends "onSystemResumed" (application activated, window shown, wake from sleep).
    void systemDidResume();

    bool cursorHidden() const { return _cursorHidden; }
    int cursorHideCount() const { return _cursorHideCount; }
    bool quitting() const { return _quitting; }
    InputInjection& input() { return *_input; }
    DisplayModeAdapter& displayModes() { return *_displayModes; }
    SystemAudio& audio() { return *_audio; }

  private Q_SLOTS:
    void _onPrepareForSleep(bool sleeping);

  private:
    HostBridgePlugin(ChannelMessenger& messenger, PlatformSeams platform,
                     HostBridgePluginOptions options);

    void _setCursorVisible(std::optional<bool> visible);
    void _showCursorFully();
    void _sendEvent(const QString& method, const QVariant& arguments);
    void _observeSystem();

    MethodChannel _channel;
    PlatformSeams _platform;
    MonotonicClock _clock;
    std::unique_ptr<DisplayCache> _displayCache;
    std::unique_ptr<InputInjection> _input;
    std::unique_ptr<DisplayModeAdapter> _displayModes;
    std::unique_ptr<SystemAudio> _audio;

    bool _quitting = false;
    bool _terminated = false;
    bool _cursorHidden = false;
    int _cursorHideCount = 0;
    bool _backgroundCursorEnabled = false;
};

}  // namespace pellora

#pragma once
// HostBridge: the application logic's only gateway to the native host bridge plug-in.
//
// Every operation sends one call on the channel "host_bridge" and turns the channel's failures
// into quiet defaults, so the application keeps working where the plug-in is missing:
//  - Bool operations give false on a null answer, a platform error, a missing plug-in or any
//    other failure, without a log line;
//  - the other operations log a platform error as "HostBridge.<method> failed: <code> <message>"
//    (a missing message is written as null), swallow not-implemented silently, and let any other
//    failure (an argument the codec cannot encode) reach the caller.
// The plug-in's events ("onTrayStateChanged", "onHostAudioPacket", "onSystemResumed") are
// forwarded to the listeners set here; the incoming-call handler is installed once, by the
// first set…Listener call.
//
// Thread: the Qt main thread only. Operations are QCoro tasks that complete on the event loop;
// calls leave in the order the operations are called.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "host_bridge/method_channel.h"

namespace pellora {

// Arguments of HostBridge::keyEvent, named as on the channel (`char` is `character`).
struct HostKeyEvent {
    QString key;        // lower-case key name, "" when unknown
    bool down = true;   // press (true) or release
    int hid = 0;        // USB HID usage as page * 65536 + usage, 0 when unknown
    QString character;  // the text the key produces, "" when none
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool meta = false;
};

class HostBridge {
  public:
    using TrayStateListener = std::function<void(std::optional<bool> runInBackground,
                                                 std::optional<bool> launchAtStartup)>;
    using AudioPacketListener = std::function<void(const QByteArray& packet)>;
    using SystemResumeListener = std::function<void()>;

    static constexpr const char* kChannelName = "host_bridge";

    static QCoro::Task<bool> checkPermission();
    static QCoro::Task<bool> requestPermission();
    static QCoro::Task<bool> checkScreenCapturePermission();
    static QCoro::Task<bool> requestScreenCapturePermission();
    // Why this desktop cannot be hosted (no backend serves it); empty when it can, and when
    // the plug-in does not answer.
    static QCoro::Task<QString> hostUnavailableReason();

    // x and y are clamped to 0..1 (a value that is not a number counts as 1).
    static QCoro::Task<> mouseMove(int displayIndex, double x, double y);
    static QCoro::Task<> mouseDown(int button, int displayIndex, double x, double y);
    static QCoro::Task<> mouseUp(int button, int displayIndex, double x, double y);
    // Deltas are sent unchanged.
    static QCoro::Task<> mouseScroll(double dx, double dy);
    static QCoro::Task<> keyEvent(HostKeyEvent event);
    // An empty text sends no call.
    static QCoro::Task<> typeText(QString text);
    static QCoro::Task<> releaseAll();
    static QCoro::Task<> setCursorVisible(bool visible);

    // False without any call when width or height is below 1.
    static QCoro::Task<bool> setDisplayResolution(int displayIndex, int width, int height);
    // Every failure is swallowed, also those that other operations let through.
    static QCoro::Task<> restoreDisplayResolution();

    static QCoro::Task<> configureBackgroundService(bool runInBackground, QString tooltip);
    static QCoro::Task<bool> getLaunchAtStartup();
    static QCoro::Task<bool> setLaunchAtStartup(bool enabled, bool startMinimized);
    static QCoro::Task<> showWindow();
    // true: hidden to the tray; false: the desktop has no tray, the window was minimised.
    static QCoro::Task<bool> hideToTray();

    static QCoro::Task<bool> startAudioCapture();
    static QCoro::Task<> stopAudioCapture();
    static QCoro::Task<> feedAudioPcm(QByteArray pcm, int channels, int sampleRate);
    static QCoro::Task<> stopAudioPlayback();

    // Each stores its listener (an empty function clears it) and installs the event handler
    // on the first call.
    static void setTrayStateListener(TrayStateListener listener);
    static void setAudioPacketListener(AudioPacketListener listener);
    static void setSystemResumeListener(SystemResumeListener listener);

  private:
    static const MethodChannel& _channel();
    static QCoro::Task<> _invoke(QString method, QVariantMap arguments = {});
    static QCoro::Task<bool> _invokeBool(QString method, QVariantMap arguments = {});
    static void _ensureMethodHandler();
    static void _handleEvent(const QString& method, const QVariant& arguments,
                             const MethodReply& reply);
};

}  // namespace pellora

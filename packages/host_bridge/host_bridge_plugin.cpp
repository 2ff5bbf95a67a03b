#include "host_bridge/host_bridge_plugin.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QStyleHints>
#include <climits>

#include "host_bridge/plugin_args.h"

namespace pellora {

Q_LOGGING_CATEGORY(lcHostBridgePlugin, "pellora.hostbridge.plugin")

namespace {

int desktopDoubleClickInterval() {
    // The desktop's own setting as the platform theme reports it (XSETTINGS, GTK, KDE).
    if (qGuiApp != nullptr) {
        const int ms = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        if (ms > 0) return ms;
    }
    return 400;
}

QString key(const char* text) {
    return QString::fromLatin1(text);
}

}  // namespace

std::unique_ptr<HostBridgePlugin> HostBridgePlugin::registerWith(ChannelMessenger& messenger,
                                                                 PlatformSeams platform,
                                                                 HostBridgePluginOptions options) {
    std::unique_ptr<HostBridgePlugin> plugin(
        new HostBridgePlugin(messenger, std::move(platform), std::move(options)));
    plugin->_displayModes->restorePersistedDisplayModes();
    plugin->_observeSystem();
    HostBridgePlugin* raw = plugin.get();
    plugin->_channel.setMethodCallHandler(
        [raw](const QString& method, const QVariant& arguments, const MethodReply& reply) {
            raw->handleMethodCall(method, arguments, reply);
        });
    // After the runner has created its window.
    QMetaObject::invokeMethod(
        raw,
        [raw] {
            if (raw->_platform.background && !raw->_quitting) raw->_platform.background->attach();
        },
        Qt::QueuedConnection);
    return plugin;
}

HostBridgePlugin::HostBridgePlugin(ChannelMessenger& messenger, PlatformSeams platform,
                                   HostBridgePluginOptions options)
    : _channel(key(kChannelName), ChannelSide::platform, messenger),
      _platform(std::move(platform)),
      _clock(options.clock ? options.clock : systemMonotonicClock()) {
    _displayCache = std::make_unique<DisplayCache>(*_platform.displays, _clock);
    InputInjection::Options inputOptions;
    inputOptions.clock = _clock;
    inputOptions.doubleClickIntervalMs = options.doubleClickIntervalMs
                                             ? options.doubleClickIntervalMs
                                             : std::function<int()>(desktopDoubleClickInterval);
    inputOptions.pixelsPerScrollStep = options.pixelsPerScrollStep;
    _input = std::make_unique<InputInjection>(*_platform.input, *_displayCache, inputOptions);
    _displayModes = std::make_unique<DisplayModeAdapter>(
        *_platform.displays, *_displayCache,
        options.displayRestoreFile.value_or(DisplayModeAdapter::defaultRestoreFilePath()));
    _audio = std::make_unique<SystemAudio>(options.soundServer, [this](const QByteArray& packet) {
        _sendEvent(key("onHostAudioPacket"), packet);
    });
    if (_platform.background) {
        _platform.background->stateChangedFromTray = [this] {
            _sendEvent(
                key("onTrayStateChanged"),
                QVariantMap{{key("runInBackground"), _platform.background->runInBackground()},
                            {key("launchAtStartup"), _platform.background->isLaunchAtStartup()}});
        };
        _platform.background->windowShown = [this] { systemDidResume(); };
    }
}

HostBridgePlugin::~HostBridgePlugin() {
    _channel.setMethodCallHandler({});
    if (_platform.background) {
        _platform.background->stateChangedFromTray = nullptr;
        _platform.background->windowShown = nullptr;
    }
    _audio.reset();
    _input->releaseAll();
    _showCursorFully();
    _displayModes->restoreDisplayResolution();
}

void HostBridgePlugin::_observeSystem() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this,
                &HostBridgePlugin::applicationWillTerminate);
    }
    if (qGuiApp != nullptr) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive) systemDidResume();
                });
    }
    // Wake from suspend: logind announces PrepareForSleep(false). Without a system bus (a
    // container, CI) there is simply no such notification.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        bus.connect(key("org.freedesktop.login1"), key("/org/freedesktop/login1"),
                    key("org.freedesktop.login1.Manager"), key("PrepareForSleep"), this,
                    SLOT(_onPrepareForSleep(bool)));
    }
}

void HostBridgePlugin::_onPrepareForSleep(bool sleeping) {
    if (!sleeping) systemDidResume();
}

void HostBridgePlugin::systemDidResume() {
    _sendEvent(key("onSystemResumed"), QVariant());
}

void HostBridgePlugin::_sendEvent(const QString& method, const QVariant& arguments) {
    if (!_channel.isAlive()) return;
    try {
        _channel.invokeMethod(method, arguments, ResponseCallback());
    } catch (const ChannelEncodingError&) {
        // Events carry only Bools, bytes and null; nothing to report to anyone.
    }
}

void HostBridgePlugin::applicationWillTerminate() {
    _quitting = true;
    if (_terminated) return;
    _terminated = true;
    if (_platform.background) _platform.background->shutdown();
    _audio->stopCapture();
    _audio->stopPlayback();
    _input->releaseAll();
    _showCursorFully();
    _displayModes->restoreDisplayResolution();
}

void HostBridgePlugin::_setCursorVisible(std::optional<bool> visible) {
    if (visible.has_value() && !*visible) {
        if (_cursorHidden) return;
        if (!_backgroundCursorEnabled) {
            // Tried once per run, whatever happens next.
            _backgroundCursorEnabled = true;
            _platform.cursor->enableBackgroundControl();
        }
        if (_platform.cursor->hideCursor()) {
            ++_cursorHideCount;
            _cursorHidden = true;
        }
        return;
    }
    _showCursorFully();
}

void HostBridgePlugin::_showCursorFully() {
    while (_cursorHideCount > 0) {
        _platform.cursor->showCursor();
        --_cursorHideCount;
    }
    _cursorHidden = false;
}

// Method table. Defaults: numbers 0, `displayIndex` 0, `button` 0 (left), keyEvent `down`
// true, `startMinimized` true, `runInBackground` true; every other Bool false, strings "".
void HostBridgePlugin::handleMethodCall(const QString& method, const QVariant& arguments,
                                        const MethodReply& reply) {
    const QVariantMap args = argumentMap(arguments);
    auto is = [&method](const char* name) { return method == QLatin1String(name); };

    if (is("checkAccessibilityPermission")) {
        reply.success(_platform.permissions->inputAllowed());
    } else if (is("requestAccessibilityPermission")) {
        reply.success(_platform.permissions->requestInput());
    } else if (is("checkScreenCapturePermission")) {
        reply.success(_platform.permissions->screenCaptureAllowed());
    } else if (is("requestScreenCapturePermission")) {
        reply.success(_platform.permissions->requestScreenCapture());
    } else if (is("hostUnavailableReason")) {
        reply.success(_platform.permissions->unavailableReason());
    } else if (is("mouseMove")) {
        _input->mouseMove(doubleArg(args, key("x")), doubleArg(args, key("y")),
                          intArg(args, key("displayIndex")).value_or(0));
        reply.success();
    } else if (is("mouseDown") || is("mouseUp")) {
        const qint64 button = intArg(args, key("button")).value_or(0);
        // Buttons are kept as received; a value beyond int is just "some other button" (left).
        const int b = (button < INT_MIN || button > INT_MAX) ? 0 : static_cast<int>(button);
        _input->mouseButton(b, is("mouseDown"), doubleArg(args, key("x")),
                            doubleArg(args, key("y")),
                            intArg(args, key("displayIndex")).value_or(0));
        reply.success();
    } else if (is("mouseScroll")) {
        _input->mouseScroll(doubleArg(args, key("dx")), doubleArg(args, key("dy")));
        reply.success();
    } else if (is("keyEvent")) {
        KeyEventArgs event;
        event.key = stringArg(args, key("key")).value_or(QString());
        event.down = boolArg(args, key("down")).value_or(true);
        event.hid = intArg(args, key("hid")).value_or(0);
        event.character = stringArg(args, key("char")).value_or(QString());
        event.shift = boolArg(args, key("shift")).value_or(false);
        event.ctrl = boolArg(args, key("ctrl")).value_or(false);
        event.alt = boolArg(args, key("alt")).value_or(false);
        event.meta = boolArg(args, key("meta")).value_or(false);
        _input->keyEvent(event);
        reply.success();
    } else if (is("typeText")) {
        _input->typeText(stringArg(args, key("text")).value_or(QString()));
        reply.success();
    } else if (is("releaseAll")) {
        _input->releaseAll();
        reply.success();
    } else if (is("setCursorVisible")) {
        _setCursorVisible(boolArg(args, key("visible")));
        reply.success();
    } else if (is("setDisplayResolution")) {
        reply.success(_displayModes->setDisplayResolution(
            intArg(args, key("displayIndex")).value_or(0), intArg(args, key("width")).value_or(0),
            intArg(args, key("height")).value_or(0)));
    } else if (is("restoreDisplayResolution")) {
        _displayModes->restoreDisplayResolution();
        reply.success();
    } else if (is("configureBackgroundService")) {
        if (_platform.background) {
            _platform.background->configure(boolArg(args, key("runInBackground")).value_or(true),
                                            stringArg(args, key("tooltip")).value_or(QString()));
        }
        reply.success();
    } else if (is("getLaunchAtStartup")) {
        reply.success(_platform.background ? _platform.background->isLaunchAtStartup() : false);
    } else if (is("setLaunchAtStartup")) {
        reply.success(_platform.background
                          ? _platform.background->setLaunchAtStartup(
                                boolArg(args, key("enabled")).value_or(false),
                                boolArg(args, key("startMinimized")).value_or(true))
                          : false);
    } else if (is("hideToTray")) {
        // false: there is no tray, and the window was minimised instead.
        reply.success(_platform.background ? _platform.background->hideToTray() : false);
    } else if (is("showWindow")) {
        if (_platform.background) {
            _platform.background->showWindow();  // sends "onSystemResumed" through windowShown
        } else {
            systemDidResume();
        }
        reply.success();
    } else if (is("startAudioCapture")) {
        // Answered when the capture runs or failed (the one call answered later).
        _audio->startCapture([reply](bool started) { reply.success(started); });
    } else if (is("stopAudioCapture")) {
        _audio->stopCapture();
        reply.success();
    } else if (is("feedAudioPcm")) {
        // Without typed byte data there is nothing to play.
        if (const std::optional<QByteArray> pcm = bytesArg(args, key("pcm"))) {
            _audio->feed(*pcm, int32Arg(args, key("sampleRate")).value_or(48000),
                         int32Arg(args, key("channels")).value_or(2));
        }
        reply.success();
    } else if (is("stopAudioPlayback")) {
        _audio->stopPlayback();
        reply.success();
    } else {
        reply.notImplemented();
    }
}

}  // namespace pellora

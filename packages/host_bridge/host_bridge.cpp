#include "host_bridge/host_bridge.h"

#include <QLoggingCategory>
#include <cmath>
#include <exception>

namespace pellora {

Q_LOGGING_CATEGORY(lcHostBridge, "pellora.hostbridge")

namespace {

struct Listeners {
    bool handlerInstalled = false;
    HostBridge::TrayStateListener trayState;
    HostBridge::AudioPacketListener audioPacket;
    HostBridge::SystemResumeListener systemResume;
};

Listeners& listeners() {
    static Listeners state;
    return state;
}

double clampUnit(double v) {
    if (std::isnan(v)) return 1.0;
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

QVariantMap pointerArgs(int displayIndex, double x, double y) {
    return {{QStringLiteral("x"), clampUnit(x)},
            {QStringLiteral("y"), clampUnit(y)},
            {QStringLiteral("displayIndex"), displayIndex}};
}

std::optional<bool> optionalBool(const QVariantMap& map, const QString& key) {
    const auto it = map.constFind(key);
    if (it == map.cend() || it->metaType().id() != QMetaType::Bool) return std::nullopt;
    return it->toBool();
}

}  // namespace

const MethodChannel& HostBridge::_channel() {
    static const MethodChannel channel(QString::fromLatin1(kChannelName), ChannelSide::application);
    return channel;
}

QCoro::Task<> HostBridge::_invoke(QString method, QVariantMap arguments) {
    const MethodResponse response = co_await _channel().invokeMethod(method, arguments);
    if (response.kind() == MethodResponse::Kind::error) {
        const QString message =
            response.errorMessage().isNull() ? QStringLiteral("null") : response.errorMessage();
        qCInfo(lcHostBridge).noquote() << QStringLiteral("HostBridge.") + method +
                                              QStringLiteral(" failed: ") + response.errorCode() +
                                              QLatin1Char(' ') + message;
    }
    // Not-implemented: the plug-in is missing or does not know the method; stay quiet.
}

QCoro::Task<bool> HostBridge::_invokeBool(QString method, QVariantMap arguments) {
    try {
        const MethodResponse response = co_await _channel().invokeMethod(method, arguments);
        if (!response.isSuccess()) co_return false;
        const QVariant& v = response.value();
        co_return v.metaType().id() == QMetaType::Bool&& v.toBool();
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<QString> HostBridge::hostUnavailableReason() {
    try {
        const MethodResponse response =
            co_await _channel().invokeMethod(QStringLiteral("hostUnavailableReason"), {});
        const QVariant& v = response.value();
        if (!response.isSuccess() || v.metaType().id() != QMetaType::QString) co_return QString();
        co_return v.toString();
    } catch (const std::exception&) {
        co_return QString();
    }
}

QCoro::Task<bool> HostBridge::checkPermission() {
    return _invokeBool(QStringLiteral("checkAccessibilityPermission"));
}

QCoro::Task<bool> HostBridge::requestPermission() {
    return _invokeBool(QStringLiteral("requestAccessibilityPermission"));
}

QCoro::Task<bool> HostBridge::checkScreenCapturePermission() {
    return _invokeBool(QStringLiteral("checkScreenCapturePermission"));
}

QCoro::Task<bool> HostBridge::requestScreenCapturePermission() {
    return _invokeBool(QStringLiteral("requestScreenCapturePermission"));
}

QCoro::Task<> HostBridge::mouseMove(int displayIndex, double x, double y) {
    return _invoke(QStringLiteral("mouseMove"), pointerArgs(displayIndex, x, y));
}

QCoro::Task<> HostBridge::mouseDown(int button, int displayIndex, double x, double y) {
    QVariantMap args = pointerArgs(displayIndex, x, y);
    args.insert(QStringLiteral("button"), button);
    return _invoke(QStringLiteral("mouseDown"), std::move(args));
}

QCoro::Task<> HostBridge::mouseUp(int button, int displayIndex, double x, double y) {
    QVariantMap args = pointerArgs(displayIndex, x, y);
    args.insert(QStringLiteral("button"), button);
    return _invoke(QStringLiteral("mouseUp"), std::move(args));
}

QCoro::Task<> HostBridge::mouseScroll(double dx, double dy) {
    return _invoke(QStringLiteral("mouseScroll"),
                   {{QStringLiteral("dx"), dx}, {QStringLiteral("dy"), dy}});
}

QCoro::Task<> HostBridge::keyEvent(HostKeyEvent event) {
    return _invoke(QStringLiteral("keyEvent"), {{QStringLiteral("key"), event.key},
                                                {QStringLiteral("down"), event.down},
                                                {QStringLiteral("hid"), event.hid},
                                                {QStringLiteral("char"), event.character},
                                                {QStringLiteral("shift"), event.shift},
                                                {QStringLiteral("ctrl"), event.ctrl},
                                                {QStringLiteral("alt"), event.alt},
                                                {QStringLiteral("meta"), event.meta}});
}

QCoro::Task<> HostBridge::typeText(QString text) {
    if (text.isEmpty()) co_return;
    // Built before the co_await: GCC 12 miscompiles string literals in braced lists there.
    QVariantMap args;
    args.insert(QStringLiteral("text"), text);
    co_await _invoke(QStringLiteral("typeText"), std::move(args));
}

QCoro::Task<> HostBridge::releaseAll() {
    return _invoke(QStringLiteral("releaseAll"));
}

QCoro::Task<> HostBridge::setCursorVisible(bool visible) {
    return _invoke(QStringLiteral("setCursorVisible"), {{QStringLiteral("visible"), visible}});
}

QCoro::Task<bool> HostBridge::setDisplayResolution(int displayIndex, int width, int height) {
    if (width < 1 || height < 1) co_return false;
    QVariantMap args;
    args.insert(QStringLiteral("displayIndex"), displayIndex);
    args.insert(QStringLiteral("width"), width);
    args.insert(QStringLiteral("height"), height);
    co_return co_await _invokeBool(QStringLiteral("setDisplayResolution"), std::move(args));
}

QCoro::Task<> HostBridge::restoreDisplayResolution() {
    try {
        co_await _channel().invokeMethod(QStringLiteral("restoreDisplayResolution"));
    } catch (const std::exception&) {
        // Runs on tear-down paths: nothing may escape.
    }
}

QCoro::Task<> HostBridge::configureBackgroundService(bool runInBackground, QString tooltip) {
    return _invoke(QStringLiteral("configureBackgroundService"),
                   {{QStringLiteral("runInBackground"), runInBackground},
                    {QStringLiteral("tooltip"), tooltip}});
}

QCoro::Task<bool> HostBridge::getLaunchAtStartup() {
    return _invokeBool(QStringLiteral("getLaunchAtStartup"));
}

QCoro::Task<bool> HostBridge::setLaunchAtStartup(bool enabled, bool startMinimized) {
    return _invokeBool(
        QStringLiteral("setLaunchAtStartup"),
        {{QStringLiteral("enabled"), enabled}, {QStringLiteral("startMinimized"), startMinimized}});
}

QCoro::Task<> HostBridge::showWindow() {
    return _invoke(QStringLiteral("showWindow"));
}

QCoro::Task<bool> HostBridge::hideToTray() {
    // Only an explicit false means the window was minimised for want of a tray; a plug-in
    // that answers nothing hid it.
    try {
        const QString method = QStringLiteral("hideToTray");
        const QVariantMap none;
        auto call = _channel().invokeMethod(method, none);
        const MethodResponse response = co_await call;
        const QVariant& v = response.value();
        co_return !(response.isSuccess() && v.metaType().id() == QMetaType::Bool && !v.toBool());
    } catch (const std::exception&) {
        co_return true;
    }
}

QCoro::Task<bool> HostBridge::startAudioCapture() {
    return _invokeBool(QStringLiteral("startAudioCapture"));
}

QCoro::Task<> HostBridge::stopAudioCapture() {
    return _invoke(QStringLiteral("stopAudioCapture"));
}

QCoro::Task<> HostBridge::feedAudioPcm(QByteArray pcm, int channels, int sampleRate) {
    return _invoke(QStringLiteral("feedAudioPcm"), {{QStringLiteral("pcm"), pcm},
                                                    {QStringLiteral("sampleRate"), sampleRate},
                                                    {QStringLiteral("channels"), channels}});
}

QCoro::Task<> HostBridge::stopAudioPlayback() {
    return _invoke(QStringLiteral("stopAudioPlayback"));
}

void HostBridge::setTrayStateListener(TrayStateListener listener) {
    listeners().trayState = std::move(listener);
    _ensureMethodHandler();
}

void HostBridge::setAudioPacketListener(AudioPacketListener listener) {
    listeners().audioPacket = std::move(listener);
    _ensureMethodHandler();
}

void HostBridge::setSystemResumeListener(SystemResumeListener listener) {
    listeners().systemResume = std::move(listener);
    _ensureMethodHandler();
}

void HostBridge::_ensureMethodHandler() {
    if (listeners().handlerInstalled) return;
    listeners().handlerInstalled = true;
    _channel().setMethodCallHandler(&HostBridge::_handleEvent);
}

void HostBridge::_handleEvent(const QString& method, const QVariant& arguments,
                              const MethodReply& reply) {
    // Answer first: the plug-in never waits for the listeners' work.
    reply.success();
    const Listeners& l = listeners();
    if (method == QLatin1String("onTrayStateChanged")) {
        if (arguments.metaType().id() == QMetaType::QVariantMap && l.trayState) {
            const QVariantMap map = arguments.toMap();
            // Copy: the listener may replace itself.
            const TrayStateListener listener = l.trayState;
            listener(optionalBool(map, QStringLiteral("runInBackground")),
                     optionalBool(map, QStringLiteral("launchAtStartup")));
        }
    } else if (method == QLatin1String("onHostAudioPacket")) {
        if (arguments.metaType().id() == QMetaType::QByteArray && l.audioPacket) {
            const AudioPacketListener listener = l.audioPacket;
            listener(arguments.toByteArray());
        }
    } else if (method == QLatin1String("onSystemResumed")) {
        if (l.systemResume) {
            const SystemResumeListener listener = l.systemResume;
            listener();
        }
    }
}

}  // namespace pellora

// HostBridge client and the method channel under it: defaults without a plug-in, argument
// maps, Bool results, the log line of a platform error, and the event listeners.
#include "host_bridge/host_bridge.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QPoint>
#include <QStringList>

namespace pellora {
namespace {

QStringList& capturedLog() {
    static QStringList lines;
    return lines;
}

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    capturedLog() << message;
}

struct ReceivedCall {
    QString method;
    QVariant arguments;
};

// Stands in for the plug-in: records every call and answers with `answer`.
class HostBridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        capturedLog().clear();
        _previousHandler = qInstallMessageHandler(captureMessage);
    }
    void TearDown() override {
        qInstallMessageHandler(_previousHandler);
        ChannelMessenger::instance().setHandler(ChannelSide::platform,
                                                QString::fromLatin1(HostBridge::kChannelName), {});
        HostBridge::setTrayStateListener({});
        HostBridge::setAudioPacketListener({});
        HostBridge::setSystemResumeListener({});
    }

    void installPlugin(std::function<MethodResponse(const QString&)> answer) {
        ChannelMessenger::instance().setHandler(
            ChannelSide::platform, QString::fromLatin1(HostBridge::kChannelName),
            [this, answer](const QString& method, const QVariant& args, const MethodReply& reply) {
                calls.push_back({method, args});
                reply.answer(answer(method));
            });
    }

    // Sends an event from the plug-in side and lets the event loop deliver it.
    void sendEvent(const QString& method, const QVariant& args) {
        MethodChannel plugin(QString::fromLatin1(HostBridge::kChannelName), ChannelSide::platform);
        bool answered = false;
        plugin.invokeMethod(method, args, [&answered](const MethodResponse&) { answered = true; });
        for (int i = 0; i < 100 && !answered; ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(answered);
    }

    std::vector<ReceivedCall> calls;
    QtMessageHandler _previousHandler = nullptr;
};

TEST_F(HostBridgeTest, WithoutPluginEveryOperationGivesItsDefaultSilently) {
    EXPECT_FALSE(QCoro::waitFor(HostBridge::checkPermission()));
    EXPECT_FALSE(QCoro::waitFor(HostBridge::requestScreenCapturePermission()));
    EXPECT_FALSE(QCoro::waitFor(HostBridge::setLaunchAtStartup(true, true)));
    EXPECT_FALSE(QCoro::waitFor(HostBridge::setDisplayResolution(0, 1280, 720)));
    EXPECT_FALSE(QCoro::waitFor(HostBridge::startAudioCapture()));
    QCoro::waitFor(HostBridge::releaseAll());
    QCoro::waitFor(HostBridge::mouseMove(0, 0.5, 0.5));
    QCoro::waitFor(HostBridge::restoreDisplayResolution());
    EXPECT_TRUE(capturedLog().isEmpty()) << capturedLog().join(u'\n').toStdString();
}

TEST_F(HostBridgeTest, ArgumentMapsCarryTheChannelKeys) {
    installPlugin([](const QString&) { return MethodResponse::success(); });
    QCoro::waitFor(HostBridge::mouseMove(0, 1.7, -0.2));
    QCoro::waitFor(HostBridge::mouseDown(1, 2, 0.25, 0.75));
    QCoro::waitFor(HostBridge::mouseScroll(-0.5, 120.25));
    QCoro::waitFor(HostBridge::keyEvent({.key = QStringLiteral("a"),
                                         .down = false,
                                         .hid = 0x00070004,
                                         .character = QStringLiteral("a"),
                                         .ctrl = true}));
    QCoro::waitFor(HostBridge::setLaunchAtStartup(true, false));
    QCoro::waitFor(HostBridge::feedAudioPcm(QByteArray("\x01\x02", 2), 2, 48000));
    ASSERT_EQ(calls.size(), 6u);

    const QVariantMap move = calls[0].arguments.toMap();
    EXPECT_EQ(calls[0].method, QStringLiteral("mouseMove"));
    EXPECT_EQ(move.value(QStringLiteral("x")).toDouble(), 1.0);
    EXPECT_EQ(move.value(QStringLiteral("y")).toDouble(), 0.0);
    EXPECT_EQ(move.value(QStringLiteral("displayIndex")).toInt(), 0);

    const QVariantMap down = calls[1].arguments.toMap();
    EXPECT_EQ(down.value(QStringLiteral("button")).toInt(), 1);
    EXPECT_EQ(down.value(QStringLiteral("displayIndex")).toInt(), 2);
    EXPECT_EQ(down.value(QStringLiteral("y")).toDouble(), 0.75);

    const QVariantMap scroll = calls[2].arguments.toMap();
    EXPECT_EQ(scroll.value(QStringLiteral("dx")).toDouble(), -0.5);
    EXPECT_EQ(scroll.value(QStringLiteral("dy")).toDouble(), 120.25);

    const QVariantMap key = calls[3].arguments.toMap();
    EXPECT_EQ(key.size(), 8);
    EXPECT_EQ(key.value(QStringLiteral("key")).toString(), QStringLiteral("a"));
    EXPECT_EQ(key.value(QStringLiteral("down")).metaType().id(), QMetaType::Bool);
    EXPECT_FALSE(key.value(QStringLiteral("down")).toBool());
    EXPECT_EQ(key.value(QStringLiteral("hid")).toInt(), 0x00070004);
    EXPECT_EQ(key.value(QStringLiteral("char")).toString(), QStringLiteral("a"));
    EXPECT_TRUE(key.value(QStringLiteral("ctrl")).toBool());
    EXPECT_FALSE(key.value(QStringLiteral("meta")).toBool());

    const QVariantMap login = calls[4].arguments.toMap();
    EXPECT_TRUE(login.value(QStringLiteral("enabled")).toBool());
    EXPECT_FALSE(login.value(QStringLiteral("startMinimized")).toBool());

    const QVariantMap pcm = calls[5].arguments.toMap();
    EXPECT_EQ(pcm.value(QStringLiteral("pcm")).metaType().id(), QMetaType::QByteArray);
    EXPECT_EQ(pcm.value(QStringLiteral("channels")).toInt(), 2);
    EXPECT_EQ(pcm.value(QStringLiteral("sampleRate")).toInt(), 48000);
}

TEST_F(HostBridgeTest, OperationsThatSendNothing) {
    installPlugin([](const QString&) { return MethodResponse::success(true); });
    QCoro::waitFor(HostBridge::typeText(QString()));
    EXPECT_FALSE(QCoro::waitFor(HostBridge::setDisplayResolution(0, 0, 600)));
    EXPECT_FALSE(QCoro::waitFor(HostBridge::setDisplayResolution(0, 800, -1)));
    EXPECT_TRUE(calls.empty());
}

TEST_F(HostBridgeTest, BoolResultIsTrueOnlyForATrueAnswer) {
    struct Case {
        MethodResponse answer;
        bool expected;
    };
    const Case cases[] = {
        {MethodResponse::success(true), true},
        {MethodResponse::success(false), false},
        {MethodResponse::success(), false},   // null
        {MethodResponse::success(1), false},  // not a Bool
        {MethodResponse::error(QStringLiteral("E"), QStringLiteral("broken")), false},
        {MethodResponse::notImplemented(), false},
    };
    for (const Case& c : cases) {
        installPlugin([&c](const QString&) { return c.answer; });
        EXPECT_EQ(QCoro::waitFor(HostBridge::checkScreenCapturePermission()), c.expected);
        EXPECT_EQ(QCoro::waitFor(HostBridge::setDisplayResolution(0, 1280, 720)), c.expected);
    }
    EXPECT_TRUE(capturedLog().isEmpty());
}

TEST_F(HostBridgeTest, PlatformErrorIsLoggedWithMethodCodeAndMessage) {
    installPlugin([](const QString& method) {
        if (method == QStringLiteral("setCursorVisible")) {
            return MethodResponse::error(QStringLiteral("E_CURSOR"));  // no message
        }
        return MethodResponse::error(QStringLiteral("E_KEYS"), QStringLiteral("no keyboard"));
    });
    QCoro::waitFor(HostBridge::setCursorVisible(false));
    QCoro::waitFor(HostBridge::releaseAll());
    QCoro::waitFor(HostBridge::restoreDisplayResolution());  // swallowed without a line
    ASSERT_EQ(capturedLog().size(), 2);
    EXPECT_EQ(capturedLog()[0],
              QStringLiteral("HostBridge.setCursorVisible failed: E_CURSOR null"));
    EXPECT_EQ(capturedLog()[1], QStringLiteral("HostBridge.releaseAll failed: E_KEYS no keyboard"));
}

TEST_F(HostBridgeTest, CallsArriveInOrderAndAnswersComeThroughTheEventLoop) {
    installPlugin([](const QString&) { return MethodResponse::success(); });
    MethodChannel app(QString::fromLatin1(HostBridge::kChannelName), ChannelSide::application);
    std::vector<int> answered;
    for (int i = 0; i < 5; ++i) {
        app.invokeMethod(QStringLiteral("m%1").arg(i), QVariantMap(),
                         [&answered, i](const MethodResponse&) { answered.push_back(i); });
    }
    // Nothing is delivered inline.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(answered.empty());
    for (int i = 0; i < 100 && answered.size() < 5; ++i) QCoreApplication::processEvents();
    ASSERT_EQ(calls.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(calls[i].method, QStringLiteral("m%1").arg(i));
    EXPECT_EQ(answered, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(HostBridgeTest, EveryCallIsAnsweredExactlyOnce) {
    MethodChannel app(QStringLiteral("answers"), ChannelSide::application);
    MethodChannel plugin(QStringLiteral("answers"), ChannelSide::platform);
    plugin.setMethodCallHandler([](const QString& method, const QVariant&, const MethodReply& r) {
        if (method == QStringLiteral("twice")) {
            r.success(1);
            r.success(2);  // dropped
        }
        // "drop": returns without answering
    });
    auto answerOf = [&app](const char* method) {
        return QCoro::waitFor(app.invokeMethod(QString::fromLatin1(method)));
    };
    const MethodResponse twice = answerOf("twice");
    EXPECT_TRUE(twice.isSuccess());
    EXPECT_EQ(twice.value().toInt(), 1);
    const MethodResponse dropped = answerOf("drop");
    EXPECT_EQ(dropped.kind(), MethodResponse::Kind::error);
    EXPECT_EQ(dropped.errorCode(), QStringLiteral("unanswered"));
    plugin.setMethodCallHandler({});
    EXPECT_EQ(answerOf("twice").kind(), MethodResponse::Kind::notImplemented);
}

TEST_F(HostBridgeTest, ArgumentTheCodecCannotCarryReachesTheCaller) {
    installPlugin([](const QString&) { return MethodResponse::success(); });
    MethodChannel app(QString::fromLatin1(HostBridge::kChannelName), ChannelSide::application);
    EXPECT_THROW(app.invokeMethod(QStringLiteral("mouseMove"),
                                  QVariantMap{{QStringLiteral("p"), QPoint(1, 2)}}),
                 ChannelEncodingError);
    EXPECT_TRUE(isChannelEncodable(
        QVariantMap{{QStringLiteral("list"), QVariantList{1, 2.5, QStringLiteral("s"), QVariant()}},
                    {QStringLiteral("bytes"), QByteArray("x")}}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(calls.empty());
}

TEST_F(HostBridgeTest, EventsReachTheirListenersOnly) {
    // Before any listener: ignored (and answered).
    sendEvent(QStringLiteral("onTrayStateChanged"),
              QVariantMap{{QStringLiteral("runInBackground"), true}});

    int trayCalls = 0;
    std::optional<bool> background;
    std::optional<bool> login;
    HostBridge::setTrayStateListener([&](std::optional<bool> b, std::optional<bool> l) {
        ++trayCalls;
        background = b;
        login = l;
    });
    HostBridge::setTrayStateListener([&](std::optional<bool> b, std::optional<bool> l) {
        ++trayCalls;
        background = b;
        login = l;
    });
    sendEvent(QStringLiteral("onTrayStateChanged"),
              QVariantMap{{QStringLiteral("runInBackground"), false},
                          {QStringLiteral("launchAtStartup"), QStringLiteral("yes")}});
    EXPECT_EQ(trayCalls, 1);
    EXPECT_EQ(background, std::optional<bool>(false));
    EXPECT_EQ(login, std::nullopt);  // not a Bool
    sendEvent(QStringLiteral("onTrayStateChanged"), QStringLiteral("not a map"));
    EXPECT_EQ(trayCalls, 1);

    QByteArray packet;
    int packets = 0;
    HostBridge::setAudioPacketListener([&](const QByteArray& p) {
        ++packets;
        packet = p;
    });
    sendEvent(QStringLiteral("onHostAudioPacket"), QByteArray("PA\x01", 3));
    sendEvent(QStringLiteral("onHostAudioPacket"), QStringLiteral("PA"));  // not bytes
    EXPECT_EQ(packets, 1);
    EXPECT_EQ(packet, QByteArray("PA\x01", 3));

    int resumes = 0;
    HostBridge::setSystemResumeListener([&] { ++resumes; });
    sendEvent(QStringLiteral("onSystemResumed"), QVariant());
    sendEvent(QStringLiteral("onSomethingElse"), QVariant());
    EXPECT_EQ(resumes, 1);
}

}  // namespace
}  // namespace pellora

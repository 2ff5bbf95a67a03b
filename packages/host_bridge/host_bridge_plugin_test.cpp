// The plug-in's dispatch over the fake platform: argument rules and defaults, input
// bookkeeping, display modes with the restore file, cursor balance, tray events, termination.
#include "host_bridge/host_bridge_plugin.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "host_bridge/platform/fake/fake_platform.h"

namespace pellora {
namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

class PluginTest : public ::testing::Test {
  protected:
    void SetUp() override { start(); }

    void start(bool withBackground = true) {
        plugin.reset();
        state = std::make_shared<FakeHostState>();
        state->modes[1] = {{10, 1920, 1080, 1920, 1080, 60, true},
                           {11, 1280, 720, 1280, 720, 60, true},
                           {12, 1024, 768, 1024, 768, 60, true},
                           {13, 800, 600, 800, 600, 60, true}};
        state->currentModes[1] = state->modes[1][0];
        HostBridgePluginOptions options;
        options.clock = [this] { return nowMs; };
        options.doubleClickIntervalMs = [] { return 400; };
        options.displayRestoreFile = restoreFile();
        // No sound server answers there: sound is tried and fails the same on every machine.
        options.soundServer = "unix:" + dir.path().toStdString() + "/no-sound-server";
        auto platform = makeFakePlatform(state, withBackground);
        background = static_cast<FakeBackgroundService*>(platform.background.get());
        plugin = HostBridgePlugin::registerWith(messenger, std::move(platform), options);
        QCoreApplication::processEvents();  // the scheduled attach
        state->log.clear();
    }

    QString restoreFile() const { return dir.path() + s("/Pellora/display_restore.json"); }

    MethodResponse call(const char* method, const QVariant& args = QVariantMap()) {
        return QCoro::waitFor(app.invokeMethod(s(method), args));
    }

    QStringList takeLog() {
        QStringList log = state->log;
        state->log.clear();
        return log;
    }

    QTemporaryDir dir;
    ChannelMessenger messenger;
    MethodChannel app{s("host_bridge"), ChannelSide::application, messenger};
    std::shared_ptr<FakeHostState> state;
    FakeBackgroundService* background = nullptr;
    std::unique_ptr<HostBridgePlugin> plugin;
    qint64 nowMs = 100000;
};

TEST_F(PluginTest, AnswersEveryMethodOfTheTableAndNothingElse) {
    struct Case {
        const char* method;
        QVariant expected;  // invalid: null
    };
    const Case cases[] = {
        {"checkAccessibilityPermission", true},
        {"requestAccessibilityPermission", true},
        {"checkScreenCapturePermission", true},
        {"requestScreenCapturePermission", true},
        {"mouseMove", {}},
        {"mouseDown", {}},
        {"mouseUp", {}},
        {"mouseScroll", {}},
        {"keyEvent", {}},
        {"typeText", {}},
        {"releaseAll", {}},
        {"setCursorVisible", {}},
        {"setDisplayResolution", false},
        {"restoreDisplayResolution", {}},
        {"configureBackgroundService", {}},
        {"getLaunchAtStartup", false},
        {"setLaunchAtStartup", true},
        {"hideToTray", true},
        {"showWindow", {}},
        {"startAudioCapture", false},
        {"stopAudioCapture", {}},
        {"feedAudioPcm", {}},
        {"stopAudioPlayback", {}},
    };
    for (const Case& c : cases) {
        const MethodResponse r = call(c.method);
        ASSERT_TRUE(r.isSuccess()) << c.method;
        EXPECT_EQ(r.value(), c.expected) << c.method;
    }
    EXPECT_EQ(call("MouseMove").kind(), MethodResponse::Kind::notImplemented);
    EXPECT_EQ(call("nothing").kind(), MethodResponse::Kind::notImplemented);
}

TEST_F(PluginTest, ArgumentsOfAnyTypeOrNoneNeverFailACall) {
    const QVariant odd[] = {QVariant(),
                            s("text"),
                            QVariantList{1, 2},
                            QByteArray("x"),
                            3.5,
                            QVariantMap{{s("x"), s("1")},
                                        {s("y"), QVariantList{}},
                                        {s("displayIndex"), 1e300},
                                        {s("button"), s("left")},
                                        {s("down"), 1},
                                        {s("key"), 5},
                                        {s("hid"), -1.0 / 0.0},
                                        {s("char"), QByteArray("a")},
                                        {s("width"), s("800")},
                                        {s("dx"), QVariantMap{}},
                                        {s("visible"), s("no")},
                                        {s("text"), 7},
                                        {s("pcm"), s("pcm")},
                                        {s("tooltip"), 1}}};
    for (const char* method :
         {"mouseMove", "mouseDown", "mouseUp", "mouseScroll", "keyEvent", "typeText",
          "setCursorVisible", "setDisplayResolution", "configureBackgroundService",
          "setLaunchAtStartup", "feedAudioPcm"}) {
        for (const QVariant& args : odd) {
            EXPECT_TRUE(call(method, args).isSuccess()) << method;
        }
    }
}

TEST_F(PluginTest, MouseDownDefaultsToLeftButtonOnTheMainDisplay) {
    state->displays = {{1, s("A"), QRect(0, 0, 1920, 1080)},
                       {2, s("B"), QRect(1920, 0, 1280, 1024)}};
    call("mouseDown", QVariantMap{{s("x"), 1.0}, {s("y"), 0.5}});
    call("mouseUp", QVariantMap{{s("x"), 1.0}, {s("y"), 0.5}, {s("displayIndex"), 7}});
    call("mouseMove", QVariantMap{{s("x"), 0}, {s("y"), 1}, {s("displayIndex"), 1.9}});
    call("mouseMove", QVariantMap{{s("x"), 0.0 / 0.0}, {s("y"), -3}, {s("displayIndex"), -1}});
    EXPECT_EQ(takeLog(), (QStringList{s("button left down 1919,539.5 click 1"),
                                      s("button left up 1919,539.5 click 1"),
                                      s("move 1920,1023 delta 1,483.5 drag none"),
                                      s("move 1919,0 delta -1,-1023 drag none")}));
}

TEST_F(PluginTest, DragsFollowTheHeldButtons) {
    auto button = [this](const char* method, int b) {
        call(method, QVariantMap{{s("button"), b}, {s("x"), 0.5}, {s("y"), 0.5}});
    };
    button("mouseDown", 1);
    button("mouseDown", 0);
    call("mouseMove", QVariantMap{{s("x"), 0.6}, {s("y"), 0.5}});
    button("mouseUp", 0);
    call("mouseMove", QVariantMap{{s("x"), 0.7}, {s("y"), 0.5}});
    button("mouseUp", 1);
    button("mouseDown", 2);
    call("mouseMove", QVariantMap{{s("x"), 0.8}, {s("y"), 0.5}});
    const QStringList log = takeLog();
    ASSERT_EQ(log.size(), 8);
    EXPECT_TRUE(log[2].endsWith(s("drag left")));
    EXPECT_TRUE(log[4].endsWith(s("drag right")));
    EXPECT_TRUE(log[7].endsWith(s("drag middle")));
    EXPECT_EQ(log[6], s("button middle down 959.5,539.5 click 1"));
}

TEST_F(PluginTest, ClickCountingUsesTimeAndDistance) {
    auto click = [this](double x, qint64 atMs) {
        nowMs = atMs;
        const QVariantMap args{{s("x"), x / 1919.0}, {s("y"), 0.0}};
        call("mouseDown", args);
        call("mouseUp", args);
    };
    click(100, 1000);
    click(103, 1200);  // 3 px, 200 ms: double
    click(106, 1400);  // triple
    click(111, 1500);  // 5 px away: single again
    click(111, 2000);  // 500 ms later: single
    click(111, 2300);  // double
    const QStringList log = takeLog();
    QStringList states;
    for (const QString& line : log) states << line.section(u' ', -1);
    EXPECT_EQ(states, (QStringList{s("1"), s("1"), s("2"), s("2"), s("3"), s("3"), s("1"), s("1"),
                                   s("1"), s("1"), s("2"), s("2")}));
    // A release far from its press is a single click whatever came before.
    nowMs = 2400;
    call("mouseDown", QVariantMap{{s("x"), 111 / 1919.0}, {s("y"), 0.0}});
    call("mouseUp", QVariantMap{{s("x"), 121 / 1919.0}, {s("y"), 0.0}});
    EXPECT_EQ(takeLog().last(), s("button left up 121,0 click 1"));
}

TEST_F(PluginTest, ScrollAccumulatesSmallDeltasAndClampsHugeOnes) {
    for (int i = 0; i < 9; ++i) {
        call("mouseScroll", QVariantMap{{s("dx"), 0.0}, {s("dy"), 6.0}});
    }
    EXPECT_EQ(takeLog(), QStringList{s("scroll 1 0")});  // 54 px: one step of 50
    call("mouseScroll", QVariantMap{{s("dx"), -120.0}, {s("dy"), -25000.0}});
    EXPECT_EQ(takeLog(), QStringList{s("scroll -200 -2")});
    call("mouseScroll", QVariantMap{{s("dx"), 1.0 / 0.0}, {s("dy"), s("5")}});
    nowMs += 5000;  // a stale remainder is dropped
    call("mouseScroll", QVariantMap{{s("dy"), 49.0}});
    EXPECT_TRUE(takeLog().isEmpty());
}

TEST_F(PluginTest, KeysHoldModifiersTypeCharactersAndRepeat) {
    auto key = [this](QVariantMap args) { call("keyEvent", args); };
    // Shift by HID usage: held, then a move carries nothing extra (the fake logs no flags), a
    // second press is swallowed, a letter key pressed with ctrl goes as key 30 (KEY_A) with
    // Control.
    key({{s("key"), s("shift")}, {s("hid"), 0x000700E1}, {s("down"), true}});
    key({{s("key"), s("shift")}, {s("hid"), 0x000700E1}, {s("down"), true}});
    key({{s("key"), s("a")},
         {s("hid"), 0x00070004},
         {s("char"), s("a")},
         {s("ctrl"), true},
         {s("shift"), true}});
    key({{s("key"), s("a")},
         {s("hid"), 0x00070004},
         {s("char"), s("a")},
         {s("ctrl"), true},
         {s("shift"), true}});
    key({{s("key"), s("a")}, {s("hid"), 0x00070004}, {s("down"), false}, {s("ctrl"), true}});
    EXPECT_EQ(takeLog(),
              (QStringList{s("key 42 down repeat 0 mods 0"), s("key 30 down repeat 0 mods 2"),
                           s("key 30 down repeat 1 mods 2"), s("key 30 up repeat 0 mods 2")}));
    EXPECT_EQ(plugin->input().pressedModifiers(), (std::set<EvdevCode>{42}));

    // A plain letter is typed as its character; its release posts nothing.
    key({{s("key"), s("a")}, {s("hid"), 0x00070004}, {s("char"), s("é")}});
    key({{s("key"), s("a")}, {s("hid"), 0x00070004}, {s("char"), s("é")}, {s("down"), false}});
    // Unknown key: the character, else a one-character key name, else nothing.
    key({{s("key"), s("unidentified")}, {s("char"), s("€")}});
    key({{s("key"), s("ß")}});
    key({{s("key"), s("nonsense")}});
    // A name without usage: Enter by keysym.
    key({{s("key"), s("Enter")}, {s("char"), s("\r")}});
    key({{s("key"), s("Enter")}, {s("char"), s("\r")}, {s("down"), false}});
    EXPECT_EQ(takeLog(),
              (QStringList{s("text é"), s("text €"), s("text ß"), s("key 28 down repeat 0 mods 0"),
                           s("key 28 up repeat 0 mods 0")}));

    // Caps Lock toggles on its first press only; releasing and pressing again toggles back.
    const QVariantMap caps{{s("key"), s("capslock")}, {s("hid"), 0x00070039}};
    QVariantMap capsUp = caps;
    capsUp[s("down")] = false;
    key(caps);
    key(caps);
    EXPECT_TRUE(plugin->input().capsLockOn());
    key(capsUp);
    key(caps);
    key(capsUp);
    EXPECT_FALSE(plugin->input().capsLockOn());
    EXPECT_EQ(takeLog().size(), 4);  // the repeat posted nothing
}

TEST_F(PluginTest, AKeyHeldByNameIsTheSameKeyAsByUsage) {
    // The name resolves through the layout (keysym Shift_L), the usage directly: both must
    // land on one evdev code, or the release would leave Shift held.
    call("keyEvent", QVariantMap{{s("key"), s("shift")}});
    EXPECT_EQ(plugin->input().pressedModifiers(), (std::set<EvdevCode>{42}));
    call("keyEvent", QVariantMap{{s("hid"), 0x000700E1}, {s("down"), false}});
    EXPECT_TRUE(plugin->input().pressedKeys().empty());
    EXPECT_EQ(takeLog(),
              (QStringList{s("key 42 down repeat 0 mods 0"), s("key 42 up repeat 0 mods 0")}));
}

TEST_F(PluginTest, NonMapArgumentsMakeAnUnnamedKeyDownThatPostsNothing) {
    EXPECT_TRUE(call("keyEvent", s("not a map")).isSuccess());
    EXPECT_TRUE(takeLog().isEmpty());
}

TEST_F(PluginTest, TypeTextTurnsLineBreaksAndTabsIntoKeys) {
    call("typeText", QVariantMap{{s("text"), s("ab\ncd\r\n\te\u0301f")}});
    EXPECT_EQ(
        takeLog(),
        (QStringList{s("text ab"), s("key 28 down repeat 0 mods 0"), s("key 28 up repeat 0 mods 0"),
                     s("text cd"), s("key 28 down repeat 0 mods 0"), s("key 28 up repeat 0 mods 0"),
                     s("key 15 down repeat 0 mods 0"), s("key 15 up repeat 0 mods 0"),
                     s("text e\u0301f")}));
}

TEST_F(PluginTest, ReleaseAllLetsGoOfKeysThenModifiersThenButtons) {
    state->pointerPosition = QPointF(33, 44);
    call("keyEvent", QVariantMap{{s("key"), s("shift")}, {s("hid"), 0x000700E1}});
    call("keyEvent", QVariantMap{{s("hid"), 0x00070004}, {s("ctrl"), true}});
    call("keyEvent", QVariantMap{{s("hid"), 0x00070005}, {s("ctrl"), true}});
    // Buttons pressed through a fresh plug-in state have no last point yet: use a new one.
    takeLog();
    call("releaseAll");
    EXPECT_EQ(takeLog(),
              (QStringList{s("key 30 up repeat 0 mods 0"), s("key 48 up repeat 0 mods 0"),
                           s("key 42 up repeat 0 mods 0"), s("restoreKeyboardMapping")}));
    start();
    state->pointerPosition = QPointF(33, 44);
    plugin->input().mouseButton(0, true, 0.5, 0.5, 0);
    plugin->input().mouseButton(2, true, 0.5, 0.5, 0);
    takeLog();
    call("releaseAll");
    EXPECT_EQ(takeLog(), (QStringList{s("button left up 959.5,539.5 click 1"),
                                      s("button middle up 959.5,539.5 click 1"),
                                      s("restoreKeyboardMapping")}));
    EXPECT_TRUE(plugin->input().pressedButtons().empty());
}

TEST_F(PluginTest, CursorHidesOnceAndShowsBackToZero) {
    call("setCursorVisible", QVariantMap{{s("visible"), false}});
    call("setCursorVisible", QVariantMap{{s("visible"), false}});
    EXPECT_EQ(plugin->cursorHideCount(), 1);
    call("setCursorVisible", QVariantMap{{s("visible"), s("false")}});  // not a Bool: show
    EXPECT_EQ(takeLog(), (QStringList{s("hideCursor"), s("showCursor")}));
    EXPECT_EQ(plugin->cursorHideCount(), 0);
    call("setCursorVisible", QVariantMap{{s("visible"), true}});
    EXPECT_TRUE(takeLog().isEmpty());

    state->simulateHideFailure = true;
    call("setCursorVisible", QVariantMap{{s("visible"), false}});
    EXPECT_FALSE(plugin->cursorHidden());
    call("setCursorVisible");
    EXPECT_EQ(takeLog(), QStringList{s("hideCursor")});  // the refused hide is not undone
    EXPECT_EQ(state->backgroundControlCalls, 1);
}

TEST_F(PluginTest, DisplayModeChoiceScoresAspectAndSize) {
    const std::vector<DisplayMode> modes = {
        {1, 1280, 720, 2560, 1440, 60, true},
        {2, 1280, 720, 1280, 720, 60, true},
        {3, 1440, 900, 1440, 900, 60, true},
    };
    EXPECT_EQ(DisplayModeAdapter::chooseClosestMode(modes, 1280, 720)->id, 1u);
    const std::vector<DisplayMode> small = {{4, 600, 400, 600, 400, 60, true},
                                            {5, 1280, 720, 1280, 720, 60, false}};
    EXPECT_FALSE(DisplayModeAdapter::chooseClosestMode(small, 640, 480));
}

TEST_F(PluginTest, DisplayResolutionSwitchesRemembersAndRestores) {
    auto set = [this](int w, int h, QVariant index = 0) {
        return call("setDisplayResolution",
                    QVariantMap{{s("displayIndex"), index}, {s("width"), w}, {s("height"), h}})
            .value();
    };
    EXPECT_EQ(set(639, 1000), QVariant(false));
    EXPECT_TRUE(takeLog().isEmpty());
    EXPECT_EQ(set(1300, 700), QVariant(true));
    EXPECT_EQ(state->currentModes[1].width, 1280);
    ASSERT_TRUE(QFile::exists(restoreFile()));
    EXPECT_EQ(set(1000, 760, 9), QVariant(true));  // beyond the list: the main display
    EXPECT_EQ(set(1010, 770), QVariant(true));     // already there: no change
    EXPECT_EQ(takeLog(), (QStringList{s("setMode 1 1280x720"), s("setMode 1 1024x768")}));

    QFile file(restoreFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray saved = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].toObject().value(s("width")).toInt(), 1920);  // the first mode
    EXPECT_EQ(saved[0].toObject().value(s("displayId")).toInt(), 1);

    call("restoreDisplayResolution");
    EXPECT_EQ(state->currentModes[1].width, 1920);
    EXPECT_FALSE(QFile::exists(restoreFile()));
    call("restoreDisplayResolution");  // nothing remembered: nothing happens
    EXPECT_EQ(takeLog(), QStringList{s("setMode 1 1920x1080")});

    state->simulateSetModeFailure = true;
    EXPECT_EQ(set(800, 600), QVariant(false));
    EXPECT_TRUE(plugin->displayModes().hasSavedModes());  // still restorable later
}

TEST_F(PluginTest, ModesLeftByACrashedRunAreRestoredAtRegistration) {
    auto writeFile = [this](const QByteArray& content) {
        QDir().mkpath(dir.path() + s("/Pellora"));
        QFile file(restoreFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    auto registerWithModeAt = [this](int modeIndex) {
        plugin.reset();
        auto platform = makeFakePlatform(state);
        state->currentModes[1] = state->modes[1][modeIndex];
        HostBridgePluginOptions options;
        options.displayRestoreFile = restoreFile();
        plugin = HostBridgePlugin::registerWith(messenger, std::move(platform), options);
    };

    // Matched by size when the recorded mode id is gone; an entry for a display that is no
    // longer there and a malformed entry are skipped.
    writeFile(R"([{"displayId":1,"ioModeId":999,"width":1920,"height":1080,"pixelWidth":1920},
                  {"displayId":77,"width":800,"height":600},{"displayId":1,"width":"x"}])");
    registerWithModeAt(3);
    EXPECT_EQ(state->currentModes[1].width, 1920);
    EXPECT_FALSE(QFile::exists(restoreFile()));

    // An unreadable file is deleted without any change.
    writeFile("{not json");
    registerWithModeAt(2);
    EXPECT_EQ(state->currentModes[1].width, 1024);
    EXPECT_FALSE(QFile::exists(restoreFile()));
}

TEST_F(PluginTest, TerminationReleasesInputShowsCursorAndRestoresModes) {
    call("keyEvent", QVariantMap{{s("key"), s("shift")}, {s("hid"), 0x000700E1}});
    call("setCursorVisible", QVariantMap{{s("visible"), false}});
    call("setDisplayResolution", QVariantMap{{s("width"), 800}, {s("height"), 600}});
    takeLog();
    plugin->applicationWillTerminate();
    EXPECT_EQ(takeLog(), (QStringList{s("key 42 up repeat 0 mods 0"), s("restoreKeyboardMapping"),
                                      s("showCursor"), s("setMode 1 1920x1080")}));
    EXPECT_EQ(plugin->cursorHideCount(), 0);
    EXPECT_EQ(state->systemHideCount, 0);
    EXPECT_TRUE(state->shutDown);
    EXPECT_TRUE(plugin->quitting());
}

TEST_F(PluginTest, BackgroundMethodsAndTrayEvents) {
    call("configureBackgroundService",
         QVariantMap{{s("runInBackground"), 0}, {s("tooltip"), s("Pellora — 123 456 789")}});
    EXPECT_TRUE(state->runInBackground);  // not a Bool: true
    EXPECT_EQ(state->tooltip, s("Pellora — 123 456 789"));
    call("configureBackgroundService",
         QVariantMap{{s("runInBackground"), false}, {s("tooltip"), s("")}});
    EXPECT_FALSE(state->runInBackground);
    EXPECT_EQ(state->tooltip, s("Pellora — 123 456 789"));

    EXPECT_EQ(call("setLaunchAtStartup", QVariantMap{{s("enabled"), true}}).value(),
              QVariant(true));
    EXPECT_TRUE(state->launchStartMinimized);  // startMinimized defaults to true
    EXPECT_EQ(call("getLaunchAtStartup").value(), QVariant(true));

    // Events sent by the plug-in reach the application side's handler.
    QStringList events;
    QVariantMap trayState;
    app.setMethodCallHandler([&](const QString& m, const QVariant& a, const MethodReply& r) {
        events << m;
        if (m == s("onTrayStateChanged")) trayState = a.toMap();
        r.success();
    });
    background->simulateToggleRunInBackground();
    call("showWindow");
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(events, (QStringList{s("onTrayStateChanged"), s("onSystemResumed")}));
    EXPECT_EQ(trayState.value(s("runInBackground")), QVariant(true));
    EXPECT_EQ(trayState.value(s("launchAtStartup")), QVariant(true));
    app.setMethodCallHandler({});
}

TEST_F(PluginTest, WithoutBackgroundServiceTheTrayMethodsStillAnswer) {
    start(false);
    EXPECT_EQ(call("getLaunchAtStartup").value(), QVariant(false));
    EXPECT_EQ(call("setLaunchAtStartup", QVariantMap{{s("enabled"), true}}).value(),
              QVariant(false));
    EXPECT_EQ(call("hideToTray").value(), QVariant(false));
}

}  // namespace
}  // namespace pellora

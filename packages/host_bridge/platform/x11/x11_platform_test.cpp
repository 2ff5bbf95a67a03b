// The plug-in on a real X server (Xvfb): what a separate X client sees of the posted input,
// the pointer hidden and shown in the framebuffer, and display modes switched and restored,
// also from the restore file after a simulated crash.
#include "host_bridge/platform/x11/x11_platform.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "host_bridge/host_bridge_plugin.h"
#include "host_bridge/platform/x11/input_injector_x11.h"
#include "host_bridge/platform/x11/x11_connection.h"
#include "host_bridge/test_support/x_event_probe.h"
#include "host_bridge/test_support/xvfb_server.h"

// X headers last (their macros clash with Qt's).
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace pellora {
namespace {

using test::ProbeEvent;
using test::XEventProbe;
using test::XvfbServer;

QString s(const char* text) {
    return QString::fromUtf8(text);
}

// The plug-in's requests and the probe's queries travel on different connections: poll until
// the server has processed the move (or a second passed).
std::pair<int, int> pointerOnceAt(XEventProbe& probe, std::pair<int, int> expected) {
    std::pair<int, int> at = probe.pointer();
    for (int i = 0; i < 100 && at != expected; ++i) {
        usleep(10000);
        at = probe.pointer();
    }
    return at;
}

class X11PluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<XvfbServer>(1920, 1080);
        ASSERT_TRUE(server->running()) << "Xvfb did not start";
        registerPlugin();
    }

    void registerPlugin() {
        plugin.reset();
        X11PlatformOptions platformOptions;
        platformOptions.displayName = server->displayName();
        platformOptions.spareKeyRestoreDelayMs = 200;
        HostBridgePluginOptions options;
        options.displayRestoreFile = restoreFile();
        plugin = HostBridgePlugin::registerWith(
            messenger, createX11Platform(platformOptions).value(), options);
    }

    QString restoreFile() const { return dataDir.path() + s("/Pellora/display_restore.json"); }

    MethodResponse call(const char* method, const QVariant& args = QVariantMap()) {
        return QCoro::waitFor(app.invokeMethod(s(method), args));
    }

    static std::vector<ProbeEvent> ofType(const std::vector<ProbeEvent>& events, int type) {
        std::vector<ProbeEvent> out;
        for (const ProbeEvent& e : events) {
            if (e.type == type) out.push_back(e);
        }
        return out;
    }

    static auto countOf(int type, size_t n) {
        return [type, n](const std::vector<ProbeEvent>& events) {
            return ofType(events, type).size() >= n;
        };
    }

    QTemporaryDir dataDir;
    std::unique_ptr<XvfbServer> server;
    ChannelMessenger messenger;
    MethodChannel app{s("host_bridge"), ChannelSide::application, messenger};
    std::unique_ptr<HostBridgePlugin> plugin;
};

TEST_F(X11PluginTest, PointerMovesAndButtonsReachTheServer) {
    XEventProbe probe(server->displayName());
    ASSERT_TRUE(probe.ready());
    call("mouseMove", QVariantMap{{s("x"), 1.0}, {s("y"), 0.5}});
    EXPECT_EQ(pointerOnceAt(probe, {1919, 540}), std::make_pair(1919, 540));

    const QVariantMap at{{s("x"), 0.25}, {s("y"), 0.25}};
    QVariantMap right = at;
    right[s("button")] = 1;
    QVariantMap middle = at;
    middle[s("button")] = 2;
    call("mouseDown", right);
    call("mouseUp", right);
    call("mouseDown", middle);
    call("mouseUp", middle);
    call("mouseDown", at);
    call("mouseMove", QVariantMap{{s("x"), 0.5}, {s("y"), 0.5}});  // a drag
    call("mouseUp", QVariantMap{{s("x"), 0.5}, {s("y"), 0.5}});
    const auto events = probe.waitFor(countOf(ButtonRelease, 3));
    const auto presses = ofType(events, ButtonPress);
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0].detail, 3u);  // right
    EXPECT_EQ(presses[1].detail, 2u);  // middle
    EXPECT_EQ(presses[2].detail, 1u);  // left
    EXPECT_EQ(presses[2].x, 480);
    EXPECT_EQ(presses[2].y, 270);
    // The move while the left button is down arrives as a drag (Button1 held).
    const auto moves = ofType(events, MotionNotify);
    ASSERT_FALSE(moves.empty());
    EXPECT_NE(moves.back().state & Button1Mask, 0u);
    EXPECT_EQ(moves.back().x, 960);
}

TEST_F(X11PluginTest, DoubleClickArrivesAsTwoQuickPressesOnOnePoint) {
    XEventProbe probe(server->displayName());
    ASSERT_TRUE(probe.ready());
    const QVariantMap a{{s("x"), 0.1}, {s("y"), 0.1}};
    const QVariantMap b{{s("x"), 0.1 + 3.0 / 1919.0}, {s("y"), 0.1}};
    call("mouseDown", a);
    call("mouseUp", a);
    call("mouseDown", b);
    call("mouseUp", b);
    const auto presses = ofType(probe.waitFor(countOf(ButtonPress, 2)), ButtonPress);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_LT(presses[1].time - presses[0].time, 400u);
    EXPECT_LE(std::abs(presses[1].x - presses[0].x), 4);
    EXPECT_EQ(plugin->input().clickCount(), 2);
}

TEST_F(X11PluginTest, ScrollBecomesWheelButtons) {
    XEventProbe probe(server->displayName());
    ASSERT_TRUE(probe.ready());
    call("mouseScroll", QVariantMap{{s("dy"), 100.0}});  // up, two steps
    call("mouseScroll", QVariantMap{{s("dx"), -50.0}});  // right, one step
    call("mouseScroll", QVariantMap{{s("dy"), -30.0}});
    call("mouseScroll", QVariantMap{{s("dy"), -30.0}});  // down, one step once 50 add up
    const auto presses = ofType(probe.waitFor(countOf(ButtonPress, 4)), ButtonPress);
    std::vector<unsigned int> buttons;
    for (const ProbeEvent& e : presses) buttons.push_back(e.detail);
    EXPECT_EQ(buttons, (std::vector<unsigned int>{4, 4, 7, 5}));
}

TEST_F(X11PluginTest, KeysCarryHeldModifiersAndCapsLock) {
    XEventProbe probe(server->displayName());
    ASSERT_TRUE(probe.ready());
    auto key = [this](qint64 hid, bool down, QVariantMap extra = {}) {
        extra[s("hid")] = hid;
        extra[s("down")] = down;
        call("keyEvent", extra);
    };
    key(0x000700E1, true);                       // Shift held
    key(0x00070004, true, {{s("ctrl"), true}});  // Ctrl+A (momentary Ctrl)
    key(0x00070004, false, {{s("ctrl"), true}});
    key(0x000700E1, false);
    key(0x00070039, true);  // Caps Lock on
    key(0x00070039, false);
    key(0x00070005, true);  // b (no character given: the key)
    key(0x00070005, false);
    key(0x00070039, true);  // Caps Lock off
    key(0x00070039, false);
    const auto presses = ofType(probe.waitFor(countOf(KeyRelease, 7)), KeyPress);
    auto pressOf = [&presses](unsigned int keycode) {
        for (const ProbeEvent& e : presses) {
            if (e.detail == keycode) return e;
        }
        return ProbeEvent{};
    };
    ASSERT_FALSE(presses.empty());
    EXPECT_EQ(presses[0].keysym, static_cast<unsigned long>(XK_Shift_L));
    EXPECT_EQ(presses[1].keysym, static_cast<unsigned long>(XK_Control_L));  // momentary
    const ProbeEvent a = pressOf(38);
    EXPECT_EQ(a.state & (ShiftMask | ControlMask), unsigned(ShiftMask | ControlMask));
    const ProbeEvent b = pressOf(56);
    EXPECT_NE(b.state & LockMask, 0u);
    EXPECT_EQ(b.state & (ShiftMask | ControlMask), 0u);
    EXPECT_EQ(b.text, s("B"));
    EXPECT_FALSE(plugin->input().capsLockOn());
}

TEST_F(X11PluginTest, KeysAreEvdevCodesOnTheSeamAndXKeycodesOnTheServer) {
    // The backend's side of the seam: a keysym's key comes back as an evdev code ...
    auto connection = X11Connection::open(server->displayName());
    ASSERT_TRUE(connection);
    X11InputInjector injector(connection);
    EXPECT_EQ(injector.keyForKeysym(XK_a), std::optional<EvdevCode>(30));      // KEY_A
    EXPECT_EQ(injector.keyForKeysym(XK_Next), std::optional<EvdevCode>(109));  // KEY_PAGEDOWN
    EXPECT_EQ(injector.keyForKeysym(0x0100263A), std::nullopt);  // no key for U+263A here

    // ... and evdev codes reach the server 8 higher: a named key without a usage (by keysym),
    // a usage (by evdev code), and a key held by name and released by usage, which must be
    // the same held key.
    XEventProbe probe(server->displayName());
    ASSERT_TRUE(probe.ready());
    call("keyEvent", QVariantMap{{s("key"), s("Page Down")}});
    call("keyEvent", QVariantMap{{s("key"), s("Page Down")}, {s("down"), false}});
    call("keyEvent", QVariantMap{{s("hid"), 0x0007004A}});  // Home
    call("keyEvent", QVariantMap{{s("hid"), 0x0007004A}, {s("down"), false}});
    call("keyEvent", QVariantMap{{s("key"), s("shift")}});
    EXPECT_EQ(plugin->input().pressedModifiers(), (std::set<EvdevCode>{42}));  // KEY_LEFTSHIFT
    call("keyEvent", QVariantMap{{s("hid"), 0x000700E1}, {s("down"), false}});
    EXPECT_TRUE(plugin->input().pressedKeys().empty());
    const auto events = probe.waitFor(countOf(KeyRelease, 3));
    std::vector<std::pair<int, unsigned int>> seen;
    for (const ProbeEvent& e : events) {
        if (e.type == KeyPress || e.type == KeyRelease) seen.emplace_back(e.type, e.detail);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, unsigned int>>{{KeyPress, 117},
                                                               {KeyRelease, 117},
                                                               {KeyPress, 110},
                                                               {KeyRelease, 110},
                                                               {KeyPress, 50},
                                                               {KeyRelease, 50}}));
}

TEST_F(X11PluginTest, TypedTextArrivesCharacterByCharacterAndTheMappingIsRestored) {
    XEventProbe probe(server->displayName());
    ASSERT_TRUE(probe.ready());
    const QString text = s("Hi é€ω!\tz");
    call("typeText", QVariantMap{{s("text"), text}});
    // A typeable key event types its character (the host layout decides the key).
    call("keyEvent", QVariantMap{{s("key"), s("a")}, {s("hid"), 0x00070004}, {s("char"), s("ä")}});
    call("keyEvent",
         QVariantMap{
             {s("key"), s("a")}, {s("hid"), 0x00070004}, {s("char"), s("ä")}, {s("down"), false}});
    const auto events = probe.waitFor(
        [](const std::vector<ProbeEvent>& e) {
            QString typed;
            for (const ProbeEvent& p : ofType(e, KeyPress)) typed += p.text;
            return typed.endsWith(s("ä"));
        },
        5000);
    QString typed;
    for (const ProbeEvent& e : ofType(events, KeyPress)) {
        if (e.keysym == XK_Shift_L) continue;
        typed += e.keysym == XK_Tab ? s("\t") : e.text;
    }
    EXPECT_EQ(typed, text + s("ä"));

    // The spare keycodes go back to no symbol at the end of a session.
    Display* d = probe.display();
    // Asked of the server each time (a client's own copy of the map lags behind).
    auto serverMaps = [d](KeySym wanted) {
        int minCode = 0, maxCode = 0, perCode = 0;
        XDisplayKeycodes(d, &minCode, &maxCode);
        KeySym* map = XGetKeyboardMapping(d, KeyCode(minCode), maxCode - minCode + 1, &perCode);
        const int total = (maxCode - minCode + 1) * perCode;
        const bool found = std::find(map, map + total, wanted) != map + total;
        XFree(map);
        return found;
    };
    EXPECT_TRUE(serverMaps(0x010020AC));  // € is on a spare keycode for now
    call("releaseAll");
    EXPECT_FALSE(serverMaps(0x010020AC));
    EXPECT_FALSE(serverMaps(0x010003C9));  // ω
}

// Xvfb gives another client no way to see a hidden pointer (XFixes reports the cursor image
// either way), so this checks that the server accepted every hide and show and that the
// balance is kept, also at termination.
TEST_F(X11PluginTest, CursorHideAndShowAreAcceptedAndBalanced) {
    call("setCursorVisible", QVariantMap{{s("visible"), false}});
    call("setCursorVisible", QVariantMap{{s("visible"), false}});
    EXPECT_TRUE(plugin->cursorHidden());  // the server accepted the hide
    EXPECT_EQ(plugin->cursorHideCount(), 1);
    call("setCursorVisible", QVariantMap{{s("visible"), true}});
    EXPECT_FALSE(plugin->cursorHidden());
    EXPECT_EQ(plugin->cursorHideCount(), 0);
    call("setCursorVisible", QVariantMap{{s("visible"), false}});
    plugin->applicationWillTerminate();
    EXPECT_EQ(plugin->cursorHideCount(), 0);
    EXPECT_FALSE(plugin->cursorHidden());
}

// Adds modes to Xvfb's output and keeps them alive: RandR frees a mode when the connection
// that created it closes.
class ModeKeeper {
  public:
    explicit ModeKeeper(const QString& displayName) {
        _d = XOpenDisplay(displayName.toLocal8Bit().constData());
        if (_d == nullptr) return;
        const Window root = DefaultRootWindow(_d);
        XRRScreenResources* res = XRRGetScreenResources(_d, root);
        output = res->outputs[0];
        for (auto [w, h] : {std::pair{1280, 720}, {1024, 768}, {800, 600}}) {
            char name[32];
            snprintf(name, sizeof name, "%dx%d", w, h);
            XRRModeInfo info{};
            info.width = w;
            info.height = h;
            info.name = name;
            info.nameLength = static_cast<unsigned int>(strlen(name));
            info.hTotal = w;
            info.vTotal = h;
            info.dotClock = 60ul * w * h;
            const RRMode mode = XRRCreateMode(_d, root, &info);
            XRRAddOutputMode(_d, output, mode);
        }
        XRRFreeScreenResources(res);
        XSync(_d, False);
    }
    ~ModeKeeper() {
        if (_d != nullptr) XCloseDisplay(_d);
    }
    ModeKeeper(const ModeKeeper&) = delete;
    ModeKeeper& operator=(const ModeKeeper&) = delete;

    // The size of the first monitor as RandR reports it now.
    std::pair<int, int> monitorSize() {
        int n = 0;
        XRRMonitorInfo* m = XRRGetMonitors(_d, DefaultRootWindow(_d), True, &n);
        std::pair<int, int> size{0, 0};
        if (m != nullptr && n > 0) size = {m[0].width, m[0].height};
        if (m != nullptr) XRRFreeMonitors(m);
        return size;
    }

    // Sets a mode behind the plug-in's back (as a crashed run would have left it).
    void setMode(int w, int h) {
        XRRScreenResources* res = XRRGetScreenResources(_d, DefaultRootWindow(_d));
        XRROutputInfo* out = XRRGetOutputInfo(_d, res, output);
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(_d, res, out->crtc);
        for (int i = 0; i < res->nmode; ++i) {
            if (int(res->modes[i].width) == w && int(res->modes[i].height) == h) {
                XRRSetCrtcConfig(_d, res, out->crtc, CurrentTime, 0, 0, res->modes[i].id,
                                 crtc->rotation, &output, 1);
            }
        }
        XRRFreeCrtcInfo(crtc);
        XRRFreeOutputInfo(out);
        XRRFreeScreenResources(res);
        XSync(_d, False);
    }

    RROutput output = 0;

  private:
    Display* _d = nullptr;
};

TEST_F(X11PluginTest, DisplayModeSwitchesAndRestores) {
    ModeKeeper keeper(server->displayName());
    auto set = [this](int w, int h) {
        return call("setDisplayResolution", QVariantMap{{s("width"), w}, {s("height"), h}})
            .value()
            .toBool();
    };
    EXPECT_TRUE(set(1300, 730));
    EXPECT_EQ(keeper.monitorSize(), std::make_pair(1280, 720));
    EXPECT_TRUE(QFile::exists(restoreFile()));
    // Pointer positions use the new bounds at once.
    call("mouseMove", QVariantMap{{s("x"), 1.0}, {s("y"), 1.0}});
    XEventProbe probe(server->displayName());
    EXPECT_EQ(pointerOnceAt(probe, {1279, 719}), std::make_pair(1279, 719));

    EXPECT_TRUE(set(1000, 770));
    EXPECT_EQ(keeper.monitorSize(), std::make_pair(1024, 768));
    call("restoreDisplayResolution");
    EXPECT_EQ(keeper.monitorSize(), std::make_pair(1920, 1080));
    EXPECT_FALSE(QFile::exists(restoreFile()));
    EXPECT_FALSE(set(320, 200));
}

TEST_F(X11PluginTest, ModeLeftByACrashIsRestoredAtTheNextStart) {
    ModeKeeper keeper(server->displayName());
    ASSERT_TRUE(call("setDisplayResolution", QVariantMap{{s("width"), 800}, {s("height"), 600}})
                    .value()
                    .toBool());
    // What a crash leaves: the file and the changed mode, without the run's own restore.
    QFile::copy(restoreFile(), restoreFile() + s(".kept"));
    plugin.reset();  // an orderly tear-down restores; put the crashed state back
    keeper.setMode(800, 600);
    QFile::rename(restoreFile() + s(".kept"), restoreFile());
    ASSERT_EQ(keeper.monitorSize(), std::make_pair(800, 600));

    registerPlugin();
    EXPECT_EQ(keeper.monitorSize(), std::make_pair(1920, 1080));
    EXPECT_FALSE(QFile::exists(restoreFile()));
}

}  // namespace
}  // namespace pellora

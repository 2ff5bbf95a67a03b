// The backend chosen for each kind of desktop session, and what the program gets where none
// can serve it: an error to show and seams with which the plug-in still answers every call.
#include "host_bridge/platform_factory.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QTemporaryDir>

#include "host_bridge/host_bridge_plugin.h"
#include "host_bridge/test_support/xvfb_server.h"

namespace pellora {
namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

TEST(PlatformFactory, ChoosesWaylandInAWaylandSessionAndX11WhereThereIsAnXDisplay) {
    // Each row fills type, X display and Wayland display in that order. The row with a named
    // Wayland type but no compositor shows that the type alone does not select Wayland.
    const struct {
        const char* what;
        DesktopSession session;
        std::optional<PlatformBackend> expected;
    } cases[] = {
        {"X session", {s("x11"), s(":0"), {}}, PlatformBackend::x11},
        {"no session type, a display", {{}, s(":1"), {}}, PlatformBackend::x11},
        {"Wayland with XWayland",
         {s("wayland"), s(":0"), s("wayland-0")},
         PlatformBackend::wayland},
        {"Wayland without X", {s("wayland"), {}, s("wayland-0")}, PlatformBackend::wayland},
        {"no session type, a compositor", {{}, {}, s("wayland-1")}, PlatformBackend::wayland},
        {"Wayland named, no compositor, XWayland",
         {s("wayland"), s(":0"), {}},
         PlatformBackend::x11},
        {"text console", {s("tty"), {}, {}}, std::nullopt},
        {"nothing at all", {}, std::nullopt},
    };
    // Expectations do not stop the loop, so one run reports each failing row by its `what` text.
    for (const auto& c : cases) {
        EXPECT_EQ(choosePlatformBackend(c.session), c.expected) << c.what;
    }
}

TEST(PlatformFactory, AReachableXDisplayGivesTheX11SeamsAndNoError) {
    test::XvfbServer server(640, 480);
    ASSERT_TRUE(server.running()) << "Xvfb did not start";
    PlatformOptions options;
    // Keeps the background seam null even if the test program runs a QApplication, which the check
    // on it below relies on.
    options.withBackgroundService = false;
    PlatformChoice choice = createPlatform({s("x11"), server.displayName(), {}}, options);
    EXPECT_TRUE(choice.error.isEmpty()) << choice.error.toStdString();
    EXPECT_TRUE(choice.seams.permissions->inputAllowed());
    // An assertion, because the next line reads element 0. The bounds must equal the size the
    // server was started with.
    ASSERT_EQ(choice.seams.displays->displays().size(), 1u);
    EXPECT_EQ(choice.seams.displays->displays()[0].bounds, QRect(0, 0, 640, 480));
    EXPECT_FALSE(choice.seams.background);
    EXPECT_TRUE(choice.seams.permissions->unavailableReason().isEmpty());
}

// Drives createPlatform() through its failure paths, then registers a plug-in on the resulting
// seams and calls it through the channel as the application would.
TEST(PlatformFactory, WithoutADesktopToServeTheErrorSaysWhyAndThePlugInStillAnswers) {
    // The expected texts follow how the factory joins them: Wayland's own reason, then " and there
    // is no X display" if DISPLAY is empty or " and no X display is reachable" if it was tried,
    // then the shared ending. The first and last rows never try Wayland, so they get the plain X
    // text.
    const struct {
        const char* what;
        DesktopSession session;
        const char* error;
    } cases[] = {
        {"display that nobody serves",
         {s("x11"), s(":4095"), {}},
         "no X display reachable; input injection and screen capture are unavailable"},
        {"Wayland without a compositor or X",
         {s("wayland"), {}, s("pellora-nowhere-0")},
         "no Wayland compositor answers at \"pellora-nowhere-0\" and there is no X display; "
         "input injection and screen capture are unavailable"},
        {"Wayland without a compositor, X unreachable",
         {s("wayland"), s(":4095"), s("pellora-nowhere-0")},
         "no Wayland compositor answers at \"pellora-nowhere-0\" and no X display is "
         "reachable; input injection and screen capture are unavailable"},
        {"no display at all",
         {},
         "no X display reachable; input injection and screen capture "
         "are unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Default options ask for the background service, so the check on it below also needs the
        // test program to run a QApplication.
        PlatformChoice choice = createPlatform(c.session);
        EXPECT_EQ(choice.error, s(c.error));
        // The tray does not need a display: it is there as with a working backend.
        EXPECT_TRUE(choice.seams.background);

        // Declared before the plug-in, so that the messenger and the channel are destroyed after
        // it.
        ChannelMessenger messenger;
        MethodChannel app{s("host_bridge"), ChannelSide::application, messenger};
        QTemporaryDir data;
        HostBridgePluginOptions pluginOptions;
        // A fresh directory for each row keeps the restore file of one plug-in from being found by
        // the next.
        pluginOptions.displayRestoreFile = data.path() + s("/r.json");
        // The seams are moved out here, so checks on choice.seams have to come earlier;
        // choice.error remains usable.
        auto plugin =
            HostBridgePlugin::registerWith(messenger, std::move(choice.seams), pluginOptions);
        // Waits for the reply before returning, so the calls below run strictly one after another.
        auto call = [&app](const char* m, QVariantMap a = {}) {
            return QCoro::waitFor(app.invokeMethod(s(m), a));
        };
        EXPECT_EQ(call("checkAccessibilityPermission").value(), QVariant(false));
        EXPECT_EQ(call("checkScreenCapturePermission").value(), QVariant(false));
        // The dashboard shows the reason.
        EXPECT_EQ(call("hostUnavailableReason").value(), QVariant(s(c.error)));
        // Only the success of the reply is checked: without a desktop the input has nowhere to
        // arrive, yet the call must not fail.
        EXPECT_TRUE(call("mouseMove", {{s("x"), 0.5}}).isSuccess());
        EXPECT_TRUE(call("keyEvent", {{s("key"), s("Enter")}}).isSuccess());
        EXPECT_TRUE(call("typeText", {{s("text"), s("abc")}}).isSuccess());
        // The refusal comes back as an ordinary false value, not as a failed call.
        EXPECT_EQ(call("setDisplayResolution", {{s("width"), 800}, {s("height"), 600}}).value(),
                  QVariant(false));
    }
}

}  // namespace
}  // namespace pellora

// Host capture of a Wayland desktop (headless sway, run by test_support's WaylandDesktop)
// through the desktop portal's screen cast and PipeWire, encoded and sent to a client that
// decodes into images: the client sees the compositor's background, then the colour of a
// client window that appears on it.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QImage>
#include <memory>

#include "test_support/wayland_desktop.h"
#include "test_support/wayland_probe.h"
#include "webrtc/peer_connection.h"
#include "webrtc/portal_screen_cast.h"
#include "webrtc/screen_sources.h"
#include "webrtc/test_support/loopback_pair.h"

namespace pellora::webrtc {
namespace {

using test_support::WaylandDesktop;
using test_support::WaylandProbe;
using testing::LoopbackPair;
using testing::waitFor;
using testing::waitUntil;

// This size is given to the compositor for its output and expected back from the portal's stream,
// the opened capture and the decoded video, so the picture has to pass through unscaled.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
// The two colours are 160 apart in red and 96 in blue, far beyond middleIs()'s tolerance of 12, so
// neither can pass for the other.
const QColor kBackground(0x20, 0x40, 0x80);
const QColor kWindow(0xc0, 0x30, 0x20);
// Qt looks connections up by this name: connecting again under it hands back the suite's
// connection instead of opening a second one.
const QString kBusName = QStringLiteral("pellora-portal-capture-test");

// Whether the middle of `frame` is `expected`, each channel within what the encoder changes
// of a flat colour.
bool middleIs(const QImage& frame, const QColor& expected) {
    if (frame.isNull()) return false;
    // For 640x360 this is the 320x180 rectangle at (160, 90), or 57,600 pixels. A window has to
    // cover all of it, or nearly so, for its colour to be the mean.
    const QRect middle(frame.width() / 4, frame.height() / 4, frame.width() / 2,
                       frame.height() / 2);
    long r = 0, g = 0, b = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <=: rows 90 to 269
    // and columns 160 to 479.
    for (int y = middle.top(); y <= middle.bottom(); ++y) {
        for (int x = middle.left(); x <= middle.right(); ++x) {
            const QRgb pixel = frame.pixel(x, y);
            r += qRed(pixel);
            g += qGreen(pixel);
            b += qBlue(pixel);
        }
    }
    const long n = static_cast<long>(middle.width()) * middle.height();
    constexpr long kTolerance = 12;
    // Only the mean of each channel counts, so coding noise that evens out is ignored. For the
    // background's red of 32, truncated means from 20 to 44 pass.
    return std::abs(r / n - expected.red()) <= kTolerance &&
           std::abs(g / n - expected.green()) <= kTolerance &&
           std::abs(b / n - expected.blue()) <= kTolerance;
}

// For failure messages. It samples one pixel, not middleIs()'s mean, and callers fetch the frame
// again after the wait, so it may describe a later picture than the last one compared.
std::string describeMiddle(const QImage& frame) {
    if (frame.isNull()) return "no frame";
    const QColor c = frame.pixelColor(frame.width() / 2, frame.height() / 2);
    return QStringLiteral("%1x%2, middle pixel %3")
        .arg(frame.width())
        .arg(frame.height())
        .arg(c.name())
        .toStdString();
}

// One desktop and one cast serve all the tests. Suite setup cannot fail a test by itself here, so
// it leaves `cast` null with the reason in castError, and SetUp() turns that into a failure of
// each test.
class PortalCaptureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        WaylandDesktop::Options options;
        options.width = kWidth;
        options.height = kHeight;
        options.background = kBackground.name();
        desktop = new WaylandDesktop(options);
        if (!desktop->running()) return;
        QDBusConnection bus = QDBusConnection::connectToBus(desktop->busAddress(), kBusName);
        PortalScreenCastOptions castOptions;
        // This limit applies to each portal step, while the wait below covers all of them. A
        // portal that never answers the first request is reported at 10 s with its own error; the
        // 15 s run out only when earlier steps have already used more than 5 s.
        castOptions.responseTimeout = std::chrono::milliseconds(10'000);
        QFuture<PortalScreenCast::Result> opened = PortalScreenCast::open(castOptions, bus);
        if (!waitFor(opened, 15'000)) {
            castError = "no answer from PortalScreenCast::open";
            return;
        }
        PortalScreenCast::Result result = opened.result();
        if (!result.ok()) {
            // The ends of both portal processes' logs go into the message, since the D-Bus error
            // alone seldom tells which of the two gave up.
            castError =
                result.error + "\nxdg-desktop-portal-wlr: " +
                desktop->log(QStringLiteral("xdg-desktop-portal-wlr")).right(4000).toStdString() +
                "\nxdg-desktop-portal: " +
                desktop->log(QStringLiteral("xdg-desktop-portal")).right(4000).toStdString();
            return;
        }
        cast = new std::shared_ptr<PortalScreenCast>(*result.value);
    }
    static void TearDownTestSuite() {
        // The cast goes first: its destructor sends Close over the bus, which needs the desktop
        // that provides that bus to be still there.
        delete cast;
        cast = nullptr;
        QDBusConnection::disconnectFromBus(kBusName);
        delete desktop;
        desktop = nullptr;
    }

    void SetUp() override {
        // Checked before the cast, because a desktop that did not start also leaves `cast` null,
        // but with castError empty.
        ASSERT_TRUE(desktop->running()) << desktop->error().toStdString();
        ASSERT_NE(cast, nullptr) << castError;
    }

    static inline WaylandDesktop* desktop = nullptr;
    static inline std::shared_ptr<PortalScreenCast>* cast = nullptr;
    static inline std::string castError;
};

TEST_F(PortalCaptureTest, TheCastsStreamIsTheOutputAndBadChoicesFailClearly) {
    const std::vector<ScreenSource> sources = portalScreenSources(**cast);
    // Exactly one, because SelectSources is called with "multiple" set to false.
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_TRUE(sources[0].primary);
    EXPECT_EQ(sources[0].width, kWidth);
    EXPECT_EQ(sources[0].height, kHeight);
    EXPECT_FALSE((*cast)->showsCursor());
    EXPECT_GE((*cast)->pipeWireFd(), 0);

    auto capture = openPortalCapture(*cast, sources[0].id, 15);
    ASSERT_TRUE(capture.ok()) << capture.error;
    EXPECT_EQ(capture.value->source.width, kWidth);
    EXPECT_NE(capture.value->pipeWireNode, 0u);
    const auto unknown = openPortalCapture(*cast, "nowhere", 15);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error, "no screen-cast stream \"nowhere\"");
    EXPECT_FALSE(openPortalCapture(*cast, "", 0).ok());
}

TEST_F(PortalCaptureTest, AKeptGrantIsRestoredWithItsToken) {
    QDBusConnection bus = QDBusConnection::connectToBus(desktop->busAddress(), kBusName);
    // Opens a further cast beside the suite's own. A timeout and a refusal both come back as null;
    // result() is read only after the wait succeeded, since it would block on an unfinished
    // future.
    auto open = [&](const QString& token) -> std::shared_ptr<PortalScreenCast> {
        PortalScreenCastOptions options;
        options.responseTimeout = std::chrono::milliseconds(10'000);
        options.keepGrant = true;
        options.restoreToken = token;
        QFuture<PortalScreenCast::Result> opened = PortalScreenCast::open(options, bus);
        if (!waitFor(opened, 15'000) || !opened.result().ok()) return nullptr;
        return *opened.result().value;
    };
    // With an empty token no restore_token is sent, so this is a fresh grant. It stays open while
    // the next cast is restored from its token.
    const std::shared_ptr<PortalScreenCast> granted = open({});
    ASSERT_NE(granted, nullptr);
    ASSERT_FALSE(granted->restoreToken().isEmpty());

    const std::shared_ptr<PortalScreenCast> restored = open(granted->restoreToken());
    ASSERT_NE(restored, nullptr);
    // The portal took the grant from the token instead of choosing a monitor anew, and hands
    // out the next token.
    EXPECT_TRUE(desktop->log(QStringLiteral("xdg-desktop-portal-wlr"))
                    .contains(QStringLiteral("restore data available")))
        << desktop->log(QStringLiteral("xdg-desktop-portal-wlr")).right(4000).toStdString();
    EXPECT_FALSE(restored->restoreToken().isEmpty());
    ASSERT_EQ(restored->streams().size(), 1u);
    EXPECT_EQ(restored->streams()[0].width, kWidth);

    // Without asking to keep it, no token.
    EXPECT_TRUE((*cast)->restoreToken().isEmpty());
}

TEST_F(PortalCaptureTest, TheClientSeesTheDesktopAndThenAWindowThatAppearsOnIt) {
    auto capture = openPortalCapture(*cast, "", 15);
    ASSERT_TRUE(capture.ok()) << capture.error;
    PeerConnectionConfig config;
    config.linkSilenceMs = 1500;
    LoopbackPair pair(config);
    VideoRenderer renderer;
    std::string error;
    ASSERT_TRUE(pair.create(*capture.value, &error)) << error;
    pair.client().setVideoRenderer(&renderer);
    ASSERT_TRUE(pair.negotiate(false, &error)) << error;
    ASSERT_TRUE(pair.waitConnected(20'000));

    // A still desktop: the compositor sends a first picture, the capture repeats it.
    EXPECT_TRUE(waitUntil([&] { return middleIs(renderer.currentFrame(), kBackground); }, 20'000))
        << describeMiddle(renderer.currentFrame());
    // Read only after a matching picture has arrived, when the size is known.
    EXPECT_EQ(renderer.videoSize(), QSize(kWidth, kHeight));

    // QColor's name() is "#c03020"; mid(1) drops the "#". The window opens only after the
    // background was seen, so the next match must come from a change on the screen.
    WaylandProbe window(*desktop, kWindow.name().mid(1));
    ASSERT_TRUE(window.waitFor(QStringLiteral("ready")));
    EXPECT_TRUE(waitUntil([&] { return middleIs(renderer.currentFrame(), kWindow); }, 10'000))
        << describeMiddle(renderer.currentFrame());
    EXPECT_EQ(pair.client().connectionState(), PeerConnectionState::connected);
}

}  // namespace
}  // namespace pellora::webrtc

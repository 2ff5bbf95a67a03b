// Cutting the link between two peers and restoring it with an ICE restart on the same peer
// connection. Needs the private network namespace the test main sets up as root.

#include <gtest/gtest.h>

#include <QTimer>

#include "webrtc/peer_connection.h"
#include "webrtc/sdp_text.h"
#include "webrtc/test_support/loopback_pair.h"
#include "webrtc/test_support/x_test_screen.h"

namespace pellora::webrtc {
namespace {

using testing::LoopbackPair;
using testing::networkSetup;
using testing::setTestLinkUp;
using testing::spinFor;
using testing::waitUntil;
using testing::XTestScreen;
using testing::XvfbServer;

// Returns the first match, or null when no channel has the label, so ask only once the list is
// filled.
DataChannel* byLabel(const std::vector<DataChannel*>& channels, const std::string& label) {
    for (DataChannel* c : channels) {
        if (c->label() == label) return c;
    }
    return nullptr;
}

// Skips the test where the link cannot be cut. The link state outlives a single test, so TearDown
// restores it even when an assertion ends the test in the middle of the outage.
class IceRestartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!networkSetup().isolated) {
            GTEST_SKIP() << "cannot cut a link here: " << networkSetup().reason;
        }
    }
    void TearDown() override { setTestLinkUp(true); }
};

// Runs one connection through three phases: connected with video flowing, cut until both peers
// notice, then restored by a second negotiation. The channel pointers and the renderer from the
// first phase are used again in the last, which shows that the restart kept them.
TEST_F(IceRestartTest, ACutLinkIsReportedAndAnIceRestartBringsItBack) {
    std::string error;
    auto xvfb = XvfbServer::start(480, 270, &error);
    ASSERT_NE(xvfb, nullptr) << error;
    auto screen = XTestScreen::open(xvfb->display());
    ASSERT_NE(screen, nullptr);

    PeerConnectionConfig config;
    config.linkSilenceMs = 1500;
    LoopbackPair pair(config);
    DisplayCaptureOptions options;
    options.display = xvfb->display();
    options.frameRate = 15;
    auto capture = openDisplayCapture(options);
    ASSERT_TRUE(capture.ok()) << capture.error;
    ASSERT_TRUE(pair.create(*capture.value, &error)) << error;
    VideoRenderer renderer;
    pair.client().setVideoRenderer(&renderer);
    QTimer painter;
    // Repainting every 50 ms is faster than the capture's frame interval of about 67 ms (15 per
    // second), so each captured frame can differ from the one before.
    painter.setInterval(50);
    QObject::connect(&painter, &QTimer::timeout, [&] {
        screen->paintNoise(0, 0, 480, 270, 10);
        screen->flush();
    });
    painter.start();
    ASSERT_TRUE(pair.negotiate(false, &error)) << error;
    ASSERT_TRUE(pair.waitConnected(20000));
    // The host's list fills as channels are announced to it, so the lookups by label have to wait
    // for all four.
    ASSERT_TRUE(waitUntil([&] { return pair.hostChannels.size() == 4; }, 10000));
    DataChannel* clientEvents = byLabel(pair.clientChannels, "pel-events");
    DataChannel* hostEvents = byLabel(pair.hostChannels, "pel-events");
    ASSERT_TRUE(waitUntil([&] { return hostEvents->state() == DataChannelState::open; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return renderer.framesRendered() > 3; }, 20000));
    // Kept for comparison: an ICE restart must offer a new username fragment, while an ordinary
    // renegotiation keeps the old one.
    const std::string firstUfrag = sdpIceUfrag(pair.lastOffer).value_or("");

    // Cut: both peers report the loss within a few seconds.
    ASSERT_TRUE(setTestLinkUp(false));
    // Both sides must be disconnected at the same moment; one peer noticing the loss is not
    // enough.
    ASSERT_TRUE(waitUntil(
        [&] {
            return pair.client().iceConnectionState() == IceConnectionState::disconnected &&
                   pair.host().iceConnectionState() == IceConnectionState::disconnected;
        },
        8000));
    EXPECT_EQ(pair.client().connectionState(), PeerConnectionState::disconnected);
    EXPECT_EQ(pair.host().connectionState(), PeerConnectionState::disconnected);
    spinFor(3000);  // the outage goes on for a while

    // Restore the network and restart ICE on the same connection.
    ASSERT_TRUE(setTestLinkUp(true));
    // Passing true asks for the ICE restart; the first negotiation passed false. The changed
    // fragment below proves that the offer really carried it.
    ASSERT_TRUE(pair.negotiate(true, &error)) << error;
    const std::string secondUfrag = sdpIceUfrag(pair.lastOffer).value_or("");
    EXPECT_NE(secondUfrag, firstUfrag);
    EXPECT_NE(sdpIceUfrag(pair.lastAnswer).value_or(""), "");
    ASSERT_TRUE(pair.waitConnected(15000));

    // Reliable data and video flow again, on the same channels and track.
    std::vector<std::string> atHost;
    std::vector<std::string> atClient;
    // Connected only now, so the first entry in each list is a message that arrived after the
    // restart.
    QObject::connect(hostEvents, &DataChannel::textMessage, hostEvents,
                     [&](const std::string& t) { atHost.push_back(t); });
    QObject::connect(clientEvents, &DataChannel::textMessage, clientEvents,
                     [&](const std::string& t) { atClient.push_back(t); });
    ASSERT_TRUE(waitUntil([&] { return clientEvents->state() == DataChannelState::open; }, 1000));
    ASSERT_TRUE(clientEvents->sendText("after restart").ok());
    ASSERT_TRUE(hostEvents->sendText("welcome back").ok());
    ASSERT_TRUE(waitUntil([&] { return !atHost.empty() && !atClient.empty(); }, 15000));
    EXPECT_EQ(atHost.front(), "after restart");
    EXPECT_EQ(atClient.front(), "welcome back");
    // Counted from here, so frames shown before the cut do not help. Six new frames take about 0.4
    // s at 15 per second; the rest of the timeout is for the stream to recover.
    const auto frames = renderer.framesRendered();
    EXPECT_TRUE(waitUntil([&] { return renderer.framesRendered() > frames + 5; }, 15000));
    // Either state means a working link: ICE moves from connected to completed once its checks are
    // finished.
    EXPECT_EQ(pair.client().iceConnectionState() == IceConnectionState::connected ||
                  pair.client().iceConnectionState() == IceConnectionState::completed,
              true);
}

}  // namespace
}  // namespace pellora::webrtc

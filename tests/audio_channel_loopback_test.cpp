// The "pel-audio" channel between two real webrtcbin peers, as SessionChannels binds it: binary
// packets reach the other end, texts are ignored, and a packet is sent only while the channel
// holds at most 64 KiB (never queued behind a backlog).

#include <gtest/gtest.h>

#include <QByteArray>
#include <vector>

#include "protocol/data_channel_labels.h"
#include "services/session_channels.h"
#include "webrtc/data_channel.h"
#include "webrtc/test_support/loopback_pair.h"
#include "webrtc/test_support/test_environment.h"

namespace pellora {
namespace {

using webrtc::DataChannel;
using webrtc::DataChannelState;

class AudioChannelLoopbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(pair.create(std::nullopt, &error) && pair.negotiate(false, &error) &&
                    pair.waitConnected(30000))
            << error;
        for (DataChannel* c : pair.clientChannels) client.adopt(c);
        ASSERT_TRUE(
            webrtc::testing::waitUntil([&] { return pair.hostChannels.size() == 4; }, 20000));
        for (DataChannel* c : pair.hostChannels) {
            host.adopt(c);
            if (c->label() == channel_label::kAudio) hostAudio = c;
        }
        ASSERT_TRUE(webrtc::testing::waitUntil(
            [&] { return host.audioOpen() && client.audioOpen(); }, 20000));
        QObject::connect(&client, &SessionChannels::audioPacket,
                         [this](const QByteArray& p) { received.push_back(p); });
    }

    webrtc::testing::LoopbackPair pair;
    SessionChannels host;
    SessionChannels client;
    DataChannel* hostAudio = nullptr;
    std::vector<QByteArray> received;
};

TEST_F(AudioChannelLoopbackTest, PacketsArriveAndTextsAreIgnored) {
    ASSERT_TRUE(hostAudio);
    ASSERT_TRUE(hostAudio->sendText("not a packet").ok());
    const QByteArray packet(976, 'P');
    ASSERT_TRUE(host.sendAudio(packet));
    ASSERT_TRUE(webrtc::testing::waitUntil([&] { return !received.empty(); }, 5000));
    webrtc::testing::spinFor(100);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], packet);
}

TEST_F(AudioChannelLoopbackTest, NothingIsSentWhileMoreThan64KiBWait) {
    ASSERT_TRUE(hostAudio);
    // The link is cut, so what is handed to the channel stays queued.
    ASSERT_TRUE(webrtc::testing::setTestLinkUp(false));
    for (int i = 0; i < 20 && hostAudio->bufferedAmount() <= SessionChannels::kAudioBufferLimit;
         ++i) {
        ASSERT_TRUE(hostAudio->sendBinary(QByteArray(60000, 'a')).ok());
    }
    ASSERT_GT(hostAudio->bufferedAmount(), SessionChannels::kAudioBufferLimit);
    EXPECT_FALSE(host.sendAudio(QByteArray(976, 'P')));
    ASSERT_TRUE(webrtc::testing::setTestLinkUp(true));
    ASSERT_TRUE(webrtc::testing::waitUntil(
        [&] { return hostAudio->bufferedAmount() <= SessionChannels::kAudioBufferLimit; }, 20000));
    EXPECT_TRUE(host.sendAudio(QByteArray(976, 'Q')));
    EXPECT_TRUE(webrtc::testing::waitUntil(
        [&] { return !received.empty() && received.back() == QByteArray(976, 'Q'); }, 10000));
}

}  // namespace
}  // namespace pellora

// Two peer connections in one process: negotiation, the four session data channels, states
// and close.

#include "webrtc/peer_connection.h"

#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "webrtc/session_channel_specs.h"
#include "webrtc/test_support/loopback_pair.h"

namespace pellora::webrtc {
namespace {

using testing::LoopbackPair;
using testing::waitFor;
using testing::waitUntil;

constexpr int kConnectMs = 20000;

struct Received {
    std::vector<std::string> texts;
    std::vector<QByteArray> binaries;
};

void record(DataChannel* channel, Received& into) {
    QObject::connect(channel, &DataChannel::textMessage, channel,
                     [&into](const std::string& t) { into.texts.push_back(t); });
    QObject::connect(channel, &DataChannel::binaryMessage, channel,
                     [&into](const QByteArray& b) { into.binaries.push_back(b); });
}

bool allOpen(const std::vector<DataChannel*>& channels, std::size_t count) {
    return channels.size() == count &&
           std::all_of(channels.begin(), channels.end(),
                       [](DataChannel* c) { return c->state() == DataChannelState::open; });
}

DataChannel* byLabel(const std::vector<DataChannel*>& channels, const std::string& label) {
    for (DataChannel* c : channels) {
        if (c->label() == label) return c;
    }
    return nullptr;
}

class PeerConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PeerConnectionConfig config;
        config.linkSilenceMs = 1500;
        pair = std::make_unique<LoopbackPair>(config);
        std::string error;
        ASSERT_TRUE(pair->create(std::nullopt, &error)) << error;
        ASSERT_TRUE(pair->negotiate(false, &error)) << error;
        ASSERT_TRUE(pair->waitConnected(kConnectMs));
        ASSERT_TRUE(waitUntil([&] { return allOpen(pair->hostChannels, 4); }, kConnectMs));
        ASSERT_TRUE(waitUntil([&] { return allOpen(pair->clientChannels, 4); }, kConnectMs));
        // The host hears of the channels in no fixed order; line them up with the client's.
        for (DataChannel* c : pair->clientChannels) {
            hostChannels.push_back(byLabel(pair->hostChannels, c->label()));
            ASSERT_NE(hostChannels.back(), nullptr) << c->label();
        }
    }
    std::vector<DataChannel*> hostChannels;
    std::unique_ptr<LoopbackPair> pair;
};

TEST_F(PeerConnectionTest, HostReceivesTheFourChannelsWithTheirOptions) {
    const auto specs = sessionChannelSpecs();
    ASSERT_EQ(pair->hostChannels.size(), specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const DataChannel* channel = hostChannels[i];
        SCOPED_TRACE(specs[i].label);
        EXPECT_EQ(channel->label(), specs[i].label);
        EXPECT_EQ(channel->options().ordered, specs[i].init.ordered);
        EXPECT_EQ(channel->options().maxRetransmits, specs[i].init.maxRetransmits);
        EXPECT_EQ(channel->options().maxPacketLifeTime, -1);
        EXPECT_EQ(channel->options().protocol, "sctp");
        EXPECT_FALSE(channel->options().negotiated);
        EXPECT_EQ(channel->id(), pair->clientChannels[i]->id());
    }
    // The offer carried receive-only video and audio before the data section.
    EXPECT_NE(pair->lastOffer.find("m=video"), std::string::npos);
    EXPECT_NE(pair->lastOffer.find("a=recvonly"), std::string::npos);
    EXPECT_LT(pair->lastOffer.find("m=audio"), pair->lastOffer.find("m=application"));
    EXPECT_EQ(pair->client().iceConnectionState() == IceConnectionState::connected ||
                  pair->client().iceConnectionState() == IceConnectionState::completed,
              true);
}

TEST_F(PeerConnectionTest, AnIdleLinkStaysConnectedAndReportsRoundTripTime) {
    // Three silence windows without application traffic.
    testing::spinFor(4500);
    EXPECT_EQ(pair->client().connectionState(), PeerConnectionState::connected);
    EXPECT_EQ(pair->host().connectionState(), PeerConnectionState::connected);
    auto stats = pair->client().getStats();
    ASSERT_TRUE(waitFor(stats, 5000));
    ASSERT_TRUE(stats.result().ok()) << stats.result().error;
    bool pairSeen = false;
    const std::vector<StatsReport> reports = *stats.result().value;
    for (const auto& report : reports) {
        if (report.type != "candidate-pair") continue;
        pairSeen = true;
        EXPECT_EQ(report.values.value(QStringLiteral("state")).toString(),
                  QStringLiteral("succeeded"));
        const double rtt = report.values.value(QStringLiteral("currentRoundTripTime")).toDouble();
        EXPECT_GT(rtt, 0.0);
        EXPECT_LT(rtt, 1.0);
    }
    EXPECT_TRUE(pairSeen);
    // The probe channel is the adapter's own business.
    EXPECT_EQ(pair->client().dataChannels().size(), 4u);
    EXPECT_EQ(pair->hostChannels.size(), 4u);
}

TEST_F(PeerConnectionTest, TextAndBinaryTravelBothWaysOnEveryChannel) {
    std::vector<Received> atHost(4);
    std::vector<Received> atClient(4);
    for (int i = 0; i < 4; ++i) {
        record(hostChannels[i], atHost[i]);
        record(pair->clientChannels[i], atClient[i]);
    }
    const QByteArray binary("\x00\x01\xfe\xff payload", 13);
    const std::string big(DataChannel::kMaxMessageSize, 'x');
    for (int i = 0; i < 4; ++i) {
        const std::string label = pair->clientChannels[i]->label();
        ASSERT_TRUE(
            pair->clientChannels[i]->sendText("{\"to\":\"host\",\"on\":\"" + label + "\"}").ok());
        ASSERT_TRUE(pair->clientChannels[i]->sendBinary(binary).ok());
        ASSERT_TRUE(hostChannels[i]->sendText("to client on " + label).ok());
        ASSERT_TRUE(hostChannels[i]->sendBinary(binary).ok());
    }
    // The largest message the transport takes goes through on a reliable channel.
    ASSERT_TRUE(pair->clientChannels[2]->sendText(big).ok());
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int i = 0; i < 4; ++i) {
                const std::size_t wanted = i == 2 ? 2 : 1;
                if (atHost[i].texts.size() < wanted || atHost[i].binaries.empty() ||
                    atClient[i].texts.empty() || atClient[i].binaries.empty()) {
                    return false;
                }
            }
            return true;
        },
        10000));
    for (int i = 0; i < 4; ++i) {
        const std::string label = pair->clientChannels[i]->label();
        EXPECT_EQ(atHost[i].texts[0], "{\"to\":\"host\",\"on\":\"" + label + "\"}");
        EXPECT_EQ(atHost[i].binaries[0], binary);
        EXPECT_EQ(atClient[i].texts[0], "to client on " + label);
        EXPECT_EQ(atClient[i].binaries[0], binary);
    }
    EXPECT_EQ(atHost[2].texts[1].size(), big.size());
}

// A peer that breaks the rules costs a bounded amount of memory, and the session goes on. The
// oversized messages are handed to the adapter the way webrtcbin hands over what arrives.
TEST_F(PeerConnectionTest, OversizedInboundMessagesAreDroppedAndTheChannelGoesOn) {
    Received atHost;
    record(hostChannels[2], atHost);
    auto* native = static_cast<GstWebRTCDataChannel*>(hostChannels[2]->nativeHandle());
    ASSERT_NE(native, nullptr);
    const std::string mebibyte(1024 * 1024, 'x');
    g_signal_emit_by_name(native, "on-message-string", mebibyte.c_str());
    GBytes* bytes = g_bytes_new(mebibyte.data(), mebibyte.size());
    g_signal_emit_by_name(native, "on-message-data", bytes);
    g_bytes_unref(bytes);
    // The largest message allowed still arrives, and so does the next one over the wire.
    const std::string largest(DataChannel::kMaxMessageSize, 'y');
    g_signal_emit_by_name(native, "on-message-string", largest.c_str());
    ASSERT_TRUE(pair->clientChannels[2]->sendText("after").ok());
    ASSERT_TRUE(waitUntil([&] { return atHost.texts.size() >= 2; }, 10000));
    ASSERT_EQ(atHost.texts.size(), 2u);
    EXPECT_EQ(atHost.texts[0].size(), largest.size());
    EXPECT_EQ(atHost.texts[1], "after");
    EXPECT_TRUE(atHost.binaries.empty());
    EXPECT_EQ(hostChannels[2]->state(), DataChannelState::open);
}

// Messages pile up while the Qt thread is busy: a lossy channel drops the newest beyond its
// bound, a reliable one is closed (a gap would break what its peer relies on); the other
// channels carry on.
TEST_F(PeerConnectionTest, AFullReceiveQueueDropsOnLossyChannelsAndClosesReliableOnes) {
    DataChannel* input = hostChannels[0];   // "pel-input": no retransmission
    DataChannel* events = hostChannels[1];  // "pel-events": reliable
    ASSERT_TRUE(input->dropsWhenFull());
    ASSERT_FALSE(events->dropsWhenFull());
    const std::string message(100, 'm');
    const std::size_t room = 5 * (message.size() + DataChannel::kQueuedMessageOverhead);
    input->setInboundQueueLimit(room);
    events->setInboundQueueLimit(room);
    Received atInput, atEvents, atControl;
    record(input, atInput);
    record(events, atEvents);
    record(hostChannels[2], atControl);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(pair->clientChannels[0]->sendText(message).ok());
        ASSERT_TRUE(pair->clientChannels[1]->sendText(message).ok());
    }
    // The Qt thread stays busy while everything arrives on GStreamer's threads.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(waitUntil([&] { return events->state() != DataChannelState::open; }, 10000));
    testing::spinFor(200);
    EXPECT_GE(atInput.texts.size(), 1u);
    EXPECT_LE(atInput.texts.size(), 5u);
    EXPECT_EQ(input->state(), DataChannelState::open);
    EXPECT_LE(atEvents.texts.size(), 5u);
    // The session's other channels are untouched.
    ASSERT_TRUE(pair->clientChannels[2]->sendText("control").ok());
    ASSERT_TRUE(waitUntil([&] { return atControl.texts.size() == 1; }, 10000));
    input->setInboundQueueLimit(DataChannel::kInboundQueueBytesLossy);
    ASSERT_TRUE(pair->clientChannels[0]->sendText("input").ok());
    ASSERT_TRUE(waitUntil([&] { return !atInput.texts.empty() && atInput.texts.back() == "input"; },
                          10000));
}

TEST_F(PeerConnectionTest, RefusesWhatTheTransportCannotCarry) {
    DataChannel* control = pair->clientChannels[2];
    const auto tooBig = control->sendText(std::string(DataChannel::kMaxMessageSize + 1, 'x'));
    EXPECT_FALSE(tooBig.ok());
    EXPECT_FALSE(control->sendBinary(QByteArray(DataChannel::kMaxMessageSize + 1, 'x')).ok());
    EXPECT_EQ(control->bufferedAmount(), 0u);

    std::string error;
    DataChannelInit both;
    both.maxRetransmits = 1;
    both.maxPacketLifeTime = 100;
    EXPECT_EQ(pair->client().createDataChannel("bad", both, &error), nullptr);
    EXPECT_FALSE(error.empty());

    EXPECT_FALSE(pair->client().addIceCandidate({"not a candidate", "0", 0}).ok());
    EXPECT_FALSE(
        pair->client().addIceCandidate({"candidate:1 1 UDP 1 10.0.0.1 9 typ host", "", -1}).ok());
    EXPECT_FALSE(
        pair->client().addIceCandidate({"candidate:1 1 UDP 1 10.0.0.1 9 typ host", "zz", -1}).ok());

    auto garbage = pair->host().setRemoteDescription({SdpType::offer, "hello"});
    ASSERT_TRUE(waitFor(garbage, 5000));
    EXPECT_FALSE(garbage.result().ok());
}

TEST_F(PeerConnectionTest, BufferedAmountRisesAndTheLowEventFires) {
    DataChannel* control = pair->clientChannels[2];
    control->setBufferedAmountLowThreshold(512 * 1024);
    EXPECT_EQ(control->bufferedAmountLowThreshold(), 512u * 1024u);
    int lowEvents = 0;
    QObject::connect(control, &DataChannel::bufferedAmountLow, control, [&] { ++lowEvents; });
    std::uint64_t peak = 0;
    const std::string chunk(60000, 'c');
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(control->sendText(chunk).ok());
        peak = std::max(peak, control->bufferedAmount());
    }
    EXPECT_GT(peak, 512u * 1024u);
    // The event fires when the amount falls to the threshold; the queue then drains fully.
    ASSERT_TRUE(waitUntil([&] { return lowEvents > 0 && control->bufferedAmount() == 0; }, 20000));
}

// With the link cut, a full SCTP send buffer never drains; the stack's sending thread then
// waits inside the SCTP encoder, where stopping the pipeline used to wait for it forever.
TEST_F(PeerConnectionTest, CloseReturnsWhileTheSendBufferIsStuckOnACutLink) {
    if (!testing::networkSetup().isolated) {
        GTEST_SKIP() << "cannot cut a link here: " << testing::networkSetup().reason;
    }
    struct Restore {
        ~Restore() { testing::setTestLinkUp(true); }
    } restore;
    DataChannel* control = pair->clientChannels[2];
    ASSERT_TRUE(testing::setTestLinkUp(false));
    const std::string chunk(60000, 'c');
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(control->sendText(chunk).ok());
    // Let the stack take what its buffers hold and block on the rest.
    testing::spinFor(1000);
    EXPECT_GT(control->bufferedAmount(), 0u);
    pair->client().close();
    pair->host().close();
    EXPECT_EQ(pair->client().connectionState(), PeerConnectionState::closed);
    EXPECT_EQ(pair->host().connectionState(), PeerConnectionState::closed);
    EXPECT_EQ(control->state(), DataChannelState::closed);
}

TEST_F(PeerConnectionTest, CloseEndsChannelsStatesAndPendingWork) {
    auto pendingStats = pair->client().getStats();
    pair->client().close();
    EXPECT_EQ(pair->client().connectionState(), PeerConnectionState::closed);
    EXPECT_EQ(pair->client().iceConnectionState(), IceConnectionState::closed);
    EXPECT_EQ(pair->clientStates.back(), PeerConnectionState::closed);
    ASSERT_TRUE(pendingStats.isFinished());
    for (DataChannel* channel : pair->clientChannels) {
        EXPECT_EQ(channel->state(), DataChannelState::closed);
        EXPECT_FALSE(channel->sendText("late").ok());
    }
    auto offer = pair->client().createOffer();
    ASSERT_TRUE(offer.isFinished());
    EXPECT_EQ(offer.result().error, "closed");
    pair->client().close();  // twice is harmless

    // The host's link goes silent: it reports the loss (the signaling tells it the rest).
    EXPECT_TRUE(waitUntil(
        [&] { return pair->host().connectionState() == PeerConnectionState::disconnected; },
        10000));
    EXPECT_EQ(pair->host().iceConnectionState(), IceConnectionState::disconnected);
}

}  // namespace
}  // namespace pellora::webrtc

namespace pellora::webrtc {
namespace {

int countEntries(const char* dir) {
    return static_cast<int>(
        QDir(QString::fromLatin1(dir))
            .entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::System)
            .size());
}

void connectAndClose() {
    LoopbackPair pair;
    std::string error;
    ASSERT_TRUE(pair.create(std::nullopt, &error)) << error;
    ASSERT_TRUE(pair.negotiate(false, &error)) << error;
    ASSERT_TRUE(pair.waitConnected(kConnectMs));
    ASSERT_TRUE(waitUntil([&] { return allOpen(pair.clientChannels, 4); }, kConnectMs));
    pair.client().close();
    pair.host().close();
}

// A peer may send on a channel the moment it opens, before this side's Qt thread has heard of
// the channel: nothing of that may be lost, and the order holds.
TEST(PeerConnectionEarlyMessagesTest, WhatThePeerSendsAsItOpensAChannelArrivesInOrder) {
    constexpr int kCount = 50;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        LoopbackPair pair;
        std::string error;
        ASSERT_TRUE(pair.create(std::nullopt, &error)) << error;
        std::map<std::string, Received> atHost;
        QObject::connect(&pair.host(), &PeerConnection::dataChannel, &pair.host(),
                         [&](DataChannel* channel) { record(channel, atHost[channel->label()]); });
        // The reliable, ordered channels: the lossy ones may drop and reorder by design.
        std::vector<DataChannel*> reliable;
        for (DataChannel* channel : pair.clientChannels) {
            if (channel->options().maxRetransmits < 0) reliable.push_back(channel);
        }
        ASSERT_EQ(reliable.size(), 2u);
        for (DataChannel* channel : reliable) {
            QObject::connect(channel, &DataChannel::stateChanged, channel,
                             [channel](DataChannelState state) {
                                 if (state != DataChannelState::open) return;
                                 for (int i = 0; i < kCount; ++i) {
                                     channel->sendText(std::to_string(i));
                                 }
                             });
        }
        ASSERT_TRUE(pair.negotiate(false, &error)) << error;
        ASSERT_TRUE(waitUntil(
            [&] {
                return std::all_of(reliable.begin(), reliable.end(), [&](DataChannel* c) {
                    return atHost[c->label()].texts.size() >= kCount;
                });
            },
            kConnectMs));
        for (DataChannel* channel : reliable) {
            const std::vector<std::string>& texts = atHost[channel->label()].texts;
            ASSERT_EQ(texts.size(), std::size_t(kCount)) << channel->label();
            for (int i = 0; i < kCount; ++i) EXPECT_EQ(texts[i], std::to_string(i));
        }
    }
}

// A closed connection takes its pipeline, webrtcbin's threads and its sockets with it.
TEST(PeerConnectionLifetimeTest, ClosingLeavesNoThreadsOrFileDescriptors) {
    connectAndClose();  // GStreamer's process-wide threads and plug-ins load once
    testing::spinFor(500);
    const int fds = countEntries("/proc/self/fd");
    const int threads = countEntries("/proc/self/task");
    for (int i = 0; i < 3; ++i) connectAndClose();
    // Threads of the closed pipelines may take a moment to finish.
    EXPECT_TRUE(waitUntil([&] { return countEntries("/proc/self/task") <= threads; }, 5000))
        << countEntries("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_LE(countEntries("/proc/self/fd"), fds);
}

}  // namespace
}  // namespace pellora::webrtc

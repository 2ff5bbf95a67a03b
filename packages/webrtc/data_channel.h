#pragma once
// One WebRTC data channel. Created by PeerConnection (createDataChannel, or announced by the
// peer through PeerConnection::dataChannel) and owned by it: the pointer stays valid until the
// peer connection is destroyed. Lives on the Qt thread of its peer connection; every signal is
// emitted there.
//
// What the peer sends is bounded before it costs this process memory: a received message over
// kMaxMessageSize is dropped (and logged) before it is copied, and the received messages waiting
// for the Qt thread may hold at most inboundQueueLimit() bytes (a fixed overhead counted per
// message). When that is full, a lossy channel (maxRetransmits or maxPacketLifeTime set: moves,
// sound) drops the newest message with a log line, as the network may; a reliable channel, whose
// peer counts on every message arriving in order (keys, files), is closed with a log line
// instead, and drops everything after.

#include <QByteArray>
#include <QObject>
#include <cstdint>
#include <memory>
#include <string>

#include "webrtc/rtc_types.h"

namespace pellora::webrtc {

class DataChannel : public QObject {
    Q_OBJECT
  public:
    // Largest message the SCTP transport takes; larger received messages are dropped.
    static constexpr std::size_t kMaxMessageSize = 65536;
    // Default bounds of the received messages waiting for the Qt thread. A reliable channel's
    // is generous: only a peer that sends faster than this desk handles for a long stretch
    // reaches it.
    static constexpr std::size_t kInboundQueueBytesReliable = 32 * 1024 * 1024;
    static constexpr std::size_t kInboundQueueBytesLossy = 1024 * 1024;
    // Bytes counted for each queued message besides its payload.
    static constexpr std::size_t kQueuedMessageOverhead = 256;

    ~DataChannel() override;

    const std::string& label() const { return _label; }
    const DataChannelInit& options() const { return _options; }
    // Stream id once known, else -1.
    int id() const;
    DataChannelState state() const { return _state; }

    // Bytes queued and not yet sent, as the stack reports it now.
    std::uint64_t bufferedAmount() const;
    std::uint64_t bufferedAmountLowThreshold() const;
    // bufferedAmountLow() fires when the buffered amount falls to or below this.
    void setBufferedAmountLowThreshold(std::uint64_t bytes);

    // Send on an open channel. Fails (nothing queued) when the channel is not open, the message
    // is larger than kMaxMessageSize or the stack refuses it.
    RtcStatus sendText(const std::string& text);
    RtcStatus sendBinary(const QByteArray& bytes);

    // Starts closing; stateChanged follows.
    void close();

    // Whether a full receive queue drops the newest message (lossy channel) or closes the
    // channel (reliable channel).
    bool dropsWhenFull() const;
    std::size_t inboundQueueLimit() const;
    // Tests shrink it.
    void setInboundQueueLimit(std::size_t bytes);

    // Received messages of an urgent channel reach the Qt thread ahead of other queued work
    // (input beside a file's chunks). They keep their order among themselves but may overtake
    // this channel's state changes and other channels' messages received before them. Off by
    // default; what arrived before it was turned on goes in order.
    void setUrgentDelivery(bool urgent);

    // The GstWebRTCDataChannel*, for the adapter's own tests (which play a peer that breaks
    // the rules). Null once detached.
    void* nativeHandle() const;

  Q_SIGNALS:
    void stateChanged(pellora::webrtc::DataChannelState state);
    void textMessage(const std::string& text);
    void binaryMessage(const QByteArray& bytes);
    void bufferedAmountLow();
    void errorOccurred(const QString& message);

  private:
    friend class PeerConnection;
    struct Native;
    // `native` is a GstWebRTCDataChannel*; this object takes one reference.
    DataChannel(void* native, std::string label, DataChannelInit options, QObject* parent);
    // A channel already hooked by hookNative.
    DataChannel(std::shared_ptr<Native> hooked, std::string label, DataChannelInit options,
                QObject* parent);
    // Any thread. Connects to a GstWebRTCDataChannel's signals at once: what the peer sends
    // before the Qt thread builds the DataChannel waits for it instead of being lost (a peer
    // may send on a channel the moment it opens it). Dropping the result unhooks the channel.
    static std::shared_ptr<Native> hookNative(void* native, const std::string& label,
                                              const DataChannelInit& options);
    // Any thread. The options a GstWebRTCDataChannel was made with; its label into `label`.
    static DataChannelInit optionsOf(void* native, std::string& label);
    // Peer connection teardown: no more callbacks, state closed (signal emitted).
    void detachNative();
    void updateState(DataChannelState state);

    struct InboundQueue;
    std::shared_ptr<Native> _native;
    std::string _label;
    DataChannelInit _options;
    DataChannelState _state = DataChannelState::connecting;
};

}  // namespace pellora::webrtc

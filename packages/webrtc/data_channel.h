#pragma once
// One WebRTC data channel. Created by PeerConnection (createDataChannel, or announced by the
// peer through PeerConnection::dataChannel) and owned by it: the pointer stays valid until the
// peer connection is destroyed. Lives on the Qt thread of its peer connection; every signal is
// emitted there.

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
    // Largest message the SCTP transport takes.
    static constexpr std::size_t kMaxMessageSize = 65536;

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
    // Peer connection teardown: no more callbacks, state closed (signal emitted).
    void detachNative();
    void updateState(DataChannelState state);

    std::unique_ptr<Native> _native;
    std::string _label;
    DataChannelInit _options;
    DataChannelState _state = DataChannelState::connecting;
};

}  // namespace pellora::webrtc

#pragma once
// A WebRTC peer connection over GStreamer webrtcbin. The session manager's only way to the
// WebRTC stack: it never sees a GStreamer type.
//
// Thread: create, call and destroy on one Qt thread (the application's main thread). Every
// GStreamer callback is handed to that thread before a signal is emitted or a future
// finishes. Asynchronous operations return QFutures that always finish with a result: on
// close() or destruction the ones still pending finish with the error "closed".
//
// Roles as this application uses them: the client adds receive-only video and audio
// transceivers and the data channels, then offers; the host adds its screen capture with
// addVideoTrack before the offer arrives, sets it as remote description (the capture is then
// attached to the offer's video m-line with the codec the host prefers among those offered)
// and answers.
//
// Link loss: webrtcbin keeps reporting a cut link as connected, so the adapter watches the
// packets arriving on the ICE transport and reports "disconnected" (ICE and peer connection)
// after `linkSilenceMs` without any, "failed" after `linkFailedMs` without any, and
// "connected" again when they come back. A "failed" reported by libnice itself (no candidate
// pair works) passes through unchanged. An ICE restart
// (createOffer with iceRestart on the client; the host notices the new credentials in the
// offer) restores a link on the same connection, channels and video included.

#include <QFuture>
#include <QObject>
#include <QSize>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/ice_servers.h"
#include "webrtc/data_channel.h"
#include "webrtc/rtc_types.h"
#include "webrtc/screen_sources.h"
#include "webrtc/video_renderer.h"
#include "webrtc/video_sender.h"

namespace pellora::webrtc {

struct PeerConnectionConfig {
    std::vector<IceServer> iceServers;
    // Video codecs the host encodes, best first, among those offered (RTP encoding names);
    // empty = encodableVideoCodecs().
    std::vector<std::string> videoCodecPreference;
    // Time without any packet from the peer after which the link counts as disconnected, and
    // after which it counts as failed. Both ends ping on the link probe every
    // min(linkSilenceMs / 4, 1 s), so a live link is never silent for this long; 3 s matches
    // what browsers call disconnected, and 15 s is half their consent-freshness limit, early
    // enough that a client still has its restarts and the host its wait ahead of it.
    int linkSilenceMs = 3000;
    int linkFailedMs = 15000;
    // Jitter-buffer latency of received media, ms.
    int jitterBufferMs = 20;
};

// One entry of a statistics report, with the W3C names ("inbound-rtp" with "bytesReceived",
// "framesPerSecond", "frameWidth", "frameHeight"; "candidate-pair" with "state" and
// "currentRoundTripTime" in seconds; "outbound-rtp" with "bytesSent").
struct StatsReport {
    std::string type;
    std::string id;
    QVariantMap values;
};

class PeerConnection : public QObject {
    Q_OBJECT
  public:
    // Fails when a required GStreamer plug-in is missing or the pipeline cannot start.
    static RtcResult<std::unique_ptr<PeerConnection>> create(const PeerConnectionConfig& config,
                                                             QObject* parent = nullptr);
    ~PeerConnection() override;

    PeerConnectionState connectionState() const { return _reportedState; }
    IceConnectionState iceConnectionState() const { return _reportedIceState; }

    // Client: a receive-only transceiver offering every codec this machine decodes (video) or
    // Opus (audio). Call before createOffer. Remote video is decoded only on a connection that
    // asked for it here: a host sinks whatever media its peer sends undecoded.
    RtcStatus addReceiveOnlyTransceiver(MediaKind kind);

    // A new data channel (owned by this object; valid until it is destroyed). Null with
    // `error` set when the stack refuses the options.
    DataChannel* createDataChannel(const std::string& label, const DataChannelInit& init,
                                   std::string* error = nullptr);
    // Channels created here or announced by the peer, in that order.
    std::vector<DataChannel*> dataChannels() const;

    QFuture<RtcResult<SessionDescription>> createOffer(const OfferOptions& options = {});
    QFuture<RtcResult<SessionDescription>> createAnswer();
    QFuture<RtcStatus> setLocalDescription(const SessionDescription& description);
    QFuture<RtcStatus> setRemoteDescription(const SessionDescription& description);
    std::optional<SessionDescription> localDescription() const { return _local; }
    std::optional<SessionDescription> remoteDescription() const { return _remote; }

    // A candidate from the peer. With an empty sdpMid and sdpMLineIndex < 0 the call fails;
    // a candidate before the remote description is kept and added once it is set.
    RtcStatus addIceCandidate(const IceCandidate& candidate);

    // Host: sends this capture on the video m-line of the next remote offer. One per
    // connection; a second call fails (use VideoSender::replaceTrack).
    RtcResult<VideoSender*> addVideoTrack(const DisplayCapture& track);
    VideoSender* videoSender() const { return _videoSender; }

    // Client: where decoded remote video goes. Borrowed; may be null.
    void setVideoRenderer(VideoRenderer* renderer);

    QFuture<RtcResult<std::vector<StatsReport>>> getStats();

    // Ends the connection: channels closed, pipeline stopped, states "closed". Idempotent.
    void close();

  Q_SIGNALS:
    // A local candidate to send to the peer (sdpMid filled from the local description).
    void iceCandidate(const pellora::webrtc::IceCandidate& candidate);
    void connectionStateChanged(pellora::webrtc::PeerConnectionState state);
    void iceConnectionStateChanged(pellora::webrtc::IceConnectionState state);
    // The peer created a data channel (host side).
    void dataChannel(pellora::webrtc::DataChannel* channel);
    // Remote media of this kind started (client side).
    void track(pellora::webrtc::MediaKind kind);
    void errorOccurred(const QString& message);

  private:
    struct Native;
    explicit PeerConnection(QObject* parent);
    RtcStatus start(const PeerConnectionConfig& config);
    void updateStates();
    void onNativeConnectionState(int state);
    void onNativeIceState(int state);
    void onLinkCheck();
    void onConnected();
    void attachVideoIfOffered();
    void restartIceAgent();
    void readdRemoteCandidates();
    // A channel the peer announced, hooked when it was announced.
    DataChannel* adoptChannel(std::shared_ptr<DataChannel::Native> hooked, const std::string& label,
                              const DataChannelInit& init);
    QFuture<RtcResult<SessionDescription>> createDescription(bool offer, bool iceRestart);
    void finishDescription(quint64 id, bool offer, const std::string& error, std::string sdp);
    QFuture<RtcStatus> setDescription(const SessionDescription& description, bool local);
    void finishSetDescription(quint64 id, bool local, const std::string& error);
    void finishStats(quint64 id, const std::string& error, std::vector<StatsReport> reports);
    void deliverFrame();
    // Decoded pictures are converted at most at this size (0x0: as decoded).
    void showVideoAt(QSize devicePixels);
    void watchIncomingPackets();
    void onProbeMessage(const QByteArray& message);

    std::unique_ptr<Native> _native;
    PeerConnectionConfig _config;
    std::optional<SessionDescription> _local;
    std::optional<SessionDescription> _remote;
    std::vector<IceCandidate> _remoteCandidates;  // kept for ICE restarts
    std::vector<IceCandidate> _earlyCandidates;   // arrived before the remote description
    std::vector<DataChannel*> _channels;
    VideoSender* _videoSender = nullptr;
    DataChannel* _probe = nullptr;    // the link probe, never shown to callers
    bool _iceRestartPending = false;  // next local description gets fresh credentials
    bool _closed = false;
    PeerConnectionState _nativeState = PeerConnectionState::newState;
    IceConnectionState _nativeIceState = IceConnectionState::newState;
    PeerConnectionState _reportedState = PeerConnectionState::newState;
    IceConnectionState _reportedIceState = IceConnectionState::newState;
    // How long the peer has been silent, in the terms reported.
    enum class Silence { none, disconnected, failed };
    Silence _silence = Silence::none;
};

}  // namespace pellora::webrtc

#pragma once
// PeerLink: an attempt's peer connection and the state of the link it carries.
//
// It creates the connection (with the ICE servers of the settings and the signaling server),
// sets descriptions tuned for the session's preset, keeps candidates that arrive before the
// remote description and adds them in arrival order once it is set, and relays its own
// candidates. It follows the link: up (the first time, the session becomes connected), down,
// failed. While the link is down as client it restarts ICE on the same connection (at once on a
// failure, after a short wait on a silence), 6 attempts 6 s apart, waiting for the signaling
// link when that is down too; from the third attempt on it lets the owner try a fresh session
// to the same desk (at most twice), and when all that fails it ends the session. A host whose
// link is down releases the held input and waits for its client a while, then ends. A change
// of this machine's addresses makes a connected client restart at once; when an address went
// away it asks for a fresh session at once where it can, since a restart on this connection
// gathers no new addresses. After an application
// resume a connected client probes its link ("ping", then a "pong" or new video bytes within
// the probe window). While connected it samples the statistics every interval.
//
// Thread: the Qt main thread. Owned by its SessionAttempt.

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/signaling_envelope.h"
#include "webrtc/rtc_types.h"

namespace pellora {

namespace webrtc {
class PeerConnection;
}

class SessionAttempt;

class PeerLink : public QObject {
    Q_OBJECT
  public:
    explicit PeerLink(SessionAttempt& attempt);
    ~PeerLink() override;

    // Creates the attempt's peer connection; an earlier one is dropped. Throws
    // std::runtime_error with the stack's error when it cannot.
    void create();
    webrtc::PeerConnection* connection() const { return _connection.get(); }
    // Stops everything and cuts the connection's callbacks (the attempt is being retired).
    void retire();
    // Closes the connection and deletes it on a later turn (this may run inside one of its
    // own signals).
    void close();

    // ---- Descriptions and candidates -------------------------------------------------------
    // Waits for the offer or answer being created, tunes it and sets it as the local
    // description. Throws with the stack's error; nullopt when the attempt was retired or its
    // connection replaced meanwhile.
    QCoro::Task<std::optional<webrtc::SessionDescription>> setTunedLocalDescription(
        QFuture<webrtc::RtcResult<webrtc::SessionDescription>> creating);
    // Sets the peer's description, tuned, as the remote one, then the candidates that came
    // before it. Throws with the stack's error; false when the attempt was retired meanwhile.
    QCoro::Task<bool> setTunedRemoteDescription(std::string type, std::string sdp);
    // A relayed "ice_candidate".
    void addRemoteCandidate(const SignalingEnvelope& envelope);

    // ---- Link state ------------------------------------------------------------------------
    bool up() const { return _up; }
    // A "pong" arrived: the link is alive.
    void onPong();
    // Client, connected: the application came back (see the file comment).
    void probeAfterResume();
    // Client: the user asked to reconnect; the restart schedule starts again.
    void resetRestartAttempts() { _restartAttempts = 0; }
    // Client, connected: this machine's network addresses changed; `addressLost`: one went.
    void onNetworkChanged(bool addressLost);

    // ---- Statistics (0 when unknown) -------------------------------------------------------
    int fps() const { return _fps; }
    int rttMs() const { return _rttMs; }
    int kbps() const { return _kbps; }
    int frameWidth() const { return _frameWidth; }
    int frameHeight() const { return _frameHeight; }

  private:
    void _onConnectionState(webrtc::PeerConnectionState state);
    void _onIceState(webrtc::IceConnectionState state);
    void _onLocalCandidate(const webrtc::IceCandidate& candidate);
    void _addPendingCandidates();
    std::string _tunedSdp(const std::string& sdp) const;

    void _linkUpNow();
    void _markConnected();
    void _linkDown(bool failed);
    void _onHostLinkLost();
    void _onResumeProbeTimeout();
    void _restartNow(bool evenWhileUp = false);
    QCoro::Task<> _attemptRestart(bool evenWhileUp);
    QCoro::Task<> _reconnectAfterAddressLoss();
    void _onSignalingChanged();
    QCoro::Task<> _sampleStats();

    SessionAttempt& _attempt;
    std::unique_ptr<webrtc::PeerConnection> _connection;
    bool _remoteDescriptionSet = false;
    std::vector<webrtc::IceCandidate> _pendingCandidates;

    bool _up = false;
    // A restart waits for signaling; restarts tried in this outage.
    bool _waitingForSignaling = false;
    int _restartAttempts = 0;
    QTimer _restartTimer;
    // A restart offer is being made; the failure of this outage was answered with a restart.
    bool _restarting = false;
    bool _failureAnswered = false;
    // The last restart offer's answer has not come yet.
    bool _restartAnswerPending = false;
    // Host: the wait for a client whose link went down.
    QTimer _hostLinkLostTimer;
    // What the running resume probe compares with.
    int _probePongCount = 0;
    std::int64_t _probeBytesReceived = 0;
    QTimer _resumeProbeTimer;

    QTimer _statsTimer;
    int _fps = 0;
    int _rttMs = 0;
    int _kbps = 0;
    int _frameWidth = 0;
    int _frameHeight = 0;
    std::int64_t _lastBytesReceived = 0;
    std::optional<QDateTime> _lastStatsAt;
};

}  // namespace pellora

#pragma once
// SessionAttempt: one attempt at a session, from the request (sent as client, received as
// host) to its tear-down. The session manager creates one for each attempt and retires it when
// the session ends; nothing of an attempt outlives it.
//
// It keeps the attempt's own state (role, phase, peer, the host's view of the request, the
// client's view of the host) and owns its three collaborators:
//  - SessionHandshake: requests, authentication, offer and answer;
//  - PeerLink: the peer connection, its descriptions and candidates, link state, ICE
//    restarts and statistics;
//  - SessionChannels: the four data channels and sending on them.
// setPhase() is the only place the phase changes.
//
// Retiring (retire(), at the start of the tear-down) stops every timer and cuts the attempt
// off from the signaling service, its peer connection and its channels. A coroutine of the
// attempt takes a Guard before its first wait and stops when it is false after a wait: the
// attempt was retired or destroyed. So an old attempt's timers, late answers and continuations
// never touch a newer one.
//
// Thread: the Qt main thread. The services and the owner must outlive it.

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "protocol/quality_preset.h"
#include "protocol/remote_monitor_info.h"
#include "services/session_model.h"
#include "services/session_owner.h"

namespace pellora {

class PeerLink;
class SessionBinding;
class SessionChannels;
class SessionHandshake;

class SessionAttempt : public QObject {
    Q_OBJECT
  public:
    // True while the attempt it was taken from is the session's current one.
    class Guard {
      public:
        explicit Guard(const SessionAttempt& attempt) : _attempt(&attempt) {}
        explicit operator bool() const { return _attempt && !_attempt->_retired; }

      private:
        QPointer<const SessionAttempt> _attempt;
    };

    SessionAttempt(SessionRole role, QString sessionId, QString peerId, QString peerName,
                   SessionServices services, SessionOwner& owner);
    ~SessionAttempt() override;

    Guard guard() const { return Guard(*this); }
    // Stops the timers, closes an open password prompt and cuts the attempt off from
    // everything that could call it. Sends nothing.
    void retire();
    bool retired() const { return _retired; }
    // The last step of the tear-down: the channels and the peer connection are closed.
    void closeLink();

    SessionServices& services() { return _services; }
    SessionOwner& owner() { return _owner; }
    SessionHandshake& handshake() { return *_handshake; }
    PeerLink& link() { return *_link; }
    SessionChannels& channels() { return *_channels; }
    SessionBinding& binding() { return *_binding; }
    const SessionBinding& binding() const { return *_binding; }

    // ---- Identity and phase ----------------------------------------------------------------
    SessionRole role() const { return _role; }
    SessionPhase phase() const { return _phase; }
    // The one place the phase changes. Reaching `connected` notes connectedAt.
    void setPhase(SessionPhase phase);
    const QString& sessionId() const { return _sessionId; }
    const QString& peerId() const { return _peerId; }
    const QString& peerName() const { return _peerName; }
    void setPeerName(QString name) { _peerName = std::move(name); }
    const std::optional<QString>& peerPlatform() const { return _peerPlatform; }
    void setPeerPlatform(QString platform) { _peerPlatform = std::move(platform); }
    const std::optional<QDateTime>& connectedAt() const { return _connectedAt; }
    // True when `sessionId` and `fromId` are this attempt's session and peer.
    bool isFromPeer(const std::optional<std::string>& sessionId,
                    const std::optional<std::string>& fromId) const;

    // ---- Host ------------------------------------------------------------------------------
    const std::optional<IncomingConnectionRequest>& pendingRequest() const {
        return _pendingRequest;
    }
    void setPendingRequest(std::optional<IncomingConnectionRequest> request) {
        _pendingRequest = std::move(request);
    }
    // The preset and cursor option named in the request.
    std::optional<QualityPreset> requestedQuality() const { return _requestedQuality; }
    bool requestedShowCursor() const { return _requestedShowCursor; }
    void setRequested(std::optional<QualityPreset> quality, bool showCursor) {
        _requestedQuality = quality;
        _requestedShowCursor = showCursor;
    }
    // The session reached the host start: the machine's pointer, input and display need
    // restoring at its end.
    bool hostStarted() const { return _hostStarted; }
    void markHostStarted() { _hostStarted = true; }
    // The one-time resume ticket sent to this client, once the control channel opened.
    const std::optional<QString>& resumeTicket() const { return _resumeTicket; }
    bool hostAudioMuted() const { return _hostAudioMuted; }
    void setHostAudioMuted(bool muted) { _hostAudioMuted = muted; }

    // ---- Client: what the host said ---------------------------------------------------------
    bool peerAllowsControl() const { return _peerAllowsControl; }
    void setPeerAllowsControl(bool allow) { _peerAllowsControl = allow; }
    // The bit rate the host's video is held to by the link ("va"), kbit/s; 0 when it is not.
    int hostVideoAdaptingKbps() const { return _hostVideoAdaptingKbps; }
    void setHostVideoAdaptingKbps(int kbps) { _hostVideoAdaptingKbps = kbps; }

    // ---- Client: requests that must not be lost to an early tap ----------------------------
    // A resolution request ("ra") sent now when the host takes this client's messages, else
    // kept (the latest only) and sent with the client's first choices.
    void sendResolutionAdapt(std::string message);

    // ---- Handshake time-out ----------------------------------------------------------------
    // Replaces the running handshake timer by one that, when it fires while the phase is
    // neither connected nor a password prompt open, sets lastError = `text` and ends the
    // session notifying the peer and keeping the error.
    void startHandshakeTimeout(const QString& text, std::chrono::milliseconds length);
    void startHandshakeTimeout(const QString& text);
    void cancelHandshakeTimeout();

    // ---- Signaling -------------------------------------------------------------------------
    // Relays a message of `type` to the peer under this session's ID.
    void sendRelay(std::string_view type,
                   const std::optional<nlohmann::ordered_json>& payload = std::nullopt);

    // Ends the session through the owner.
    QCoro::Task<> end(EndSessionOptions options);

  private:
    QCoro::Task<> _onHandshakeTimeout(QString text);
    // The control channel opened: the host announces its displays and switches, the client
    // its preset and pointer wish.
    QCoro::Task<> _onControlOpen();
    // Client: its quality and cursor choices, once the link is bound.
    QCoro::Task<> _sendClientChoices();
    QCoro::Task<> _onControlText(std::string text);
    QCoro::Task<> _onControlBinary(QByteArray bytes);
    // Host: gives the client its resume ticket, once the client's binding settled.
    void _offerResumeTicket();

    SessionServices _services;
    SessionOwner& _owner;
    bool _retired = false;

    const SessionRole _role;
    SessionPhase _phase;
    const QString _sessionId;
    const QString _peerId;
    QString _peerName;
    std::optional<QString> _peerPlatform;
    std::optional<QDateTime> _connectedAt;

    std::optional<IncomingConnectionRequest> _pendingRequest;
    std::optional<QualityPreset> _requestedQuality;
    bool _requestedShowCursor = false;
    bool _hostStarted = false;
    std::optional<QString> _resumeTicket;
    bool _hostAudioMuted = false;

    bool _peerAllowsControl = true;
    int _hostVideoAdaptingKbps = 0;
    bool _clientChoicesSent = false;
    std::optional<std::string> _pendingResolutionAdapt;

    QTimer _handshakeTimer;
    QString _handshakeText;

    // Last, so they go first: they refer to the state above.
    std::unique_ptr<SessionChannels> _channels;
    std::unique_ptr<PeerLink> _link;
    std::unique_ptr<SessionHandshake> _handshake;
    std::unique_ptr<SessionBinding> _binding;
};

}  // namespace pellora

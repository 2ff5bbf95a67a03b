#pragma once
// SignalingService keeps this desk registered with the signaling server for the whole run:
// it connects and registers, keeps the link alive with pings, notices a dead link on its
// own, reconnects with a jittered back-off, revives the link quickly when the application
// resumes, asks for the presence of the saved desks, and hands every session message to
// its listeners (messages()). It also acts on two verdicts of the server: "replaced"
// (another connection took over this ID: stop until told to reconnect) and "id_owned"
// (the ID belongs to another device). On "id_owned" a desk whose ID never registered takes a
// new identity and tries again, at most three times in a row; a desk whose ID did register
// before keeps it (the server lost its record, or gave the ID away), shows the conflict
// (idConflict()) and retries with the back-off, so its ID is never handed to whoever claimed
// it first.
//
// It is a change notifier: changed() follows every change of state, ICE servers or
// notice. Sending never fails towards the caller: a message for a missing or closed
// connection is dropped, and a failure to hand one to the socket counts as a lost
// connection.
//
// Thread and lifetime: the Qt main thread only. Created once at start-up; `settings` must
// outlive the service. Every timer and socket event first checks that it belongs to the
// current connection, so events of an old connection never disturb a newer one.
//
// Note: the member function connect() hides QObject::connect inside this class's scope;
// code outside the class is unaffected.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "protocol/ice_servers.h"
#include "protocol/signaling_envelope.h"
#include "services/websocket_connector.h"

namespace pellora {

class AppSettings;
class BoolCompleter;

// Every time constant of the service; tests shrink them to milliseconds.
struct SignalingTiming {
    // A connection attempt that got no "registered" by then counts as failed.
    std::chrono::milliseconds registrationDeadline{10'000};
    // {"type":"ping"} while connecting or connected.
    std::chrono::milliseconds pingInterval{15'000};
    // "presence_query" for the saved desks while connected.
    std::chrono::milliseconds presenceInterval{15'000};
    // No message for longer than this: the link is dead.
    std::chrono::milliseconds deadLinkLimit{35'000};
    // How often the dead-link rule is checked; zero means deadLinkLimit / 9, at least 100 ms.
    std::chrono::milliseconds deadLinkCheckInterval{0};
    // How long ensureConnected() waits for "registered".
    std::chrono::milliseconds ensureConnectedWait{6'000};
    // onAppResumed() leaves an attempt alone that started at most this long ago.
    std::chrono::milliseconds resumeFreshWindow{3'000};
    // onAppResumed() on a connected link: reconnect when nothing arrives within this.
    std::chrono::milliseconds resumeProbeDeadline{3'000};
    // The back-off before reconnect attempt n (0..5); empty means reconnectDelay(n).
    std::function<std::chrono::milliseconds(int attempt)> reconnectDelay;
    // The WebSocket connector's own limits (handshake, protocol pings, close wait).
    WebSocketTiming socket;

    // deadLinkCheckInterval with its default applied.
    std::chrono::milliseconds effectiveDeadLinkCheckInterval() const;
};

// Opens one channel to the server (connectSignalingSocket by default).
using SignalingConnector = std::function<SignalingChannelPtr(const QUrl& url)>;

class SignalingService : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY changed)
    Q_PROPERTY(QString idConflict READ idConflict NOTIFY changed)

  public:
    enum class State {
        disconnected,  // no link; a retry may be scheduled
        connecting,    // an attempt runs: socket opening or "register" sent
        connected,     // "registered" received on the current link
        replaced,      // another connection took over this ID; stopped until reconnectNow()
    };
    Q_ENUM(State)

    // Ping, presence and dead-link timers and the back-off come from `timing`; `connector`
    // opens the sockets (connectSignalingSocket with timing.socket when empty). Nothing
    // happens until connect().
    explicit SignalingService(AppSettings& settings, SignalingTiming timing = {},
                              SignalingConnector connector = {}, QObject* parent = nullptr);
    // Closes the link; pending ensureConnected() calls complete with false.
    ~SignalingService() override;

    // Starts a fresh connection attempt now (closing the current link) and returns at once.
    // Also leaves `replaced`. With an empty signaling URL the state becomes `disconnected`
    // and no retry is scheduled.
    Q_INVOKABLE void connect();
    // Closes the link for good (no reconnect until connect()): what was sent before goes out
    // first, and the close handshake is waited for at most the socket's close wait. For the
    // end of the program.
    QCoro::Task<> close();
    // Hands what was sent so far to the operating system now, without waiting (for a program
    // that is exiting without its event loop).
    void flush();
    // Resets the back-off and calls connect(): the way out of `replaced` and of a stop after
    // repeated ID conflicts.
    Q_INVOKABLE void reconnectNow();
    // True once registered; false at once when `replaced`, else false when no "registered"
    // arrives within SignalingTiming::ensureConnectedWait. Starts a connection attempt
    // when there is none.
    QCoro::Task<bool> ensureConnected();
    // Quick revival after sleep or background: probes a connected link with a ping (and
    // reconnects when nothing answers in time), restarts a stale attempt, connects when
    // disconnected. Does nothing while `replaced`.
    Q_INVOKABLE void onAppResumed();

    // Sends "register" with this desk's ID, name, platform, unattended switch and secret.
    // Queued by the socket while it is still opening.
    Q_INVOKABLE void sendRegistration();
    // Sends a relay message to desk `targetId` (normalized here). `payload` is left out when
    // absent or not a JSON object.
    void sendRelay(const QString& sessionId, const QString& targetId, const QString& type,
                   const std::optional<nlohmann::ordered_json>& payload = std::nullopt);
    // Sends `message` as JSON text; nothing when there is no link.
    void sendRaw(const nlohmann::ordered_json& message);
    // While connected: "presence_query" for the saved desks, at most 200 IDs per message,
    // in address-book order.
    Q_INVOKABLE void queryPresence();
    // The dead-link rule: with a link and no message for longer than the limit, the link
    // is dropped and a retry scheduled. Runs on its own timer; public for callers that
    // have reason to check now.
    void checkDeadSocket();

    // The pending one-time text for the user (an ID change), cleared by taking it.
    std::optional<QString> takeNotice();
    bool hasNotice() const { return _notice.has_value(); }

    // While the server refuses this desk's registered ID as another device's: the text that
    // says so (plain text); empty otherwise. Cleared by the next "registered".
    const QString& idConflict() const { return _idConflict; }

    State state() const { return _state; }
    // ICE servers from the last "registered" (empty before one, or when it had none).
    const std::vector<IceServer>& iceServers() const { return _iceServers; }
    // True while a link (open or opening) exists.
    bool hasChannel() const { return _channel != nullptr; }
    // Relay messages handed to a link so far: what the peers should have received from this
    // desk, for diagnostics and load tests.
    std::uint64_t relaysSent() const { return _relaysSent; }

  Q_SIGNALS:
    void changed();
    // Every received message that the service does not consume itself: "registered" and
    // "presence_result" (after acting on them), relayed session messages, "peer_offline",
    // "error" other than "id_owned", and messages of unknown type (also an envelope whose
    // "type" is not a string, with type ""). Not: "replaced", "id_owned", "pong".
    void messages(const pellora::SignalingEnvelope& envelope);

  private:
    using Clock = std::chrono::steady_clock;

    void _onText(std::uint64_t serial, const QString& text);
    void _onSignOfLife();
    void _handleEnvelope(const SignalingEnvelope& envelope);
    void _handleDisconnect();
    void _tearDownSocket();
    QCoro::Task<> _handleIdConflict();
    void _keepIdThroughConflict();
    void _completeConnectedWaiters(bool value);
    // True when `text` was handed to the link.
    bool _send(const std::string& text);
    void _setState(State state);
    void _onResumeProbeTimeout();
    std::chrono::milliseconds _backoff(int attempt) const;

    AppSettings& _settings;
    SignalingTiming _timing;
    SignalingConnector _connector;

    State _state = State::disconnected;
    std::vector<IceServer> _iceServers;
    std::optional<QString> _notice;
    QString _idConflict;

    SignalingChannelPtr _channel;
    // Numbers the channels; callbacks carry the number of their channel.
    std::uint64_t _channelSerial = 0;
    Clock::time_point _lastMessageAt;
    std::optional<Clock::time_point> _connectingSince;
    std::uint64_t _receivedCount = 0;
    std::uint64_t _relaysSent = 0;
    bool _stopped = false;
    int _reconnectAttempt = 0;
    int _idConflicts = 0;
    // A new identity is being made after "id_owned"; connect() follows.
    bool _renewingIdentity = false;
    std::vector<BoolCompleter*> _connectedWaiters;

    QTimer _reconnectTimer;
    QTimer _registrationTimer;
    QTimer _resumeProbeTimer;
    QTimer _pingTimer;
    QTimer _presenceTimer;
    QTimer _deadLinkTimer;
    // What the resume probe compares against when it fires.
    std::uint64_t _probeSerial = 0;
    std::uint64_t _probeReceivedCount = 0;
};

using SignalingState = SignalingService::State;

// The notice shown once after an ID conflict made this desk take a new ID.
QString idChangedNotice(const QString& oldFormattedId, const QString& newFormattedId);
// What a desk that keeps its registered ID through a conflict shows while it lasts.
QString idConflictText(const QString& formattedId);

}  // namespace pellora

Q_DECLARE_METATYPE(pellora::SignalingEnvelope)

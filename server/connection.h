#pragma once
// One desk's signaling connection: registration, keep-alive, presence and relays. This class
// holds the message rules; a transport subclass (WsConnection) moves the frames.
//
// Threads: every protected and private member runs on the connection's strand. The public
// methods are thread-safe: they post to that strand. A Connection is owned by shared_ptrs held
// by its pending I/O, the hub's registry while it is registered, and posted work.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address_limits.h"
#include "ownership_store.h"
#include "rate_limiter.h"
#include "relay_delivery.h"

namespace pellora {

class SignalHub;

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // Which desk shares a session with this one.
    struct SessionLink {
        std::string sessionId;
        std::string peerId;
    };

    // `slot`: this connection's place among its address's sockets, held until it closes.
    Connection(SignalHub& hub, boost::asio::any_io_executor strand, AddressSlot slot);
    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::uint64_t token() const { return _token; }

    // Sends a relayed message to this desk and updates the session pairs it is part of.
    void deliverRelay(RelayDelivery delivery);

    // Another connection registered this desk's ID: say "replaced", hand the session pairs to
    // `successor` (empty when it lives on another node) and close.
    void replaceBy(std::weak_ptr<Connection> successor);

    // Server shutdown: close with "going away".
    void shutdown();

  protected:
    // ---- called by the transport, on the strand ----
    // The WebSocket handshake finished. From here the desk has the registration time-out to
    // register.
    void onOpen();
    // One complete message. `oversized`: it was longer than the limit and its text was
    // discarded. Returns false when reading must pause until resumeReading() is called.
    bool onMessage(std::string_view data, bool isText, bool oversized);
    // A control frame (ping, pong, close) arrived.
    void onActivity();
    // The connection is gone (read failed or closed). Runs at most once.
    void onClosed();

    // ---- provided by the transport, called on the strand ----
    virtual void sendText(std::shared_ptr<const std::string> text) = 0;
    // Sends a close frame once the queued messages are written.
    virtual void closeGracefully(std::uint16_t code, std::string reason) = 0;
    // Drops the TCP connection at once.
    virtual void closeAbruptly() = 0;
    virtual void resumeReading() = 0;

    SignalHub& _hub;
    boost::asio::any_io_executor _strand;

  private:
    struct PendingRegistration {
        std::string deviceId;
        std::string name;
        std::string platform;
        bool unattended = false;
    };

    using Json = nlohmann::ordered_json;

    bool dispatch(const std::string& type, Json& message);
    bool handleRegister(Json& message);
    void finishRegistration(ClaimResult result);
    void confirmRegistration();
    void handlePresenceQuery(Json& message);
    void handleRelay(const std::string& type, Json& message);
    void leaveRegistration();

    void rememberSession(const std::string& sessionId, const std::string& peerId);
    void forgetSession(const std::string& sessionId, const std::string& peerId);

    void send(const Json& message);
    void sendError(std::string_view code, std::string_view text,
                   const std::string* sessionId = nullptr);
    void beginClose(std::uint16_t code, std::string reason);
    void armIdleTimer();
    void onIdleTimer();
    void armRegisterTimer();

    const std::uint64_t _token;
    AddressSlot _slot;
    boost::asio::steady_timer _idleTimer;
    boost::asio::steady_timer _registerTimer;
    std::chrono::steady_clock::time_point _lastActivity;
    RateLimiter _limiter;
    RateLimiter _presenceBudget;  // in device IDs
    bool _everRegistered = false;
    bool _admitted = false;
    bool _closing = false;
    bool _closed = false;
    bool _replaced = false;
    std::optional<std::string> _deviceId;  // set while registered
    std::string _name;
    std::string _platform;
    bool _unattended = false;
    std::optional<PendingRegistration> _pending;
    std::vector<SessionLink> _sessions;  // oldest first, bounded
};

}  // namespace pellora

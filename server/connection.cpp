#include "connection.h"

#include <algorithm>
#include <boost/asio/post.hpp>

#include "printable_text.h"
#include "protocol/device_id.h"
#include "secret_hash.h"
#include "server_log.h"
#include "signal_hub.h"

namespace pellora {
namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxPresenceIds = 200;
constexpr std::size_t kMaxSessionIdLength = 128;
// Larger text is refused outright rather than cut down to the kept length.
constexpr std::size_t kMaxNameBytes = 1024;
constexpr std::size_t kMaxPlatformBytes = 256;
constexpr int kMaxJsonDepth = 32;

// Close codes (RFC 6455).
constexpr std::uint16_t kCloseNormal = 1000;
constexpr std::uint16_t kCloseGoingAway = 1001;
constexpr std::uint16_t kClosePolicyViolation = 1008;
constexpr std::uint16_t kCloseTryAgainLater = 1013;

bool isRelayedType(std::string_view type) {
    static constexpr std::string_view kTypes[] = {
        "connect_request",  "auth_challenge",   "auth_response",
        "session_accepted", "session_rejected", "webrtc_offer",
        "webrtc_answer",    "ice_candidate",    "session_end"};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// Deep nesting is rejected before parsing: nothing a desk sends nests more than a few levels,
// and it keeps parse, copy and serialization costs flat.
bool nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// Reads an optional string member: absent or null gives "", another type gives nullopt.
std::optional<std::string> optionalString(const nlohmann::ordered_json& message, const char* key,
                                          std::size_t maxBytes) {
    auto it = message.find(key);
    if (it == message.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    if (text.size() > maxBytes) return std::nullopt;
    return text;
}

const std::string* stringMember(const nlohmann::ordered_json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace

Connection::Connection(SignalHub& hub, asio::any_io_executor strand, AddressSlot slot)
    : _hub(hub),
      _strand(strand),
      _token(hub.nextConnectionToken()),
      _slot(std::move(slot)),
      _idleTimer(strand),
      _registerTimer(strand),
      _lastActivity(std::chrono::steady_clock::now()),
      _limiter(hub.options().rateLimitMessages, hub.options().rateWindow),
      _presenceBudget(hub.options().presenceIdsPerMinute, std::chrono::minutes(1)) {}

// ---- thread-safe entry points ----

void Connection::deliverRelay(RelayDelivery delivery) {
    asio::post(_strand, [self = shared_from_this(), delivery = std::move(delivery)]() mutable {
        if (self->_closed || self->_replaced || !self->_deviceId) return;
        if (delivery.endsSession) {
            self->forgetSession(delivery.sessionId, delivery.fromId);
        } else {
            self->rememberSession(delivery.sessionId, delivery.fromId);
        }
        self->sendText(std::move(delivery.text));
    });
}

void Connection::replaceBy(std::weak_ptr<Connection> successor) {
    asio::post(_strand, [self = shared_from_this(), successor = std::move(successor)] {
        if (self->_closed || self->_replaced || !self->_deviceId) return;
        self->_replaced = true;
        serverLog(LogLevel::debug, "desk " + *self->_deviceId + " replaced by a newer connection");
        // The desk is still reachable under its ID through the successor, so its sessions go
        // on there instead of ending.
        if (auto next = successor.lock(); next && !self->_sessions.empty()) {
            asio::post(next->_strand, [next, links = std::move(self->_sessions)] {
                if (next->_closed || !next->_deviceId) return;
                for (const auto& link : links) next->rememberSession(link.sessionId, link.peerId);
            });
        }
        self->_sessions.clear();
        self->_hub.registry().unbind(*self->_deviceId, self.get());
        self->_deviceId.reset();
        self->send(Json{{"type", "replaced"}});
        self->beginClose(kCloseNormal, "replaced");
    });
}

void Connection::shutdown() {
    asio::post(_strand, [self = shared_from_this()] {
        if (!self->_closed && !self->_closing) self->beginClose(kCloseGoingAway, "shutting down");
    });
}

// ---- transport events ----

void Connection::onOpen() {
    _admitted = _hub.admit(shared_from_this());
    if (!_admitted) {
        serverLog(LogLevel::debug, "connection refused: server full or shutting down");
        sendError("server_full", "The server cannot take more connections right now");
        beginClose(kCloseTryAgainLater, "server full");
        return;
    }
    _lastActivity = std::chrono::steady_clock::now();
    armIdleTimer();
    armRegisterTimer();
}

void Connection::onActivity() {
    _lastActivity = std::chrono::steady_clock::now();
}

bool Connection::onMessage(std::string_view data, bool isText, bool oversized) {
    auto now = std::chrono::steady_clock::now();
    _lastActivity = now;
    if (!_admitted || _closing || _closed) return true;
    if (!_limiter.allow(now)) {
        if (_limiter.shouldReport(now)) {
            sendError("rate_limited", "Too many messages; slow down");
        }
        return true;
    }
    if (oversized) {
        sendError("message_too_large",
                  "Message exceeds " + std::to_string(_hub.options().maxMessageBytes) + " bytes");
        return true;
    }
    if (!isText) {
        sendError("not_text", "Messages must be text frames holding JSON objects");
        return true;
    }
    if (!nestingWithin(data, kMaxJsonDepth)) {
        sendError("invalid_json", "Message nests too deeply");
        return true;
    }
    Json message = Json::parse(data, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) {
        sendError("invalid_json", "Message is not valid JSON");
        return true;
    }
    if (!message.is_object()) {
        sendError("not_object", "Message must be a JSON object");
        return true;
    }
    const std::string* type = stringMember(message, "type");
    if (type == nullptr) {
        sendError("invalid_message", "Member \"type\" must be a string");
        return true;
    }
    return dispatch(*type, message);
}

void Connection::onClosed() {
    if (_closed) return;
    _closed = true;
    _idleTimer.cancel();
    _registerTimer.cancel();
    if (_deviceId) leaveRegistration();
    _pending.reset();
    if (_admitted) _hub.release(_token);
    _slot.release();
}

// ---- message handling ----

bool Connection::dispatch(const std::string& type, Json& message) {
    if (type == "ping") {
        send(Json{{"type", "pong"}});
    } else if (type == "register") {
        return handleRegister(message);
    } else if (type == "presence_query") {
        handlePresenceQuery(message);
    } else if (isRelayedType(type)) {
        handleRelay(type, message);
    } else {
        sendError("unknown_type", "Unknown message type");
    }
    return true;
}

bool Connection::handleRegister(Json& message) {
    const std::string* rawId = stringMember(message, "deviceId");
    std::string deviceId = rawId ? normalizeDeviceId(*rawId) : std::string();
    if (!isValidDeviceId(deviceId)) {
        sendError("invalid_device_id", "deviceId must be 9 digits not starting with 0");
        return true;
    }
    const std::string* secret = stringMember(message, "secret");
    if (secret == nullptr || !isValidDeviceSecret(*secret)) {
        sendError("invalid_secret", "secret must be 64 lower-case hexadecimal digits");
        return true;
    }
    auto name = optionalString(message, "name", kMaxNameBytes);
    auto platform = optionalString(message, "platform", kMaxPlatformBytes);
    if (name) name = printableText(*name, _hub.options().maxNameLength);
    if (platform) platform = printableText(*platform, _hub.options().maxPlatformLength);
    if (!name || !platform) {
        sendError("invalid_message", "name and platform must be UTF-8 strings of at most " +
                                         std::to_string(kMaxNameBytes) + " and " +
                                         std::to_string(kMaxPlatformBytes) + " bytes");
        return true;
    }
    bool unattended = false;
    if (auto it = message.find("unattendedEnabled"); it != message.end() && !it->is_null()) {
        if (!it->is_boolean()) {
            sendError("invalid_message", "unattendedEnabled must be a boolean");
            return true;
        }
        unattended = it->get<bool>();
    }
    if (_hub.shuttingDown()) return true;

    _pending = PendingRegistration{deviceId, std::move(*name), std::move(*platform), unattended};
    // Reading pauses until the store answers, so messages sent right after "register" are
    // handled in order, after the registration.
    const bool mayClaimNew =
        _hub.addressLimits().mayClaimNewId(_slot.key(), std::chrono::steady_clock::now());
    _hub.ownership().claim(
        std::move(deviceId), *secret, mayClaimNew, [self = shared_from_this()](ClaimResult r) {
            asio::post(self->_strand, [self, r] { self->finishRegistration(r); });
        });
    return false;
}

void Connection::finishRegistration(ClaimResult result) {
    if (_closed || !_pending) return;
    PendingRegistration request = std::move(*_pending);
    _pending.reset();
    if (_closing) return;

    switch (result) {
        case ClaimResult::unavailable:
            sendError("unavailable", "Registration is unavailable; try again later");
            break;
        case ClaimResult::newIdRefused:
            serverLog(LogLevel::debug, "registration of " + request.deviceId +
                                           " refused: too many new IDs from " + _slot.key());
            sendError("too_many_new_ids",
                      "Too many new device IDs were registered from this address; try again later");
            break;
        case ClaimResult::ownedByOther:
            serverLog(LogLevel::debug,
                      "registration of " + request.deviceId + " refused: id_owned");
            sendError("id_owned", "This device ID belongs to another device");
            break;
        case ClaimResult::claimed:
        case ClaimResult::verified: {
            if (result == ClaimResult::claimed) {
                _hub.addressLimits().countNewId(_slot.key(), std::chrono::steady_clock::now());
            }
            _everRegistered = true;
            _registerTimer.cancel();
            if (_deviceId && *_deviceId != request.deviceId) leaveRegistration();
            _deviceId = request.deviceId;
            _name = std::move(request.name);
            _platform = std::move(request.platform);
            _unattended = request.unattended;
            if (auto previous = _hub.registry().bind(*_deviceId, shared_from_this(), _unattended)) {
                previous->replaceBy(weak_from_this());
            }
            serverLog(
                LogLevel::debug,
                "desk " + *_deviceId +
                    (result == ClaimResult::claimed ? " claimed and registered" : " registered"));
            // "registered" waits until every node can reach the desk, so a peer told that the desk
            // is online can relay to it at once.
            _hub.announce(*_deviceId, _token, _unattended, [self = shared_from_this()] {
                asio::post(self->_strand, [self] { self->confirmRegistration(); });
            });
            return;
        }
    }
    resumeReading();
}

void Connection::confirmRegistration() {
    if (_closed) return;
    if (_deviceId) {
        Json reply{{"type", "registered"}, {"deviceId", *_deviceId}};
        reply["iceServers"] =
            _hub.iceServers().forDevice(*_deviceId, std::chrono::system_clock::now());
        send(reply);
    }
    resumeReading();
}

void Connection::handlePresenceQuery(Json& message) {
    if (!_deviceId) {
        sendError("not_registered", "Register before querying presence");
        return;
    }
    auto it = message.find("deviceIds");
    if (it == message.end() || !it->is_array()) {
        sendError("invalid_message", "deviceIds must be a list of device IDs");
        return;
    }
    if (it->size() > kMaxPresenceIds) {
        sendError("too_many_ids", "At most 200 device IDs per presence_query");
        return;
    }
    // Presence says which desks are online and which take unattended access: a budget keeps
    // it to what address books need, not a sweep of the ID space.
    if (!_presenceBudget.allow(std::chrono::steady_clock::now(),
                               static_cast<std::uint32_t>(it->size()))) {
        sendError("presence_budget", "Presence is limited to " +
                                         std::to_string(_hub.options().presenceIdsPerMinute) +
                                         " device IDs per minute; try again later");
        return;
    }
    std::vector<std::string> asGiven;
    std::vector<std::string> normalized;
    for (const auto& element : *it) {
        if (!element.is_string()) continue;  // nothing to report about a non-ID
        const auto& id = element.get_ref<const std::string&>();
        asGiven.push_back(id);
        std::string n = normalizeDeviceId(id);
        normalized.push_back(isValidDeviceId(n) ? std::move(n) : std::string());
    }
    _hub.queryPresence(
        std::move(normalized), [self = shared_from_this(), asGiven = std::move(asGiven)](
                                   std::vector<std::optional<bool>> presence) mutable {
            asio::post(self->_strand, [self, asGiven = std::move(asGiven),
                                       presence = std::move(presence)] {
                if (self->_closed) return;
                Json statuses = Json::object();
                for (std::size_t i = 0; i < asGiven.size(); ++i) {
                    bool online = i < presence.size() && presence[i].has_value();
                    statuses[asGiven[i]] =
                        Json{{"online", online}, {"unattendedEnabled", online && *presence[i]}};
                }
                self->send(Json{{"type", "presence_result"}, {"statuses", std::move(statuses)}});
            });
        });
}

void Connection::handleRelay(const std::string& type, Json& message) {
    const std::string* sessionId = stringMember(message, "sessionId");
    if (!_deviceId) {
        sendError("not_registered", "Register before relaying messages", sessionId);
        return;
    }
    if (sessionId == nullptr || sessionId->empty() || sessionId->size() > kMaxSessionIdLength) {
        sendError("invalid_session_id", "sessionId must be a string of 1 to 128 characters");
        return;
    }
    const std::string* rawTarget = stringMember(message, "targetId");
    std::string targetId = rawTarget ? normalizeDeviceId(*rawTarget) : std::string();
    if (!isValidDeviceId(targetId) || targetId == *_deviceId) {
        sendError("invalid_target", "targetId must be another desk's device ID", sessionId);
        return;
    }
    auto payload = message.find("payload");
    bool hasPayload = payload != message.end() && !payload->is_null();
    if (hasPayload && !payload->is_object() && !payload->is_string()) {
        sendError("invalid_payload", "payload must be a JSON object", sessionId);
        return;
    }

    Json out{{"type", type}, {"sessionId", *sessionId}, {"fromId", *_deviceId}};
    if (!_name.empty()) out["name"] = _name;
    if (!_platform.empty()) out["platform"] = _platform;
    if (hasPayload) out["payload"] = std::move(*payload);

    RelayDelivery delivery;
    delivery.fromId = *_deviceId;
    delivery.sessionId = *sessionId;
    delivery.endsSession = type == "session_end" || type == "session_rejected";
    delivery.text = std::make_shared<const std::string>(
        out.dump(-1, ' ', false, Json::error_handler_t::replace));

    if (delivery.endsSession) {
        forgetSession(*sessionId, targetId);
    } else {
        rememberSession(*sessionId, targetId);
    }
    _hub.deliverRelay(
        targetId, std::move(delivery), [self = shared_from_this(), sid = *sessionId, targetId] {
            asio::post(self->_strand, [self, sid, targetId] {
                if (self->_closed) return;
                self->forgetSession(sid, targetId);
                self->send(
                    Json{{"type", "peer_offline"}, {"sessionId", sid}, {"targetId", targetId}});
            });
        });
}

void Connection::leaveRegistration() {
    const std::string id = *_deviceId;
    _hub.registry().unbind(id, this);
    _hub.withdraw(id, _token);
    // The peers of this desk's sessions learn that its signaling is gone.
    for (const auto& link : _sessions) {
        Json end{{"type", "session_end"},
                 {"sessionId", link.sessionId},
                 {"fromId", id},
                 {"reason", "peer_disconnected"},
                 {"payload", {{"reason", "peer_disconnected"}}}};
        RelayDelivery delivery;
        delivery.fromId = id;
        delivery.sessionId = link.sessionId;
        delivery.endsSession = true;
        delivery.text = std::make_shared<const std::string>(end.dump());
        _hub.deliverRelay(link.peerId, std::move(delivery), nullptr);
    }
    _sessions.clear();
    _deviceId.reset();
}

// ---- session pairs ----

void Connection::rememberSession(const std::string& sessionId, const std::string& peerId) {
    auto it = std::find_if(_sessions.begin(), _sessions.end(), [&](const SessionLink& l) {
        return l.sessionId == sessionId && l.peerId == peerId;
    });
    if (it != _sessions.end()) {
        if (std::next(it) != _sessions.end()) std::rotate(it, std::next(it), _sessions.end());
        return;
    }
    // Bounded: a desk that opens sessions and never ends them forgets the oldest.
    if (_sessions.size() >= _hub.options().maxSessionsPerDesk) _sessions.erase(_sessions.begin());
    _sessions.push_back(SessionLink{sessionId, peerId});
}

void Connection::forgetSession(const std::string& sessionId, const std::string& peerId) {
    std::erase_if(_sessions, [&](const SessionLink& l) {
        return l.sessionId == sessionId && l.peerId == peerId;
    });
}

// ---- sending and closing ----

void Connection::send(const Json& message) {
    sendText(std::make_shared<const std::string>(
        message.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void Connection::sendError(std::string_view code, std::string_view text,
                           const std::string* sessionId) {
    Json message{{"type", "error"}, {"error", code}, {"message", text}};
    if (sessionId != nullptr) message["sessionId"] = *sessionId;
    send(message);
}

void Connection::beginClose(std::uint16_t code, std::string reason) {
    if (_closing || _closed) return;
    _closing = true;
    closeGracefully(code, std::move(reason));
    // A peer that never answers the close frame is cut off after the handshake time-out.
    _idleTimer.expires_after(_hub.options().handshakeTimeout);
    _idleTimer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec && !self->_closed) self->closeAbruptly();
    });
}

void Connection::armIdleTimer() {
    _idleTimer.expires_at(_lastActivity + _hub.options().idleTimeout);
    _idleTimer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) self->onIdleTimer();
    });
}

void Connection::armRegisterTimer() {
    _registerTimer.expires_after(_hub.options().registerTimeout);
    _registerTimer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec || self->_closed || self->_closing || self->_everRegistered) return;
        // The store may still be deciding; the answer gets one more period.
        if (self->_pending) {
            self->armRegisterTimer();
            return;
        }
        serverLog(LogLevel::debug, "closing a connection that did not register in time");
        self->sendError("register_timeout",
                        "Register within " +
                            std::to_string(self->_hub.options().registerTimeout.count()) +
                            " ms of connecting");
        self->beginClose(kClosePolicyViolation, "not registered");
    });
}

void Connection::onIdleTimer() {
    if (_closed || _closing) return;
    if (std::chrono::steady_clock::now() - _lastActivity >= _hub.options().idleTimeout) {
        serverLog(LogLevel::debug, "closing a connection silent for too long");
        beginClose(kCloseGoingAway, "idle timeout");
        return;
    }
    armIdleTimer();
}

}  // namespace pellora

#pragma once
// The messages a desk sends to the signaling server, each built as the exact JSON text
// of one WebSocket text frame with its members in their fixed order. The builders never
// throw: text that is not valid UTF-8 is written with U+FFFD in its place.
//
// "register" carries the device secret: never log the built text of it.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// Platform name this build reports ("register", "session_accepted", "hp").
inline constexpr std::string_view kLocalPlatform = "linux";

// At most this many device IDs go into one "presence_query".
inline constexpr std::size_t kPresenceQueryChunk = 200;

// Message types ("type").
namespace signaling_type {
inline constexpr std::string_view kRegister = "register";
inline constexpr std::string_view kPing = "ping";
inline constexpr std::string_view kPresenceQuery = "presence_query";
inline constexpr std::string_view kRegistered = "registered";
inline constexpr std::string_view kReplaced = "replaced";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kPresenceResult = "presence_result";
inline constexpr std::string_view kPong = "pong";
inline constexpr std::string_view kPeerOffline = "peer_offline";
inline constexpr std::string_view kConnectRequest = "connect_request";
inline constexpr std::string_view kAuthChallenge = "auth_challenge";
inline constexpr std::string_view kAuthResponse = "auth_response";
inline constexpr std::string_view kSessionAccepted = "session_accepted";
inline constexpr std::string_view kSessionRejected = "session_rejected";
inline constexpr std::string_view kWebRtcOffer = "webrtc_offer";
inline constexpr std::string_view kWebRtcAnswer = "webrtc_answer";
inline constexpr std::string_view kIceCandidate = "ice_candidate";
inline constexpr std::string_view kSessionEnd = "session_end";
}  // namespace signaling_type

// Codes and fixed texts carried by the messages.
inline constexpr std::string_view kErrorIdOwned = "id_owned";  // "error" of "error"
inline constexpr std::string_view kEndReasonPeerDisconnected = "peer_disconnected";
// Sent by a desk that ended the session because the peer's check of the link did not match.
inline constexpr std::string_view kEndReasonLinkBindingMismatch = "link_binding_mismatch";
inline constexpr std::string_view kRejectBusy = "busy";  // "code" of a rejection
inline constexpr std::string_view kRejectLocked = "locked";
inline constexpr std::string_view kRejectInvalidPassword = "invalid_password";
inline constexpr std::string_view kRejectUnsupported = "unsupported";
inline constexpr std::string_view kReasonBusy = "Host is busy in another session";
inline constexpr std::string_view kReasonDeclined = "Connection declined by host";
inline constexpr std::string_view kKdfPbkdf2Sha256 = "pbkdf2-sha256";
// "connect_request" payload member of a client coming back after its link was lost: the
// host's one-time ticket of that session ("rt" on the control channel), 32 bytes in hex.
inline constexpr std::string_view kResumeTicketField = "resumeTicket";
inline constexpr std::size_t kResumeTicketHexLength = 64;

// ---- Messages to the server itself ----

// {"type":"register","deviceId","name","platform","unattendedEnabled","secret"}; the
// device ID is normalized; "secret" is left out when `secret` is empty.
std::string buildRegister(std::string_view deviceId, std::string_view name,
                          std::string_view platform, bool unattendedEnabled,
                          std::string_view secret);

// {"type":"ping"}
std::string buildPing();

// {"type":"presence_query","deviceIds":[...]} for consecutive runs of at most
// kPresenceQueryChunk IDs, in the given order and as given; no message for no IDs.
std::vector<std::string> buildPresenceQueries(const std::vector<std::string>& deviceIds);

// ---- Relayed messages (to the peer desk through the server) ----

// {"type","targetId","sessionId","payload"}: the target ID is normalized; "payload" is
// left out when `payload` is nullopt or not a JSON object.
std::string buildRelay(std::string_view sessionId, std::string_view targetId, std::string_view type,
                       const std::optional<nlohmann::ordered_json>& payload = std::nullopt);

// Payloads of the relayed types, members in their fixed order. `quality` is a quality
// preset name ("speed", "balanced", "quality").
nlohmann::ordered_json connectRequestPayload(bool hasPassword, std::string_view quality,
                                             bool showCursor);
// {"nonce","salt"} for a version-1 key; with `pbkdf2Iterations` also
// {"v":2,"kdf":"pbkdf2-sha256","iter":pbkdf2Iterations}.
nlohmann::ordered_json authChallengePayload(std::string_view nonce, std::string_view salt,
                                            std::optional<int> pbkdf2Iterations);
nlohmann::ordered_json authResponsePayload(std::string_view proof, int version);
nlohmann::ordered_json sessionAcceptedPayload(std::string_view platform);
// {"reason","code"}, "code" only when given.
// {"reason","code","attemptsLeft"}: "code" and "attemptsLeft" (wrong passwords the client may
// still send before it is locked out) only when given.
nlohmann::ordered_json sessionRejectedPayload(std::string_view reason,
                                              std::optional<std::string_view> code,
                                              std::optional<int> attemptsLeft = std::nullopt);
// {"sdp","type":"offer","restart":true}, "restart" only on an ICE-restart offer.
nlohmann::ordered_json webRtcOfferPayload(std::string_view sdp, bool iceRestart);
// {"sdp","type":"answer"}
nlohmann::ordered_json webRtcAnswerPayload(std::string_view sdp);
// {"candidate","sdpMid","sdpMLineIndex"}, the last two written as null when absent.
// Callers do not send empty candidate lines (the end-of-candidates marker).
nlohmann::ordered_json iceCandidatePayload(std::string_view candidate,
                                           std::optional<std::string_view> sdpMid,
                                           std::optional<int> sdpMLineIndex);

// The complete relay texts: buildRelay with the type and payload above.
std::string buildConnectRequest(std::string_view sessionId, std::string_view targetId,
                                bool hasPassword, std::string_view quality, bool showCursor);
std::string buildAuthChallenge(std::string_view sessionId, std::string_view targetId,
                               std::string_view nonce, std::string_view salt,
                               std::optional<int> pbkdf2Iterations);
std::string buildAuthResponse(std::string_view sessionId, std::string_view targetId,
                              std::string_view proof, int version);
std::string buildSessionAccepted(std::string_view sessionId, std::string_view targetId,
                                 std::string_view platform);
std::string buildSessionRejected(std::string_view sessionId, std::string_view targetId,
                                 std::string_view reason, std::optional<std::string_view> code);
std::string buildWebRtcOffer(std::string_view sessionId, std::string_view targetId,
                             std::string_view sdp, bool iceRestart);
std::string buildWebRtcAnswer(std::string_view sessionId, std::string_view targetId,
                              std::string_view sdp);
std::string buildIceCandidate(std::string_view sessionId, std::string_view targetId,
                              std::string_view candidate, std::optional<std::string_view> sdpMid,
                              std::optional<int> sdpMLineIndex);
// {"type":"session_end","targetId","sessionId"}: a desk sends it without payload.
std::string buildSessionEnd(std::string_view sessionId, std::string_view targetId);

}  // namespace pellora

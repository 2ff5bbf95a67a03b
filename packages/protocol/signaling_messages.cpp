/*
 * Builds the outgoing signaling messages as compact JSON text. typed() starts a message with its
 * type, buildRelay() adds the target, the session and an optional payload, and the builders for
 * session traffic pair a type constant with the matching payload function. Registration, ping and
 * presence queries have no target and are put together directly. The functions share no state and
 * can be called in any order.
 */
#include "protocol/signaling_messages.h"

#include <algorithm>

#include "protocol/device_id.h"

namespace pellora {
namespace {

using nlohmann::ordered_json;

// Copies the view, so the JSON value owns its text and the caller's buffer need not outlive the
// call.
std::string str(std::string_view text) {
    return std::string(text);
}

// Texts handed in may come from outside (a device name, an SDP); replacing invalid UTF-8
// keeps the builders from throwing and the frame valid.
std::string dumpCompact(const ordered_json& message) {
    return message.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// "type" is inserted first, and ordered_json keeps insertion order, so it leads each message built
// on this.
ordered_json typed(std::string_view type) {
    ordered_json message = ordered_json::object();
    message["type"] = str(type);
    return message;
}

}  // namespace

std::string buildRegister(std::string_view deviceId, std::string_view name,
                          std::string_view platform, bool unattendedEnabled,
                          std::string_view secret) {
    ordered_json message = typed(signaling_type::kRegister);
    message["deviceId"] = normalizeDeviceId(deviceId);
    message["name"] = str(name);
    message["platform"] = str(platform);
    message["unattendedEnabled"] = unattendedEnabled;
    // An empty secret leaves the member out altogether instead of sending an empty string.
    if (!secret.empty()) message["secret"] = str(secret);
    return dumpCompact(message);
}

std::string buildPing() {
    return dumpCompact(typed(signaling_type::kPing));
}

// Splits the ids into messages of at most kPresenceQueryChunk each, in input order and with
// duplicates kept. If the chunk were 100, 250 ids would give three messages of 100, 100 and 50. An
// empty list gives no message at all. The chunk size must stay above zero, or the loop would never
// advance.
std::vector<std::string> buildPresenceQueries(const std::vector<std::string>& deviceIds) {
    std::vector<std::string> messages;
    for (std::size_t start = 0; start < deviceIds.size(); start += kPresenceQueryChunk) {
        const std::size_t end = std::min(start + kPresenceQueryChunk, deviceIds.size());
        ordered_json message = typed(signaling_type::kPresenceQuery);
        message["deviceIds"] = ordered_json::array();
        // Ids are written exactly as passed in, without going through normalizeDeviceId().
        for (std::size_t i = start; i < end; ++i) message["deviceIds"].push_back(deviceIds[i]);
        messages.push_back(dumpCompact(message));
    }
    return messages;
}

// The common frame for messages to another device. The target id is normalised, while the session
// id is sent as given.
std::string buildRelay(std::string_view sessionId, std::string_view targetId, std::string_view type,
                       const std::optional<ordered_json>& payload) {
    ordered_json message = typed(type);
    message["targetId"] = normalizeDeviceId(targetId);
    message["sessionId"] = str(sessionId);
    // A payload that is not an object is left out, in line with SignalingEnvelope, which would not
    // read a payload of another type apart from a string holding an object.
    if (payload && payload->is_object()) message["payload"] = *payload;
    return dumpCompact(message);
}

// Carries only a flag about the password; the password itself is not a parameter and does not go
// into the message.
ordered_json connectRequestPayload(bool hasPassword, std::string_view quality, bool showCursor) {
    ordered_json payload = ordered_json::object();
    payload["hasPassword"] = hasPassword;
    payload["quality"] = str(quality);
    payload["showCursor"] = showCursor;
    return payload;
}

ordered_json authChallengePayload(std::string_view nonce, std::string_view salt,
                                  std::optional<int> pbkdf2Iterations) {
    ordered_json payload = ordered_json::object();
    payload["nonce"] = str(nonce);
    payload["salt"] = str(salt);
    // "v", "kdf" and "iter" are written together or not at all. With 100000 iterations the payload
    // gains "v":2, the KDF name and "iter":100000; with nullopt it holds just the nonce and the
    // salt, so a reader finds no "v".
    if (pbkdf2Iterations) {
        payload["v"] = 2;
        payload["kdf"] = str(kKdfPbkdf2Sha256);
        payload["iter"] = *pbkdf2Iterations;
    }
    return payload;
}

ordered_json authResponsePayload(std::string_view proof, int version) {
    ordered_json payload = ordered_json::object();
    payload["proof"] = str(proof);
    // The version is written whatever its value, unlike in the challenge, where "v" appears only
    // along with an iteration count.
    payload["v"] = version;
    return payload;
}

ordered_json sessionAcceptedPayload(std::string_view platform) {
    ordered_json payload = ordered_json::object();
    payload["platform"] = str(platform);
    return payload;
}

ordered_json sessionRejectedPayload(std::string_view reason, std::optional<std::string_view> code,
                                    std::optional<int> attemptsLeft) {
    ordered_json payload = ordered_json::object();
    payload["reason"] = str(reason);
    if (code) payload["code"] = str(*code);
    // Tests whether a count was given, not its value, so zero attempts left is still sent as 0. An
    // absent code or count leaves no member behind, not a null.
    if (attemptsLeft) payload["attemptsLeft"] = *attemptsLeft;
    return payload;
}

ordered_json webRtcOfferPayload(std::string_view sdp, bool iceRestart) {
    ordered_json payload = ordered_json::object();
    payload["sdp"] = str(sdp);
    // This "type" sits inside the payload and describes the SDP; it is separate from the message's
    // own "type", which buildRelay() sets.
    payload["type"] = "offer";
    // Written only when true. payloadFlag() reads a missing member as false, so leaving it out
    // loses nothing.
    if (iceRestart) payload["restart"] = true;
    return payload;
}

ordered_json webRtcAnswerPayload(std::string_view sdp) {
    ordered_json payload = ordered_json::object();
    payload["sdp"] = str(sdp);
    payload["type"] = "answer";
    return payload;
}

ordered_json iceCandidatePayload(std::string_view candidate, std::optional<std::string_view> sdpMid,
                                 std::optional<int> sdpMLineIndex) {
    ordered_json payload = ordered_json::object();
    payload["candidate"] = str(candidate);
    // Both members are present in every candidate, as null when unknown, whereas the other
    // payloads omit what is not set. Wrapping both branches in ordered_json gives the conditional
    // one type that can hold the value or null. Index 0 is a real value and is sent as 0, not
    // null.
    payload["sdpMid"] = sdpMid ? ordered_json(str(*sdpMid)) : ordered_json(nullptr);
    payload["sdpMLineIndex"] = sdpMLineIndex ? ordered_json(*sdpMLineIndex) : ordered_json(nullptr);
    return payload;
}

std::string buildConnectRequest(std::string_view sessionId, std::string_view targetId,
                                bool hasPassword, std::string_view quality, bool showCursor) {
    // The payload function returns a temporary that lives until buildRelay() has dumped the
    // message to text, so nothing refers to it afterwards. The other builders below that pass a
    // payload work the same way.
    return buildRelay(sessionId, targetId, signaling_type::kConnectRequest,
                      connectRequestPayload(hasPassword, quality, showCursor));
}

std::string buildAuthChallenge(std::string_view sessionId, std::string_view targetId,
                               std::string_view nonce, std::string_view salt,
                               std::optional<int> pbkdf2Iterations) {
    return buildRelay(sessionId, targetId, signaling_type::kAuthChallenge,
                      authChallengePayload(nonce, salt, pbkdf2Iterations));
}

std::string buildAuthResponse(std::string_view sessionId, std::string_view targetId,
                              std::string_view proof, int version) {
    return buildRelay(sessionId, targetId, signaling_type::kAuthResponse,
                      authResponsePayload(proof, version));
}

std::string buildSessionAccepted(std::string_view sessionId, std::string_view targetId,
                                 std::string_view platform) {
    return buildRelay(sessionId, targetId, signaling_type::kSessionAccepted,
                      sessionAcceptedPayload(platform));
}

std::string buildSessionRejected(std::string_view sessionId, std::string_view targetId,
                                 std::string_view reason, std::optional<std::string_view> code) {
    // Takes no attemptsLeft, so the default declared for that parameter applies. A caller that has
    // a count to send can pass sessionRejectedPayload() to buildRelay() itself.
    return buildRelay(sessionId, targetId, signaling_type::kSessionRejected,
                      sessionRejectedPayload(reason, code));
}

std::string buildWebRtcOffer(std::string_view sessionId, std::string_view targetId,
                             std::string_view sdp, bool iceRestart) {
    return buildRelay(sessionId, targetId, signaling_type::kWebRtcOffer,
                      webRtcOfferPayload(sdp, iceRestart));
}

std::string buildWebRtcAnswer(std::string_view sessionId, std::string_view targetId,
                              std::string_view sdp) {
    return buildRelay(sessionId, targetId, signaling_type::kWebRtcAnswer, webRtcAnswerPayload(sdp));
}

std::string buildIceCandidate(std::string_view sessionId, std::string_view targetId,
                              std::string_view candidate, std::optional<std::string_view> sdpMid,
                              std::optional<int> sdpMLineIndex) {
    return buildRelay(sessionId, targetId, signaling_type::kIceCandidate,
                      iceCandidatePayload(candidate, sdpMid, sdpMLineIndex));
}

std::string buildSessionEnd(std::string_view sessionId, std::string_view targetId) {
    // Passes no payload of its own and leaves that argument to the default declared for
    // buildRelay().
    return buildRelay(sessionId, targetId, signaling_type::kSessionEnd);
}

}  // namespace pellora

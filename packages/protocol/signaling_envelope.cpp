/*
 * Turns signaling JSON into a SignalingEnvelope and back. parse() applies the depth and member
 * limits while reading the text, then fromJson() picks out the known members through member(),
 * stringMember() and payloadMember(), which give nothing for a member of the wrong type. toJson()
 * writes the set fields in a fixed order and toText() dumps the result. The payload readers search
 * the stored payload anew on each call and keep no state.
 */
#include "protocol/signaling_envelope.h"

#include <cmath>
#include <limits>

#include "protocol/bounded_json.h"

namespace pellora {
namespace {

using nlohmann::ordered_json;

// The pointer refers into `object`, so it holds only while that object lives unchanged. nullptr
// means absent; a member whose value is JSON null gives a non-null pointer, so callers still check
// the type.
const ordered_json* member(const ordered_json& object, std::string_view key) {
    const auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const ordered_json& object, std::string_view key) {
    const ordered_json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<ordered_json> payloadMember(const ordered_json& object) {
    const ordered_json* value = member(object, "payload");
    if (value == nullptr) return std::nullopt;
    if (value->is_object()) return *value;
    if (value->is_string()) {
        // Some peers send the payload as JSON text; accept it when it holds an object.
        // One level less than a whole message, so that the envelope written back with
        // this payload embedded still reads back.
        auto decoded = parseBoundedJson(value->get_ref<const std::string&>(),
                                        kSignalingMaxDepth - 1, kSignalingMaxMembers);
        // Text that decodes to an array, number or other non-object falls through to nullopt, like
        // text that fails to decode.
        if (decoded && decoded->is_object()) return decoded;
    }
    return std::nullopt;
}

}  // namespace

std::optional<SignalingEnvelope> SignalingEnvelope::fromJson(const ordered_json& message) {
    if (!message.is_object()) return std::nullopt;
    try {
        SignalingEnvelope envelope;
        // A missing "type" and one of another JSON type both become "", so {} and {"type":5} read
        // the same.
        envelope.type = stringMember(message, "type").value_or("");
        envelope.fromId = stringMember(message, "fromId");
        envelope.sessionId = stringMember(message, "sessionId");
        envelope.name = stringMember(message, "name");
        envelope.platform = stringMember(message, "platform");
        envelope.payload = payloadMember(message);
        if (const ordered_json* statuses = member(message, "statuses");
            statuses != nullptr && statuses->is_object()) {
            envelope.statuses = *statuses;
        }
        envelope.error = stringMember(message, "error");
        // Presence decides here, not type: "iceServers":null still sets the field, with whatever
        // parseIceServers makes of null.
        if (const ordered_json* ice = member(message, "iceServers"); ice != nullptr) {
            envelope.iceServers = parseIceServers(*ice);
        }
        return envelope;
    } catch (const std::exception&) {
        // Nothing above throws on any JSON value; this only guards allocation failure.
        return std::nullopt;
    }
}

std::optional<SignalingEnvelope> SignalingEnvelope::parse(std::string_view text) {
    auto message = parseBoundedJson(text, kSignalingMaxDepth, kSignalingMaxMembers);
    if (!message) return std::nullopt;
    return fromJson(*message);
}

ordered_json SignalingEnvelope::toJson() const {
    ordered_json message = ordered_json::object();
    // ordered_json keeps insertion order, so the order of these statements is the member order in
    // the text.
    message["type"] = type;
    if (fromId) message["fromId"] = *fromId;
    if (sessionId) message["sessionId"] = *sessionId;
    if (name) message["name"] = *name;
    if (platform) message["platform"] = *platform;
    if (payload) message["payload"] = *payload;
    if (statuses) message["statuses"] = *statuses;
    if (error) message["error"] = *error;
    if (iceServers) message["iceServers"] = iceServersToJson(*iceServers);
    return message;
}

std::string SignalingEnvelope::toText() const {
    return toJson().dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<std::string> SignalingEnvelope::payloadString(std::string_view key) const {
    if (!payload) return std::nullopt;
    return stringMember(*payload, key);
}

std::optional<double> SignalingEnvelope::payloadNumber(std::string_view key) const {
    if (!payload) return std::nullopt;
    const ordered_json* value = member(*payload, key);
    // True for integers as well as floating-point values. Integers beyond 2^53 may be rounded by
    // the conversion to double.
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::int64_t> SignalingEnvelope::payloadInteger(std::string_view key) const {
    if (!payload) return std::nullopt;
    const ordered_json* value = member(*payload, key);
    if (value == nullptr) return std::nullopt;
    // Must come before the is_number_integer() test, which is also true for unsigned values:
    // 18446744073709551615 would otherwise be converted to -1 instead of being refused.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        // Truncating first gives 2 for 2.9 and -2 for -2.9. The negated range test below also
        // refuses NaN, for which each comparison is false.
        const double d = std::trunc(value->get<double>());
        // 2^63 is exact as a double; anything outside [-2^63, 2^63) would overflow.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

bool SignalingEnvelope::payloadFlag(std::string_view key) const {
    if (!payload) return false;
    const ordered_json* value = member(*payload, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace pellora

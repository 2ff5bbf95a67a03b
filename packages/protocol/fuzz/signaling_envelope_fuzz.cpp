// Signaling text from the network: parsing never crashes, a parsed envelope is in its
// documented shape and survives being written back and read again unchanged; and the
// builders, fed the same bytes as field values, always produce a frame that reads back
// with those values.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/device_id.h"
#include "protocol/signaling_envelope.h"
#include "protocol/signaling_messages.h"

namespace {

using nlohmann::ordered_json;
using pellora::SignalingEnvelope;

// Aborting makes the fuzzer keep the input as a crash, and unlike assert this still works when
// NDEBUG is set.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool isValidUtf8(const std::string& text) {
    // dump() with its default strict error handler throws type_error on bytes that are not UTF-8,
    // so the serializer itself acts as the validator. Empty text counts as valid.
    try {
        (void)ordered_json(text).dump();
        return true;
    } catch (const ordered_json::type_error&) {
        return false;
    }
}

void checkParsed(std::string_view text) {
    const auto envelope = SignalingEnvelope::parse(text);
    // Rejecting the text is a valid outcome; the checks below apply only to what the parser
    // accepted.
    if (!envelope) return;
    check(!envelope->payload || envelope->payload->is_object(), "payload is an object");
    check(!envelope->statuses || envelope->statuses->is_object(), "statuses is an object");
    if (envelope->iceServers) {
        for (const auto& server : *envelope->iceServers) {
            check(!server.urls.empty(), "ICE entry has URLs");
            // A TURN entry with only one of the two fields fails, and so does a non-TURN entry
            // that has both.
            check(server.namesTurnServer() == (server.username && server.credential),
                  "credentials exactly on TURN entries");
        }
    }

    // The comparison is with the written form, not the input, whose spacing or key order may
    // differ. The has_value() check must come before again is dereferenced.
    const std::string written = envelope->toText();
    const auto again = SignalingEnvelope::parse(written);
    check(again.has_value(), "written envelope parses");
    check(*again == *envelope, "written envelope reads back equal");
    check(again->toText() == written, "written form is stable");
}

// One builder per input, picked by the input, keeps the parser fuzzing fast.
void checkBuilders(const std::uint8_t* data, std::size_t size) {
    // Numbers are taken from the end of the data and strings from the front. Reordering the
    // Consume calls changes what saved inputs mean. With no bytes left they give the lowest value
    // or an empty string, so empty input runs pick 0.
    FuzzedDataProvider input(data, size);
    const int pick = input.ConsumeIntegralInRange(0, 7);
    const bool flag = input.ConsumeBool();
    const int number = input.ConsumeIntegral<int>();
    const std::string sessionId = input.ConsumeRandomLengthString(80);
    const std::string targetId = input.ConsumeRandomLengthString(24);
    const std::string text = input.ConsumeRandomLengthString(200);
    // Values are compared only when all three strings are UTF-8; otherwise just the structure of
    // the frame is checked.
    const bool exact = isValidUtf8(sessionId) && isValidUtf8(targetId) && isValidUtf8(text);
    // Views text without copying it, so text has to outlive the builder call.
    const std::optional<std::string_view> maybeText =
        flag ? std::optional<std::string_view>(text) : std::nullopt;

    // Registration is not read back as an envelope. Here targetId serves as the device ID and
    // sessionId as the secret.
    if (pick == 7) {
        const std::string registration =
            pellora::buildRegister(targetId, text, pellora::kLocalPlatform, flag, sessionId);
        // With exceptions off, a syntax error gives a discarded value, which fails is_object() and
        // so reports through check().
        const auto json = ordered_json::parse(registration, nullptr, false);
        check(json.is_object(), "register is a JSON object");
        check(json.contains("secret") == !sessionId.empty(), "secret only when non-empty");
        if (exact) check(json["deviceId"] == pellora::normalizeDeviceId(targetId), "ID normalized");
        return;
    }

    std::string frame;
    switch (pick) {
        case 0:
            frame = pellora::buildConnectRequest(sessionId, targetId, flag, text, !flag);
            break;
        case 1:
            frame = pellora::buildAuthChallenge(sessionId, targetId, text, text,
                                                flag ? std::optional<int>(number) : std::nullopt);
            break;
        case 2:
            frame = pellora::buildAuthResponse(sessionId, targetId, text, number);
            break;
        case 3:
            frame = pellora::buildSessionRejected(sessionId, targetId, text, maybeText);
            break;
        case 4:
            frame = pellora::buildWebRtcOffer(sessionId, targetId, text, flag);
            break;
        case 5:
            frame = pellora::buildIceCandidate(sessionId, targetId, text, maybeText, number);
            break;
        // Only pick 6 gets here, which is the value the payload check below excludes.
        default:
            frame = pellora::buildSessionEnd(sessionId, targetId);
            break;
    }
    const auto json = ordered_json::parse(frame, nullptr, false);
    check(json.is_object(), "relay is a JSON object");
    // ordered_json keeps the order of the text, so begin() is the first key written rather than
    // the alphabetically first.
    check(json.begin().key() == "type", "relay starts with type");
    const auto envelope = SignalingEnvelope::parse(frame);
    check(envelope.has_value(), "relay parses as an envelope");
    check(envelope->payload.has_value() == (pick != 6), "payload on every relay but session_end");
    if (pick == 4) check(envelope->payloadFlag("restart") == flag, "restart only when asked");
    if (!exact) return;
    check(json["targetId"] == pellora::normalizeDeviceId(targetId), "target normalized");
    check(envelope->sessionId == sessionId, "session ID kept");
    if (pick == 4) check(envelope->payloadString("sdp") == text, "SDP kept");
    // Two empty optionals compare equal, so with flag false this requires the code to be absent.
    if (pick == 3) check(envelope->payloadString("code") == maybeText, "code only when given");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The same bytes serve twice, as raw text and as builder arguments.
    checkParsed(std::string_view(reinterpret_cast<const char*>(data), size));
    checkBuilders(data, size);
    return 0;
}

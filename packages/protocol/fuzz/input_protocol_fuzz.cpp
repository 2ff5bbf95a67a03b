// Data-channel text from the peer: decoding never crashes, and every decoded message
// written back decodes to the same value in a stable form. The encoders, fed arbitrary
// values, produce text that decodes to those values as the wire rules change them
// (coordinates clamped and rounded, optional members left out).

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "protocol/input_protocol.h"

namespace {

using pellora::InputProtocol;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// nlohmann's dump() throws type_error for a string that is not valid UTF-8, so serializing the
// text serves as the test and the output is thrown away.
bool isValidUtf8(const std::string& text) {
    try {
        (void)nlohmann::ordered_json(text).dump();
        return true;
    } catch (const nlohmann::ordered_json::type_error&) {
        return false;
    }
}

// The decoder is passed in so that input and control messages share one check. The written text is
// compared with a second writing, not with the peer's text, which may differ in spacing or member
// order and still mean the same.
template <typename Message, typename Decode>
void checkRoundTrip(const std::optional<Message>& decoded, Decode decode) {
    if (!decoded) return;
    const std::string written = InputProtocol::encode(*decoded);
    const auto again = decode(written);
    check(again.has_value(), "written message decodes");
    check(*again == *decoded, "written message decodes equal");
    check(InputProtocol::encode(*again) == written, "written form is stable");
}

void checkDecoders(std::string_view text) {
    const auto object = InputProtocol::tryDecode(text);
    const auto input = InputProtocol::decodeInput(text);
    const auto control = InputProtocol::decodeControl(text);
    // Both decoders run on every text, so a message accepted by both is caught even if each result
    // looks right by itself.
    check(!input || !control, "no message is both input and control");
    if (!object) {
        check(!input && !control, "nothing decodes from a non-object");
        return;
    }
    check(object->is_object(), "tryDecode gives an object");
    // The same text goes through the string and the object entry points, which must agree also
    // when both give nothing.
    check(InputProtocol::decodeInputObject(*object) == input, "text and object decode alike");
    check(InputProtocol::decodeControlObject(*object) == control, "text and object decode alike");
    checkRoundTrip(input, [](std::string_view t) { return InputProtocol::decodeInput(t); });
    checkRoundTrip(control, [](std::string_view t) { return InputProtocol::decodeControl(t); });
}

// Selectors 0 to 2 give NaN and the two infinities, while 3 and 4 fall through to an ordinary
// double. The special values are listed because ConsumeFloatingPoint yields finite numbers only.
double consumeCoordinate(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 4)) {
        case 0:
            return std::numeric_limits<double>::quiet_NaN();
        case 1:
            return std::numeric_limits<double>::infinity();
        case 2:
            return -std::numeric_limits<double>::infinity();
        default:
            return input.ConsumeFloatingPoint<double>();
    }
}

void checkEncoders(const std::uint8_t* data, std::size_t size) {
    // The provider still returns values once the bytes run out, so even an empty input exercises
    // every encoder below.
    FuzzedDataProvider input(data, size);
    const int display = input.ConsumeIntegral<int>();
    const auto sequence = input.ConsumeIntegral<std::int64_t>();
    const int button = input.ConsumeIntegral<int>();
    const double x = consumeCoordinate(input);
    const double y = consumeCoordinate(input);
    const bool flags = input.ConsumeBool();
    const int width = input.ConsumeIntegral<int>();
    const int height = input.ConsumeIntegral<int>();
    const std::string key = input.ConsumeRandomLengthString(16);
    const std::string character = input.ConsumeRandomLengthString(4);

    const double rx = InputProtocol::roundCoord(x);
    const double ry = InputProtocol::roundCoord(y);
    // Comparisons with NaN are false, so this also demands that a NaN or infinite input comes out
    // as a number from 0 to 1.
    check(rx >= 0.0 && rx <= 1.0 && ry >= 0.0 && ry <= 1.0, "rounded coordinates in range");
    // A five-decimal value times 100000 may miss a whole number by a tiny binary error, which the
    // tolerance absorbs. A sixth decimal still fails: 0.123456 gives 12345.6, which is 0.4 away
    // from 12346.
    check(std::fabs(rx * 100000.0 - std::round(rx * 100000.0)) < 1e-6, "5 decimals at most");

    // The encoder gets the raw x and y but must decode to rx and ry, which ties its rounding to
    // roundCoord.
    const auto move =
        InputProtocol::decodeInput(InputProtocol::encodeMouseMove(display, sequence, x, y));
    check(move && *move == pellora::InputMessage{pellora::MouseMove{display, sequence, rx, ry}},
          "mm decodes to its rounded values");
    const auto down =
        InputProtocol::decodeInput(InputProtocol::encodeMouseDown(button, display, x, y));
    check(
        down && *down == pellora::InputMessage{pellora::MouseButton{true, button, display, rx, ry}},
        "md decodes to its rounded values");

    const auto scroll = InputProtocol::decodeInput(InputProtocol::encodeMouseScroll(x, y));
    // Scroll deltas are neither clamped nor rounded; only non-finite ones change. For x infinite
    // and y -2.5, the expected message holds 0 and -2.5.
    const double sx = std::isfinite(x) ? x : 0.0;
    const double sy = std::isfinite(y) ? y : 0.0;
    check(scroll && *scroll == pellora::InputMessage{pellora::MouseScroll{sx, sy}},
          "ms decodes to its deltas");

    // One random bit drives all five flags in a mixed pattern, so exchanging two flags with
    // opposite values shows up as a mismatch.
    const auto keyText =
        InputProtocol::encodeKeyEvent(key, button, character, flags, flags, !flags, flags, !flags);
    const auto keyEvent = InputProtocol::decodeInput(keyText);
    check(keyEvent.has_value(), "ke decodes");
    // A JSON string cannot carry invalid UTF-8 unchanged, so for such bytes the event must still
    // decode, but its values are not compared.
    if (isValidUtf8(key) && isValidUtf8(character)) {
        check(*keyEvent == pellora::InputMessage{pellora::KeyEvent{key, button, character, flags,
                                                                   flags, !flags, flags, !flags}},
              "ke decodes to its values");
    }

    const auto adapt =
        InputProtocol::decodeControl(InputProtocol::encodeResolutionAdapt(flags, height, width));
    check(adapt.has_value(), "ra decodes");
    // std::get throws if the message decoded to another alternative, and that uncaught exception
    // ends the run as a failure too.
    const auto& ra = std::get<pellora::ResolutionAdapt>(*adapt);
    check(ra.enabled == flags, "ra enabled");
    // A dimension is present only when the flag is set and the value is positive. With the flag
    // set, width 1280 and height -1, the width is 1280 and the height is absent; with the flag
    // clear, both are absent.
    check(ra.width == (flags && width > 0 ? std::optional<int>(width) : std::nullopt), "ra w");
    check(ra.height == (flags && height > 0 ? std::optional<int>(height) : std::nullopt), "ra h");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both halves read the same bytes. An early return for text that is not an object leaves only
    // checkDecoders, so the encoders run for such input as well.
    checkDecoders(std::string_view(reinterpret_cast<const char*>(data), size));
    checkEncoders(data, size);
    return 0;
}

#pragma once
// Names for files received from the peer. A name in a file offer is chosen by the other side
// and must never decide where a file lands: every name goes through sanitizeReceivedFileName
// before it is shown or used, so a received file always stays inside the downloads folder.
//
// Pure functions: no I/O, no global state, safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellora {

// Length limits of a sanitized name. 180 UTF-16 code units is the rule peers share. Linux file
// systems count bytes instead (at most 255), so the name is also held to 240 bytes of UTF-8,
// which leaves room for the "<milliseconds>_" prefix of timestampedReceivedFileName.
inline constexpr std::size_t kMaxReceivedFileNameUtf16 = 180;
inline constexpr std::size_t kMaxReceivedFileNameBytes = 240;
// A name that is cut keeps its extension (from the last ".") when it is at most this long
// in UTF-16 code units, dot included.
inline constexpr std::size_t kMaxKeptExtensionUtf16 = 16;

// A safe file name (UTF-8) for `name` (UTF-8 from the peer), in this order:
//  1. "\" counts as "/", and only the text after the last "/" is kept (so "../../x" and
//     "C:\dir\x" give "x", and "dir/" gives an empty name).
//  2. Bidirectional formatting characters (U+202A..U+202E, U+2066..U+2069, U+200E, U+200F,
//     U+061C), which make a name read differently from what it is, are removed. Control
//     characters (U+0000..U+001F, U+007F..U+009F) and each of < > : " | ? * become "_".
//  3. White space (ASCII and Unicode spaces) and dots are removed from the start, then from
//     the end.
//  4. An empty result becomes "file.bin".
//  5. When the part before the first "." is, in any letter case, one of the reserved device
//     names CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, "_" is put in front.
//  6. A name longer than 180 UTF-16 code units or 240 UTF-8 bytes is cut to fit: it keeps its
//     extension (the text from the last ".", when that dot is not the first character and the
//     extension is at most 16 code units) behind as much of the start as fits. A character is
//     never split, so a cut before a character outside the BMP may leave 179 units. A cut
//     without an extension drops white space and dots it leaves at the end.
// Malformed UTF-8 in `name` is replaced by U+FFFD, one per byte that does not start a valid
// sequence, so the result is always valid UTF-8. The result is never empty, ".", or "..", and
// holds no "/", "\" or control character. Applying the function to its own result returns it
// unchanged, so a name can be sanitized again at any later step.
std::string sanitizeReceivedFileName(std::string_view name);

// The name a received file gets when sanitizeReceivedFileName(name) is already taken in the
// target folder: "<epochMillis>_" followed by the sanitized name. This candidate is not
// checked again.
std::string timestampedReceivedFileName(std::string_view name, std::int64_t epochMillis);

// The name of the temporary file an incoming transfer is written to before it is verified:
// "pellora_rx_<epochMicros>_<random in lower-case hex, no leading zeros>.part".
std::string receiveTempFileName(std::int64_t epochMicros, std::uint32_t random);

}  // namespace pellora

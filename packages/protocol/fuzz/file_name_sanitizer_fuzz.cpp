// Sanitizing of received file names on arbitrary bytes. What must hold for every input:
// the result is valid UTF-8, never empty, "." or "..", holds no "/", "\" or control character,
// is at most 180 UTF-16 code units and 240 bytes long, and sanitizing it again changes nothing.
// A valid UTF-8 name made only of ordinary characters keeps its text when it is short enough.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/file_name_sanitizer.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Code points of strictly valid UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF), or nothing.
std::optional<std::vector<std::uint32_t>> codePoints(std::string_view text) {
    std::vector<std::uint32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80   ? 1
                             : lead < 0xC0 ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF8 ? 4
                                           : 0;
        if (length == 0 || i + length > text.size()) return std::nullopt;
        std::uint32_t cp = length == 1 ? lead : lead & (0xFFu >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::string safe = pellora::sanitizeReceivedFileName(name);

    require(!safe.empty() && safe != "." && safe != "..", "empty, \".\" or \"..\"");
    require(safe.find_first_of("/\\") == std::string::npos, "a path separator survived");
    const auto points = codePoints(safe);
    require(points.has_value(), "the result is not valid UTF-8");
    std::size_t utf16 = 0;
    for (const std::uint32_t cp : *points) {
        require(cp > 0x1F && (cp < 0x7F || cp > 0x9F), "a control character survived");
        utf16 += cp >= 0x10000 ? 2 : 1;
    }
    require(utf16 <= pellora::kMaxReceivedFileNameUtf16, "longer than 180 UTF-16 units");
    require(safe.size() <= pellora::kMaxReceivedFileNameBytes, "longer than 240 bytes");
    require(pellora::sanitizeReceivedFileName(safe) == safe, "sanitizing again changed it");

    // A short name of lower-case letters, digits and inner dots passes unchanged.
    const auto input = codePoints(name);
    if (input && !input->empty() && input->size() <= 60 && name.size() <= 240) {
        bool ordinary = true;
        for (std::size_t i = 0; i < input->size(); ++i) {
            const std::uint32_t cp = (*input)[i];
            const bool alnum = (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9');
            ordinary = ordinary && (alnum || (cp == '.' && i > 0 && i + 1 < input->size()));
        }
        const std::string_view stem = name.substr(0, name.find('.'));
        const bool reserved =
            stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" ||
            (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
             stem[3] >= '1' && stem[3] <= '9');
        if (ordinary && !reserved) require(safe == name, "an ordinary name was changed");
    }

    const std::string later = pellora::timestampedReceivedFileName(name, 1700000000000);
    require(later.find_first_of("/\\") == std::string::npos, "timestamped name has a separator");
    require(later.size() <= 255, "timestamped name longer than a Linux file name");
    return 0;
}

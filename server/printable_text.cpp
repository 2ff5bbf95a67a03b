#include "printable_text.h"

#include <cstdint>

namespace pellora {
namespace {

bool isPrintable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;  // C0, DEL, C1
    if (c == 0x00AD) return false;                           // soft hyphen
    if (c >= 0x200B && c <= 0x200F) return false;            // zero-width characters, LRM, RLM
    if (c >= 0x2028 && c <= 0x202E) return false;            // separators, bidirectional embeddings
    if (c >= 0x2060 && c <= 0x206F) return false;    // word joiner, isolates, deprecated formats
    if (c == 0xFEFF) return false;                   // byte-order mark
    if (c >= 0xFFF9 && c <= 0xFFFB) return false;    // interlinear annotation
    if (c >= 0xE0000 && c <= 0xE007F) return false;  // tag characters
    return true;
}

// Decodes one UTF-8 sequence at `text[i]`; 0 length when it is malformed (overlong forms,
// surrogates and values past U+10FFFF included).
std::size_t decode(std::string_view text, std::size_t i, char32_t& out) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t first = byte(i);
    std::size_t length = 0;
    char32_t min = 0;
    if (first < 0x80) {
        out = first;
        return 1;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2, out = first & 0x1F, min = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, out = first & 0x0F, min = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, out = first & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        out = (out << 6) | (byte(i + k) & 0x3F);
    }
    if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::optional<std::string> printableText(std::string_view text, std::size_t maxCharacters) {
    std::string result;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode(text, i, c);
        if (length == 0) return std::nullopt;
        if (isPrintable(c) && kept < maxCharacters) {
            result.append(text.substr(i, length));
            ++kept;
        }
        i += length;
    }
    return result;
}

}  // namespace pellora

#include "protocol/file_name_sanitizer.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "protocol/unicode_white_space.h"

namespace pellora {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Strict UTF-8: overlong forms, surrogates and values above U+10FFFF are malformed. Each byte
// that does not start a valid sequence becomes one U+FFFD, so nothing undecodable reaches a
// file name and a valid name decodes to exactly itself.
std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, cp = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, cp = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, cp = lead & 0x07, minimum = 0x10000;
        }
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xC0) == 0x80;
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        valid = valid && cp >= minimum && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (valid) {
            out.push_back(cp);
            i += length;
        } else {
            out.push_back(kReplacementCharacter);
            ++i;
        }
    }
    return out;
}

std::size_t utf8Length(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

std::size_t utf16Length(char32_t cp) {
    return cp < 0x10000 ? 1 : 2;
}

std::string encodeUtf8(const std::u32string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t cp : text) {
        switch (utf8Length(cp)) {
            case 1:
                out.push_back(static_cast<char>(cp));
                break;
            case 2:
                out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
                out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                break;
            case 3:
                out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
                out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                break;
            default:
                out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
                out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                break;
        }
    }
    return out;
}

// C1 controls are replaced as well as C0 and DEL: terminals and some viewers act on them
// (U+009B is a control sequence introducer) when a received name is printed.
bool isReplaced(char32_t cp) {
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
    switch (cp) {
        case U'<':
        case U'>':
        case U':':
        case U'"':
        case U'|':
        case U'?':
        case U'*':
            return true;
        default:
            return false;
    }
}

// Bidirectional formatting characters reorder how a name is displayed, so that
// "invoice\u202Efdp.exe" reads as "invoiceexe.pdf". They carry nothing a file name needs.
bool isBidiControl(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
           cp == 0x200F || cp == 0x061C;
}

bool isTrimmed(char32_t cp) {
    return cp == U'.' || isUnicodeWhiteSpace(cp);
}

void trimEnd(std::u32string& text) {
    while (!text.empty() && isTrimmed(text.back())) text.pop_back();
}

bool isReservedDeviceName(const std::u32string& name) {
    std::string stem;
    for (const char32_t cp : name.substr(0, name.find(U'.'))) {
        if (cp > 0x7F || stem.size() > 4) return false;
        const char c = static_cast<char>(cp);
        stem.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(kPlain.begin(), kPlain.end(), stem) != kPlain.end()) return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

struct Measure {
    std::size_t utf16 = 0;
    std::size_t bytes = 0;
};

Measure measure(std::u32string_view text) {
    Measure m;
    for (const char32_t cp : text) {
        m.utf16 += utf16Length(cp);
        m.bytes += utf8Length(cp);
    }
    return m;
}

// Cuts a name that is over either limit, keeping a short extension.
void shorten(std::u32string& name) {
    const Measure whole = measure(name);
    if (whole.utf16 <= kMaxReceivedFileNameUtf16 && whole.bytes <= kMaxReceivedFileNameBytes) {
        return;
    }
    std::u32string extension;
    const std::size_t dot = name.rfind(U'.');
    if (dot != std::u32string::npos && dot > 0) {
        const std::u32string candidate = name.substr(dot);
        if (measure(candidate).utf16 <= kMaxKeptExtensionUtf16) extension = candidate;
    }
    const Measure kept = measure(extension);
    const std::size_t utf16Budget = kMaxReceivedFileNameUtf16 - kept.utf16;
    const std::size_t byteBudget = kMaxReceivedFileNameBytes - kept.bytes;
    Measure used;
    std::size_t end = 0;
    // Whole characters only: half a surrogate pair or a partial UTF-8 sequence is no name.
    while (end < name.size() && used.utf16 + utf16Length(name[end]) <= utf16Budget &&
           used.bytes + utf8Length(name[end]) <= byteBudget) {
        used.utf16 += utf16Length(name[end]);
        used.bytes += utf8Length(name[end]);
        ++end;
    }
    name.resize(end);
    if (extension.empty()) {
        // Keeps the result a fixed point: a second pass would strip these anyway. The name
        // starts with neither, so it cannot become empty.
        trimEnd(name);
    } else {
        name += extension;
    }
}

}  // namespace

std::string sanitizeReceivedFileName(std::string_view input) {
    std::u32string name = decodeUtf8(input);

    const std::size_t separator = name.find_last_of(U"/\\");
    if (separator != std::u32string::npos) name.erase(0, separator + 1);

    std::erase_if(name, isBidiControl);
    std::replace_if(name.begin(), name.end(), isReplaced, U'_');

    const auto first = std::find_if_not(name.begin(), name.end(), isTrimmed);
    name.erase(name.begin(), first);
    trimEnd(name);

    if (name.empty()) return "file.bin";

    if (isReservedDeviceName(name)) name.insert(name.begin(), U'_');

    shorten(name);
    return encodeUtf8(name);
}

std::string timestampedReceivedFileName(std::string_view name, std::int64_t epochMillis) {
    return std::to_string(epochMillis) + "_" + sanitizeReceivedFileName(name);
}

std::string receiveTempFileName(std::int64_t epochMicros, std::uint32_t random) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(random));
    return "pellora_rx_" + std::to_string(epochMicros) + "_" + hex + ".part";
}

}  // namespace pellora

#include "protocol/device_id.h"

#include <cstdint>

#include "protocol/random_hex.h"
#include "protocol/unicode_white_space.h"

namespace pellora {
namespace {

// Length of the UTF-8 sequence at text[i] and its code point; a malformed
// sequence counts as one byte with no white-space meaning.
std::size_t decodeUtf8(std::string_view text, std::size_t i, std::uint32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) {
        cp = 0xFFFFFFFF;
        return 1;
    }
    cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            cp = 0xFFFFFFFF;
            return 1;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    return length;
}

}  // namespace

std::string normalizeDeviceId(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t length = decodeUtf8(text, i, cp);
        if (!isUnicodeWhiteSpace(cp)) out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string formatDeviceId(std::string_view text) {
    std::string id = normalizeDeviceId(text);
    if (id.size() != 9) return id;
    return id.substr(0, 3) + ' ' + id.substr(3, 3) + ' ' + id.substr(6, 3);
}

bool isValidDeviceId(std::string_view id) {
    if (id.size() != 9 || id[0] == '0') return false;
    for (char c : id) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string generate9DigitId() {
    std::string id;
    id.push_back(static_cast<char>('1' + secureRandomBelow(9)));
    for (int i = 0; i < 8; ++i) id.push_back(static_cast<char>('0' + secureRandomBelow(10)));
    return id;
}

}  // namespace pellora

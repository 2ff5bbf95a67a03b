#include "protocol/signaling_url.h"

#include <array>

namespace pellora {
namespace {

// UTF-8 forms of the white space that trimming removes: ASCII white space, NEL, the
// Unicode space separators, line/paragraph separators and the BOM. Pasted addresses often
// carry a no-break space or a stray newline, and the settings code trims the same way
// before it stores the address.
constexpr std::array<std::string_view, 26> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80", "\xEF\xBB\xBF",
};

std::string_view trim(std::string_view text) {
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (std::string_view ws : kWhiteSpace) {
            if (text.starts_with(ws)) {
                text.remove_prefix(ws.size());
                stripped = true;
            }
            if (text.ends_with(ws)) {
                text.remove_suffix(ws.size());
                stripped = true;
            }
        }
    }
    return text;
}

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Characters of a registered name or user info: unreserved, sub-delims, percent escapes,
// and (for internationalized host names typed as such) any non-ASCII byte.
bool isNameText(std::string_view text, bool allowColon) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return false;
            if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            i += 2;
        } else if (!(isUnreserved(c) || isSubDelim(c) || static_cast<unsigned char>(c) >= 0x80 ||
                     (allowColon && c == ':'))) {
            return false;
        }
    }
    return true;
}

bool isPort(std::string_view text) {
    if (text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (!isDigit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

struct Authority {
    bool wellFormed = false;
    std::string_view host;
};

// authority = [ userinfo "@" ] host [ ":" port ]
Authority parseAuthority(std::string_view authority) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        if (!isNameText(authority.substr(0, at), true)) return {};
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::string_view rest;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return {};
        const std::string_view literal = authority.substr(1, close - 1);
        if (literal.empty() || literal.find(':') == std::string_view::npos) return {};
        for (char c : literal) {
            if (!isHexDigit(c) && c != ':' && c != '.') return {};
        }
        host = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
        if (!isNameText(host, false)) return {};
    }
    if (!rest.empty() && (rest[0] != ':' || !isPort(rest.substr(1)))) return {};
    return {true, host};
}

}  // namespace

std::optional<std::string> validateSignalingUrl(std::string_view text) {
    const std::string_view url = trim(text);
    if (url.empty()) return std::string(kSignalingUrlRequired);

    const auto badScheme = [] { return std::optional<std::string>(kSignalingUrlBadScheme); };
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return badScheme();
    }

    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(url[0])) return badScheme();
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return badScheme();
        scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (scheme != "ws" && scheme != "wss") return badScheme();

    // "ws:host" has no authority at all, so no host either.
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return std::string(kSignalingUrlNoHost);
    rest.remove_prefix(2);
    const Authority authority = parseAuthority(rest.substr(0, rest.find_first_of("/?#")));
    if (!authority.wellFormed) return badScheme();
    if (authority.host.empty()) return std::string(kSignalingUrlNoHost);
    return std::nullopt;
}

}  // namespace pellora

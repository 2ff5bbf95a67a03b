/*
 * Rewrites the session's ICE URLs as the URIs webrtcbin accepts. Each URL is first split and
 * checked by parse(), then sorted by scheme: STUN fills a single slot, TURN gets its credentials
 * encoded into the URI. A URL that fails a check lands in the skipped list with a reason, and the
 * loop goes on with the next one.
 */
#include "webrtc/ice_server_uris.h"

#include <cctype>
#include <string_view>

namespace pellora::webrtc {
namespace {

// Keeps a credential from being read as URI syntax: "a:b@c" becomes "a%3Ab%40c", as ':' is 0x3A
// and '@' is 0x40.
std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a negative char would be invalid for isalnum and would index outside kHex.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

struct ParsedUrl {
    std::string scheme;  // stun, stuns, turn, turns
    std::string hostPort;
    std::string query;  // including '?', or ""
};

// On failure sets `why` and may leave `out` partly filled, so use it only after true. The scheme
// is not judged here; the caller does that.
bool parse(const std::string& url, ParsedUrl& out, std::string& why) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) {
        why = "no scheme";
        return false;
    }
    out.scheme = url.substr(0, colon);
    std::string rest = url.substr(colon + 1);
    if (rest.rfind("//", 0) == 0) rest.erase(0, 2);
    const auto q = rest.find('?');
    out.query = q == std::string::npos ? "" : rest.substr(q);
    std::string host = rest.substr(0, q);
    // An '@' or '/' here would shift where the host begins or ends in the URI built later.
    if (host.empty() || host.find_first_of("@/ \t\r\n") != std::string::npos) {
        why = "bad host";
        return false;
    }
    // A port is present when the text after the last ':' (outside an IPv6 bracket) is numeric.
    const auto bracket = host.rfind(']');
    const auto portColon = host.rfind(':');
    // "[::1]:3478" has a port, as its last ':' follows the bracket; "[::1]" has none. Without
    // brackets the only ':' must be the port's, so a bare "::1" counts as having no port and is
    // refused below.
    const bool hasPort = portColon != std::string::npos &&
                         (bracket == std::string::npos || portColon > bracket) &&
                         (host[0] == '[' || host.find(':') == portColon);
    if (!hasPort) {
        if (host[0] != '[' && host.find(':') != std::string::npos) {
            why = "bad host";
            return false;
        }
        host += out.scheme == "turns" ? ":5349" : ":3478";
    } else {
        const std::string port = host.substr(portColon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos) {
            why = "bad port";
            return false;
        }
    }
    // Only these exact queries pass, so the caller can append the text unchanged.
    if (!out.query.empty() && out.query != "?transport=udp" && out.query != "?transport=tcp") {
        why = "unsupported parameters";
        return false;
    }
    out.hostPort = host;
    return true;
}

}  // namespace

WebrtcbinIceServers toWebrtcbinIceServers(const std::vector<IceServer>& servers) {
    WebrtcbinIceServers result;
    for (const auto& server : servers) {
        for (const auto& url : server.urls) {
            ParsedUrl parsed;
            std::string why;
            if (!parse(url, parsed, why)) {
                result.skipped.push_back(url + " (" + why + ")");
                continue;
            }
            if (parsed.scheme == "stun") {
                if (!result.stunServer.empty()) {
                    result.skipped.push_back(url + " (one STUN server only)");
                    continue;
                }
                // Checked before the slot is filled, so a STUN URL refused here leaves it free for
                // a later one.
                if (!parsed.query.empty()) {
                    result.skipped.push_back(url + " (unsupported parameters)");
                    continue;
                }
                result.stunServer = "stun://" + parsed.hostPort;
            } else if (parsed.scheme == "turn" || parsed.scheme == "turns") {
                // A missing and an empty value are treated alike; testing presence first keeps the
                // dereference valid.
                if (!server.username || server.username->empty() || !server.credential ||
                    server.credential->empty()) {
                    result.skipped.push_back(url + " (no credentials)");
                    continue;
                }
                result.turnServers.push_back(
                    parsed.scheme + "://" + percentEncode(*server.username) + ":" +
                    percentEncode(*server.credential) + "@" + parsed.hostPort + parsed.query);
            } else {
                result.skipped.push_back(url + " (unsupported scheme)");
            }
        }
    }
    return result;
}

}  // namespace pellora::webrtc

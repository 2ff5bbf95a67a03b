#include "protocol/sdp_tuning.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The line matchers below are hand-written equivalents of these patterns (no std::regex:
// it is slow and recurses deeply on long input, and SDP comes from the network):
//   rtpmap line   ^a=rtpmap:(\d+)\s+([^/\s]+)/          (case-insensitive)
//   fmtp line     ^a=fmtp:(\d+)\s+(.*)$
//   parameter     (?:^|;\s*)NAME=(\d+)(?:;|$)
//   old hint      ^x-google-(?:min|start|max)-bitrate=\d+$
// Payload types are kept as the digit strings the SDP spells, so nothing is renumbered and no
// number can overflow.

namespace pellora {
namespace {

constexpr std::string_view kVideoMLine = "m=video ";
constexpr int kUnplacedTier = 99;

// A hint that is not all digits would not be recognised as an old hint on the next pass and
// would pile up, so negative rates are written as 0.
std::string kbps(int value) {
    return std::to_string(std::max(value, 0));
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char toLowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (toLowerAscii(text[i]) != toLowerAscii(prefix[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::size_t digitRun(std::string_view s, std::size_t from) {
    std::size_t end = from;
    while (end < s.size() && isDigit(s[end])) ++end;
    return end - from;
}

std::size_t spaceRun(std::string_view s, std::size_t from) {
    std::size_t end = from;
    while (end < s.size() && isSpace(s[end])) ++end;
    return end - from;
}

// "\r\n" when the text uses it, else "\n"; nothing when the two are mixed or a bare "\r"
// appears, because then the lines cannot be told apart reliably.
std::optional<std::string_view> lineSeparator(std::string_view sdp) {
    if (sdp.find("\r\n") == std::string_view::npos) {
        if (sdp.find('\r') != std::string_view::npos) return std::nullopt;
        return std::string_view("\n");
    }
    for (std::size_t i = 0; i < sdp.size(); ++i) {
        if (sdp[i] == '\r' && (i + 1 == sdp.size() || sdp[i + 1] != '\n')) return std::nullopt;
        if (sdp[i] == '\n' && (i == 0 || sdp[i - 1] != '\r')) return std::nullopt;
    }
    return std::string_view("\r\n");
}

struct RtpMap {
    std::string_view type;
    std::string codec;  // lower case
};

std::optional<RtpMap> parseRtpMap(std::string_view line) {
    constexpr std::string_view prefix = "a=rtpmap:";
    if (!startsWithIgnoreCase(line, prefix)) return std::nullopt;
    std::size_t pos = prefix.size();
    const std::size_t digits = digitRun(line, pos);
    if (digits == 0) return std::nullopt;
    const std::string_view type = line.substr(pos, digits);
    pos += digits;
    const std::size_t spaces = spaceRun(line, pos);
    if (spaces == 0) return std::nullopt;
    pos += spaces;
    const std::size_t nameStart = pos;
    while (pos < line.size() && line[pos] != '/' && !isSpace(line[pos])) ++pos;
    if (pos == nameStart || pos == line.size() || line[pos] != '/') return std::nullopt;
    RtpMap map{type, std::string(line.substr(nameStart, pos - nameStart))};
    std::transform(map.codec.begin(), map.codec.end(), map.codec.begin(), toLowerAscii);
    return map;
}

struct Fmtp {
    std::string_view type;
    std::string_view params;
};

std::optional<Fmtp> parseFmtp(std::string_view line) {
    constexpr std::string_view prefix = "a=fmtp:";
    if (!line.starts_with(prefix)) return std::nullopt;
    std::size_t pos = prefix.size();
    const std::size_t digits = digitRun(line, pos);
    if (digits == 0) return std::nullopt;
    const std::string_view type = line.substr(pos, digits);
    pos += digits;
    const std::size_t spaces = spaceRun(line, pos);
    if (spaces == 0) return std::nullopt;
    return Fmtp{type, line.substr(pos + spaces)};
}

// The digits of the first "name=<digits>" parameter that starts the text or follows a ";"
// (plus optional white space) and ends at a ";" or the end of the text.
std::optional<std::string_view> numericParam(std::string_view params, std::string_view name) {
    std::size_t candidate = 0;
    while (true) {
        const std::string_view rest = params.substr(candidate);
        if (rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == '=') {
            const std::size_t digits = digitRun(rest, name.size() + 1);
            const std::size_t end = name.size() + 1 + digits;
            if (digits > 0 && (end == rest.size() || rest[end] == ';')) {
                return rest.substr(name.size() + 1, digits);
            }
        }
        const std::size_t semicolon = params.find(';', candidate);
        if (semicolon == std::string_view::npos) return std::nullopt;
        candidate = semicolon + 1 + spaceRun(params, semicolon + 1);
    }
}

bool isBitrateHint(std::string_view piece) {
    constexpr std::string_view prefix = "x-google-";
    if (!piece.starts_with(prefix)) return false;
    piece.remove_prefix(prefix.size());
    bool kindMatched = false;
    for (std::string_view kind : {"min-bitrate=", "start-bitrate=", "max-bitrate="}) {
        if (piece.starts_with(kind)) {
            piece.remove_prefix(kind.size());
            kindMatched = true;
            break;
        }
    }
    return kindMatched && !piece.empty() && digitRun(piece, 0) == piece.size();
}

// The parameters split at ";", trimmed, without empty pieces and without old bit-rate hints.
std::vector<std::string_view> keptParams(std::string_view params) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= params.size()) {
        std::size_t end = params.find(';', start);
        if (end == std::string_view::npos) end = params.size();
        const std::string_view piece = trim(params.substr(start, end - start));
        if (!piece.empty() && !isBitrateHint(piece)) kept.push_back(piece);
        start = end + 1;
    }
    return kept;
}

bool isTunedCodec(std::string_view codec) {
    return codec == "vp9" || codec == "vp8" || codec == "h264" || codec == "av1" || codec == "h265";
}

// The VP9 profile is read from the parameters as they will stand after tuning (pieces
// trimmed and re-joined), not from the raw text: otherwise a parameter such as
// "profile-id=2 ;..." would be ignored on the first pass and honoured on the second, and
// tuning a tuned SDP would reorder it again. For well-formed parameters both readings agree.
bool isVp9Profile0(std::optional<std::string_view> params) {
    if (!params) return true;
    for (std::string_view piece : keptParams(*params)) {
        if (const auto id = numericParam(piece, "profile-id")) {
            return id->find_first_not_of('0') == std::string_view::npos;
        }
    }
    return true;
}

int codecTier(std::string_view codec, std::optional<std::string_view> params) {
    if (codec == "vp9") return isVp9Profile0(params) ? 0 : 4;
    if (codec == "h264") return 1;
    if (codec == "av1") return 2;
    if (codec == "vp8") return 3;
    if (codec == "h265") return 4;
    return kUnplacedTier;
}

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        pos += spaceRun(line, pos);
        const std::size_t start = pos;
        while (pos < line.size() && !isSpace(line[pos])) ++pos;
        if (pos > start) fields.push_back(line.substr(start, pos - start));
    }
    return fields;
}

class VideoSectionTuner {
  public:
    VideoSectionTuner(std::vector<std::string> lines, const SdpBitrates& bitrates)
        : _lines(std::move(lines)), _bitrates(bitrates), _hint(sdpBitrateHint(bitrates)) {}

    std::vector<std::string> run() {
        readCodecs();
        reorderPayloads();
        replaceBandwidth();
        rewriteFmtpLines();
        addMissingFmtpLines();
        return std::move(_lines);
    }

  private:
    void readCodecs() {
        std::unordered_set<std::string> seen;
        for (const std::string& line : _lines) {
            if (auto map = parseRtpMap(line)) {
                std::string type(map->type);
                _codec[type] = std::move(map->codec);
                if (seen.insert(type).second) _rtpmapOrder.push_back(std::move(type));
            } else if (const auto fmtp = parseFmtp(line)) {
                _params[std::string(fmtp->type)] = std::string(fmtp->params);
            }
        }
        for (const std::string& type : _rtpmapOrder) {
            if (_codec[type] != "rtx") continue;
            const auto params = paramsOf(type);
            if (!params) continue;
            if (const auto apt = numericParam(*params, "apt")) {
                _rtx[std::string(*apt)].push_back(type);
            }
        }
    }

    std::optional<std::string_view> paramsOf(const std::string& type) const {
        const auto it = _params.find(type);
        if (it == _params.end()) return std::nullopt;
        return std::string_view(it->second);
    }

    std::string_view codecOf(const std::string& type) const {
        const auto it = _codec.find(type);
        return it == _codec.end() ? std::string_view() : std::string_view(it->second);
    }

    void reorderPayloads() {
        const std::vector<std::string_view> fields = splitFields(_lines.front());
        if (fields.size() <= 3) return;
        const std::vector<std::string> payloads(fields.begin() + 3, fields.end());
        const std::unordered_set<std::string> allowed(payloads.begin(), payloads.end());
        std::unordered_set<std::string> emitted;
        std::vector<std::string> order;
        const auto emit = [&](const std::string& type) {
            if (allowed.count(type) == 0 || !emitted.insert(type).second) return false;
            order.push_back(type);
            return true;
        };

        std::vector<int> tiers;
        tiers.reserve(payloads.size());
        for (const std::string& type : payloads) {
            tiers.push_back(codecTier(codecOf(type), paramsOf(type)));
        }
        for (int tier = 0; tier <= 4; ++tier) {
            for (std::size_t i = 0; i < payloads.size(); ++i) {
                if (tiers[i] != tier || !emit(payloads[i])) continue;
                const auto rtx = _rtx.find(payloads[i]);
                if (rtx == _rtx.end()) continue;
                for (const std::string& rtxType : rtx->second) emit(rtxType);
            }
        }
        for (const std::string& type : payloads) emit(type);

        std::string mline;
        for (std::size_t i = 0; i < 3; ++i) {
            mline.append(fields[i]);
            mline.push_back(' ');
        }
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i > 0) mline.push_back(' ');
            mline.append(order[i]);
        }
        _lines.front() = std::move(mline);
    }

    void replaceBandwidth() {
        std::erase_if(_lines, [](const std::string& line) {
            return line.starts_with("b=AS:") || line.starts_with("b=TIAS:");
        });
        // SDP puts bandwidth lines after the title and connection lines and before the
        // attributes; the line is placed there so that strict parsers accept it.
        std::size_t at = 1;
        while (at < _lines.size() &&
               (_lines[at].starts_with("i=") || _lines[at].starts_with("c="))) {
            ++at;
        }
        _lines.insert(_lines.begin() + static_cast<std::ptrdiff_t>(at),
                      "b=AS:" + kbps(_bitrates.maxKbps));
    }

    void rewriteFmtpLines() {
        for (std::string& line : _lines) {
            const auto fmtp = parseFmtp(line);
            if (!fmtp) continue;
            std::string type(fmtp->type);
            if (!isTunedCodec(codecOf(type))) continue;
            std::string tuned = "a=fmtp:" + type + " ";
            for (std::string_view piece : keptParams(fmtp->params)) {
                tuned.append(piece);
                tuned.push_back(';');
            }
            tuned.append(_hint);
            line = std::move(tuned);
            _withFmtp.insert(std::move(type));
        }
    }

    void addMissingFmtpLines() {
        for (std::size_t i = 0; i < _lines.size(); ++i) {
            const auto map = parseRtpMap(_lines[i]);
            if (!map) continue;
            std::string type(map->type);
            // The codec that counts is the one the section finally maps the type to, as
            // everywhere else here; a type mapped twice gets its line after the first map.
            if (!isTunedCodec(codecOf(type)) || _withFmtp.count(type) > 0) continue;
            _lines.insert(_lines.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                          "a=fmtp:" + type + " " + _hint);
            _withFmtp.insert(std::move(type));
            ++i;
        }
    }

    std::vector<std::string> _lines;
    const SdpBitrates _bitrates;
    const std::string _hint;
    std::unordered_map<std::string, std::string> _codec;
    std::unordered_map<std::string, std::string> _params;
    std::vector<std::string> _rtpmapOrder;
    std::unordered_map<std::string, std::vector<std::string>> _rtx;
    std::unordered_set<std::string> _withFmtp;
};

std::vector<std::string_view> splitLines(std::string_view sdp, std::string_view separator) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = sdp.find(separator, start);
        if (end == std::string_view::npos) {
            lines.push_back(sdp.substr(start));
            return lines;
        }
        lines.push_back(sdp.substr(start, end - start));
        start = end + separator.size();
    }
}

}  // namespace

std::string sdpBitrateHint(const SdpBitrates& bitrates) {
    return "x-google-min-bitrate=" + kbps(bitrates.minKbps) +
           ";x-google-start-bitrate=" + kbps(bitrates.startKbps) +
           ";x-google-max-bitrate=" + kbps(bitrates.maxKbps);
}

std::string enhanceSdpForRemoteDesktop(std::string_view sdp, const SdpBitrates& bitrates) {
    if (sdp.empty() || sdp.find(kVideoMLine) == std::string_view::npos) return std::string(sdp);
    const auto separator = lineSeparator(sdp);
    if (!separator) return std::string(sdp);

    const bool endsWithSeparator = sdp.ends_with(*separator);
    std::vector<std::string_view> lines = splitLines(sdp, *separator);
    if (endsWithSeparator) lines.pop_back();

    std::string out;
    out.reserve(sdp.size() + 512);
    bool firstLine = true;
    const auto append = [&](std::string_view line) {
        if (!firstLine) out.append(*separator);
        out.append(line);
        firstLine = false;
    };

    // A section runs from an "m=" line (or the start) to the next "m=" line.
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = start + 1;
        while (end < lines.size() && !lines[end].starts_with("m=")) ++end;
        if (lines[start].starts_with(kVideoMLine)) {
            std::vector<std::string> section(lines.begin() + static_cast<std::ptrdiff_t>(start),
                                             lines.begin() + static_cast<std::ptrdiff_t>(end));
            for (const std::string& line : VideoSectionTuner(std::move(section), bitrates).run()) {
                append(line);
            }
        } else {
            for (std::size_t i = start; i < end; ++i) append(lines[i]);
        }
        start = end;
    }
    if (endsWithSeparator) out.append(*separator);
    return out;
}

}  // namespace pellora

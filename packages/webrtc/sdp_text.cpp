#include "webrtc/sdp_text.h"

#include <openssl/rand.h>
#include <strings.h>

#include <charconv>
#include <random>
#include <string_view>

namespace pellora::webrtc {
namespace {

struct Line {
    std::string_view text;  // without the separator
    std::size_t begin = 0;  // offset of text in the SDP
};

std::vector<Line> splitLines(const std::string& sdp) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < sdp.size()) {
        std::size_t end = sdp.find('\n', pos);
        const std::size_t next = end == std::string::npos ? sdp.size() : end + 1;
        if (end == std::string::npos) end = sdp.size();
        std::size_t textEnd = end;
        if (textEnd > pos && sdp[textEnd - 1] == '\r') --textEnd;
        lines.push_back({std::string_view(sdp).substr(pos, textEnd - pos), pos});
        pos = next;
    }
    return lines;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::optional<int> parseInt(std::string_view text) {
    int value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr == text.data()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> sdpIceUfrag(const std::string& sdp) {
    for (const auto& line : splitLines(sdp)) {
        if (startsWith(line.text, "a=ice-ufrag:")) return std::string(line.text.substr(12));
    }
    return std::nullopt;
}

std::string sdpReplaceIceCredentials(const std::string& sdp, const std::string& ufrag,
                                     const std::string& pwd) {
    std::string out;
    out.reserve(sdp.size());
    std::size_t copied = 0;
    for (const auto& line : splitLines(sdp)) {
        const std::string* value = nullptr;
        std::size_t prefix = 0;
        if (startsWith(line.text, "a=ice-ufrag:")) {
            value = &ufrag;
            prefix = 12;
        } else if (startsWith(line.text, "a=ice-pwd:")) {
            value = &pwd;
            prefix = 10;
        }
        if (!value) continue;
        out.append(sdp, copied, line.begin + prefix - copied);
        out.append(*value);
        copied = line.begin + line.text.size();
    }
    out.append(sdp, copied, std::string::npos);
    return out;
}

std::string sdpFmtpParameter(const std::string& fmtp, const std::string& name) {
    std::size_t start = 0;
    while (start <= fmtp.size()) {
        std::size_t end = fmtp.find(';', start);
        if (end == std::string::npos) end = fmtp.size();
        std::string item = fmtp.substr(start, end - start);
        const std::size_t first = item.find_first_not_of(" \t");
        item.erase(0, first == std::string::npos ? item.size() : first);
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos && strcasecmp(item.substr(0, eq).c_str(), name.c_str()) == 0) {
            std::string value = item.substr(eq + 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
            return value;
        }
        start = end + 1;
    }
    return {};
}

std::vector<SdpMedia> sdpMediaSections(const std::string& sdp) {
    std::vector<SdpMedia> sections;
    for (const auto& line : splitLines(sdp)) {
        const std::string_view text = line.text;
        if (startsWith(text, "m=")) {
            SdpMedia media;
            media.mlineIndex = static_cast<int>(sections.size());
            const auto space = text.find(' ');
            media.kind = std::string(text.substr(
                2, space == std::string_view::npos ? std::string_view::npos : space - 2));
            media.direction = "sendrecv";
            // Fields 4 onward are the payload types, in preference order.
            std::size_t field = 0;
            std::size_t pos = 0;
            while (pos <= text.size()) {
                std::size_t end = text.find(' ', pos);
                if (end == std::string_view::npos) end = text.size();
                if (end > pos) {
                    if (field >= 3) {
                        if (auto pt = parseInt(text.substr(pos, end - pos))) {
                            SdpCodec codec;
                            codec.payloadType = *pt;
                            media.codecs.push_back(codec);
                        }
                    }
                    ++field;
                }
                pos = end + 1;
            }
            sections.push_back(std::move(media));
            continue;
        }
        if (sections.empty()) continue;
        SdpMedia& media = sections.back();
        for (std::string_view dir : {"sendrecv", "sendonly", "recvonly", "inactive"}) {
            if (text.size() == dir.size() + 2 && startsWith(text, "a=") && text.substr(2) == dir) {
                media.direction = std::string(dir);
            }
        }
        const bool rtpmap = startsWith(text, "a=rtpmap:");
        const bool fmtp = startsWith(text, "a=fmtp:");
        if (!rtpmap && !fmtp) continue;
        const std::string_view rest = text.substr(rtpmap ? 9 : 7);
        const auto space = rest.find(' ');
        if (space == std::string_view::npos) continue;
        const auto pt = parseInt(rest.substr(0, space));
        if (!pt) continue;
        for (auto& codec : media.codecs) {
            if (codec.payloadType != *pt) continue;
            const std::string_view value = rest.substr(space + 1);
            if (fmtp) {
                codec.fmtp = std::string(value);
            } else {
                const auto slash = value.find('/');
                codec.name = std::string(value.substr(0, slash));
                if (slash != std::string_view::npos) {
                    const auto rate = value.substr(slash + 1);
                    codec.clockRate = parseInt(rate.substr(0, rate.find('/'))).value_or(0);
                }
            }
        }
    }
    return sections;
}

std::string sdpMidOfMLine(const std::string& sdp, int mlineIndex) {
    int index = -1;
    for (const auto& line : splitLines(sdp)) {
        if (startsWith(line.text, "m=")) ++index;
        if (index == mlineIndex && startsWith(line.text, "a=mid:")) {
            return std::string(line.text.substr(6));
        }
        if (index > mlineIndex) break;
    }
    return {};
}

int sdpMLineOfMid(const std::string& sdp, const std::string& mid) {
    int index = -1;
    for (const auto& line : splitLines(sdp)) {
        if (startsWith(line.text, "m=")) ++index;
        if (index >= 0 && startsWith(line.text, "a=mid:") && line.text.substr(6) == mid) {
            return index;
        }
    }
    return -1;
}

std::string randomIceCredential(int length) {
    static constexpr std::string_view kChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    if (length <= 0) return out;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
    if (RAND_bytes(bytes.data(), length) != 1) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    for (unsigned char b : bytes) out.push_back(kChars[b % kChars.size()]);
    return out;
}

}  // namespace pellora::webrtc

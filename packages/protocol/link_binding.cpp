#include "protocol/link_binding.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "protocol/unattended_crypto.h"

namespace pellora {
namespace {

constexpr std::string_view kBindingLabel = "pellora-link-binding-1";
constexpr std::string_view kCodeLabel = "pellora-link-code-1";
constexpr std::string_view kFingerprintAttribute = "a=fingerprint:";

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// "sha-256 ab:cd" -> "sha-256 AB:CD"; empty when the value has no hash name and digits.
std::string normalizedFingerprint(std::string_view value) {
    value = trimmed(value);
    const std::size_t space = value.find_first_of(" \t");
    if (space == std::string_view::npos) return {};
    const std::string_view hash = value.substr(0, space);
    const std::string_view digits = trimmed(value.substr(space + 1));
    if (hash.empty() || digits.empty()) return {};
    std::string result;
    result.reserve(value.size());
    for (char c : hash) result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    result += ' ';
    for (char c : digits) result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

std::string bindingMessage(std::string_view sessionId, std::string_view role,
                           std::string_view senderLocal, std::string_view senderRemote) {
    std::string message;
    message.append(kBindingLabel).append("\n").append(sessionId);
    message.append("\n").append(role);
    message.append("\n").append(senderLocal);
    message.append("\n").append(senderRemote);
    return message;
}

}  // namespace

std::string dtlsFingerprints(std::string_view sdp) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < sdp.size()) {
        std::size_t end = sdp.find('\n', start);
        if (end == std::string_view::npos) end = sdp.size();
        std::string_view line = sdp.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, kFingerprintAttribute.size()) == kFingerprintAttribute) {
            std::string fingerprint =
                normalizedFingerprint(line.substr(kFingerprintAttribute.size()));
            if (!fingerprint.empty()) found.push_back(std::move(fingerprint));
        }
        start = end + 1;
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::string joined;
    for (const std::string& fingerprint : found) {
        if (!joined.empty()) joined += ',';
        joined += fingerprint;
    }
    return joined;
}

std::string linkBindingProof(std::string_view key, std::string_view sessionId,
                             std::string_view role, std::string_view localFingerprints,
                             std::string_view remoteFingerprints) {
    return hmacSha256Hex(key,
                         bindingMessage(sessionId, role, localFingerprints, remoteFingerprints));
}

bool verifyLinkBinding(std::string_view key, std::string_view sessionId, std::string_view peerRole,
                       std::string_view localFingerprints, std::string_view remoteFingerprints,
                       std::string_view proof) {
    // Without fingerprints the proof would bind nothing: whoever holds the key could replay it.
    if (localFingerprints.empty() || remoteFingerprints.empty()) return false;
    const std::string expected =
        linkBindingProof(key, sessionId, peerRole, remoteFingerprints, localFingerprints);
    return constantTimeEquals(expected, proof);
}

std::string linkShortCode(std::string_view clientFingerprints, std::string_view hostFingerprints) {
    std::string input;
    input.append(kCodeLabel).append("\n").append(clientFingerprints);
    input.append("\n").append(hostFingerprints);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestSize = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &digestSize, EVP_sha256(), nullptr) !=
            1 ||
        digestSize < 4) {
        throw std::runtime_error("SHA-256 failed");
    }
    const std::uint32_t number = (std::uint32_t{digest[0]} << 24) |
                                 (std::uint32_t{digest[1]} << 16) |
                                 (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%06u", static_cast<unsigned>(number % 1'000'000u));
    return std::string(text.data());
}

std::string encodeLinkBinding(std::string_view role, std::string_view proof) {
    nlohmann::ordered_json message;
    message["t"] = std::string(kLinkBindingType);
    message["r"] = std::string(role);
    message["m"] = std::string(proof);
    return message.dump();
}

std::optional<LinkBinding> decodeLinkBinding(const nlohmann::ordered_json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto type = message.find("t");
    if (type == message.end() || !type->is_string() || *type != kLinkBindingType) {
        return std::nullopt;
    }
    const auto role = message.find("r");
    const auto proof = message.find("m");
    if (role == message.end() || !role->is_string() || proof == message.end() ||
        !proof->is_string()) {
        return std::nullopt;
    }
    return LinkBinding{role->get<std::string>(), proof->get<std::string>()};
}

}  // namespace pellora

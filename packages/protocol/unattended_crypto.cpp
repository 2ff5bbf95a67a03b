#include "protocol/unattended_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <climits>
#include <stdexcept>

#include "protocol/device_id.h"
#include "protocol/random_hex.h"

namespace pellora {
namespace {

constexpr std::size_t kSha256Size = 32;

// libcrypto treats a null pointer with length 0 differently from an empty buffer in a few
// places; always hand it a real address.
const unsigned char* bytesOf(std::string_view text) {
    static const unsigned char kEmpty = 0;
    return text.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(text.data());
}

int intLength(std::string_view text, const char* what) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::invalid_argument(std::string(what) + " is too long");
    }
    return static_cast<int>(text.size());
}

}  // namespace

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int macSize = 0;
    if (HMAC(EVP_sha256(), bytesOf(key), intLength(key, "HMAC key"), bytesOf(message),
             message.size(), mac.data(), &macSize) == nullptr ||
        macSize != kSha256Size) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    return toHex(mac.data(), macSize);
}

std::vector<std::uint8_t> pbkdf2Sha256(std::string_view password, std::string_view salt,
                                       int iterations) {
    if (iterations < 1) throw std::invalid_argument("PBKDF2 iteration count must be at least 1");
    std::vector<std::uint8_t> key(kSha256Size);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(bytesOf(password)),
                          intLength(password, "password"), bytesOf(salt), intLength(salt, "salt"),
                          iterations, EVP_sha256(), static_cast<int>(key.size()),
                          key.data()) != 1) {
        throw std::runtime_error("PBKDF2-HMAC-SHA-256 failed");
    }
    return key;
}

std::string deriveUnattendedKey(std::string_view salt, std::string_view password) {
    std::string input;
    input.reserve(salt.size() + 1 + password.size());
    input.append(salt).append(":").append(password);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestSize = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &digestSize, EVP_sha256(), nullptr) !=
            1 ||
        digestSize != kSha256Size) {
        throw std::runtime_error("SHA-256 failed");
    }
    return toHex(digest.data(), digestSize);
}

std::string deriveUnattendedKeyV2(std::string_view salt, std::string_view password,
                                  int iterations) {
    return toHex(pbkdf2Sha256(password, salt, iterations));
}

std::string computeAuthProof(std::string_view key, std::string_view nonce) {
    return hmacSha256Hex(key, nonce);
}

std::string computeAuthProofV2(std::string_view clientDeviceId, std::string_view hostDeviceId,
                               std::string_view key, std::string_view nonce,
                               std::string_view sessionId) {
    std::string message;
    message.append(nonce).append("|").append(sessionId);
    message.append("|").append(normalizeDeviceId(hostDeviceId));
    message.append("|").append(normalizeDeviceId(clientDeviceId));
    return hmacSha256Hex(key, message);
}

bool constantTimeEquals(std::string_view expected, std::string_view proof) {
    if (expected.size() != proof.size()) return false;
    if (expected.empty()) return true;
    return CRYPTO_memcmp(expected.data(), proof.data(), expected.size()) == 0;
}

}  // namespace pellora

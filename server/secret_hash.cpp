/*
 * Creates, checks and serialises salted SHA-256 records. hashSecret and verifySecret share
 * sha256Hex, so both hash exactly the same byte layout; changing that layout would invalidate
 * every stored record. decodeSecretHash accepts only the shape that encodeSecretHash writes.
 */
#include "secret_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "protocol/random_hex.h"

namespace pellora {
namespace {

std::string sha256Hex(std::string_view saltHex, std::string_view secret) {
    std::string input;
    // Reserving the full size avoids a reallocation that would leave a copy of the secret in freed
    // memory.
    input.reserve(saltHex.size() + 1 + secret.size());
    // The salt enters the hash as its hex text followed by ':', not as raw bytes.
    input.append(saltHex).push_back(':');
    input.append(secret);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    // OPENSSL_cleanse is not optimised away, as a memset on a dying buffer could be.
    OPENSSL_cleanse(input.data(), input.size());
    return toHex(digest, length);
}

// Empty text passes, so callers check the length themselves.
bool isLowerHex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

SecretHash hashSecret(std::string_view secret) {
    SecretHash record;
    record.saltHex = generateRandomHex(16);
    record.hashHex = sha256Hex(record.saltHex, secret);
    return record;
}

bool verifySecret(const SecretHash& record, std::string_view secret) {
    std::string expected = sha256Hex(record.saltHex, secret);
    // CRYPTO_memcmp takes a single length, so the sizes must agree first.
    return expected.size() == record.hashHex.size() &&
           CRYPTO_memcmp(expected.data(), record.hashHex.data(), expected.size()) == 0;
}

std::string encodeSecretHash(const SecretHash& record) {
    return record.saltHex + ":" + record.hashHex;
}

std::optional<SecretHash> decodeSecretHash(std::string_view text) {
    auto colon = text.find(':');
    // 32 salt digits, the colon and 64 hash digits make 97 characters. A missing colon gives npos,
    // which also differs from 32.
    if (colon != 32 || text.size() != 32 + 1 + 64) return std::nullopt;
    SecretHash record{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
    // Hashes are compared as text, so upper-case digits could never match; a second colon is
    // rejected here too.
    if (!isLowerHex(record.saltHex) || !isLowerHex(record.hashHex)) return std::nullopt;
    return record;
}

bool isValidDeviceSecret(std::string_view secret) {
    return secret.size() == 64 && isLowerHex(secret);
}

}  // namespace pellora

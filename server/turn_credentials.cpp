/*
 * Joins expiry and device ID into the username and signs exactly those bytes, so neither can
 * change without the credential ceasing to match. No state is kept between calls.
 */
#include "turn_credentials.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>
#include <vector>

namespace pellora {

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
    // The extra byte is for the NUL that EVP_EncodeBlock appends: a 20-byte SHA-1 MAC needs 4 * 7
    // + 1 = 29.
    std::vector<unsigned char> out(4 * ((size + 2) / 3) + 1);
    int written = EVP_EncodeBlock(out.data(), data, static_cast<int>(size));
    // The count leaves out that NUL, so it stays out of the string.
    return std::string(reinterpret_cast<const char*>(out.data()),
                       static_cast<std::size_t>(written));
}

TurnCredential makeTurnCredential(std::string_view sharedSecret, std::string_view deviceId,
                                  std::chrono::system_clock::time_point expiry) {
    // Drops fractions of a second.
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count();
    TurnCredential result;
    result.username = std::to_string(seconds) + ":" + std::string(deviceId);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    if (HMAC(EVP_sha1(), sharedSecret.data(), static_cast<int>(sharedSecret.size()),
             reinterpret_cast<const unsigned char*>(result.username.data()), result.username.size(),
             mac, &macLength) == nullptr) {
        throw std::runtime_error("HMAC-SHA1 failed");
    }
    result.credential = base64Encode(mac, macLength);
    return result;
}

}  // namespace pellora

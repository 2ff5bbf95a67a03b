#pragma once
// Time-limited TURN credentials in the TURN server's shared-secret scheme: the username is
// "<expiry unix time>:<device ID>" and the credential is Base64(HMAC-SHA1(secret, username)).
// The TURN server recomputes the credential from the username and its copy of the secret.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellora {

struct TurnCredential {
    std::string username;
    std::string credential;
};

TurnCredential makeTurnCredential(std::string_view sharedSecret, std::string_view deviceId,
                                  std::chrono::system_clock::time_point expiry);

// Standard Base64 with padding.
std::string base64Encode(const std::uint8_t* data, std::size_t size);

}  // namespace pellora

#pragma once
// Salted hashes of device secrets: the server proves a desk knows its secret without ever
// storing the secret. A record is 16 random salt bytes and SHA-256(salt || secret), both hex.

#include <optional>
#include <string>
#include <string_view>

namespace pellora {

struct SecretHash {
    std::string saltHex;  // 32 hex digits
    std::string hashHex;  // 64 hex digits
};

// A fresh random salt and the hash of `secret` under it.
SecretHash hashSecret(std::string_view secret);

// True when `secret` hashes to record.hashHex under record.saltHex; constant time in the
// position of a difference.
bool verifySecret(const SecretHash& record, std::string_view secret);

// "salt:hash", the single-string form kept in Redis.
std::string encodeSecretHash(const SecretHash& record);
std::optional<SecretHash> decodeSecretHash(std::string_view text);

// True for exactly 64 lower-case hexadecimal digits (the device secret's form).
bool isValidDeviceSecret(std::string_view secret);

}  // namespace pellora

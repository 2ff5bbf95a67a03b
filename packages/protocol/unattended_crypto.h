#pragma once
// Key derivation and challenge proofs of unattended access. The host stores only a salt and
// the derived key (never the password); a client proves it knows the password by answering
// the host's random nonce with an HMAC keyed by the derived key.
//
//   version 2: key = hex(PBKDF2-HMAC-SHA-256(password, salt text, iterations, 32 bytes))
//              proof = hex(HMAC-SHA-256(key text, nonce|sessionId|hostId|clientId))
//   version 1: key = hex(SHA-256(salt text + ":" + password))   (older stored keys only)
//              proof = hex(HMAC-SHA-256(key text, nonce))
//
// All texts are used as their UTF-8 bytes; the salt is the hex text itself, not the bytes it
// spells, and the derived key's hex text is the HMAC key. Every result is lower-case hex.
// Functions are pure and thread-safe (the PBKDF2 derivation is meant to run on a worker).
// Errors: std::invalid_argument for a bad argument as noted; std::runtime_error if libcrypto
// itself fails (not expected).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// Iteration count used for every new password; also the lowest count a client accepts.
inline constexpr int kUnattendedIterations = 100000;
// Highest iteration count a client accepts from a host, bounding the work a host can demand.
inline constexpr int kMaxAcceptedIterations = 2000000;
// Name of the version-2 KDF, as stored and as sent in a challenge.
inline constexpr const char* kUnattendedKdfName = "pbkdf2-sha256";

// PBKDF2 with HMAC-SHA-256 (RFC 8018), 32-byte output. Empty password or salt are allowed.
// Throws std::invalid_argument when iterations < 1 (or an input is longer than INT_MAX
// bytes). There is no upper bound here: callers that take the count from a peer check it
// against kMaxAcceptedIterations first.
std::vector<std::uint8_t> pbkdf2Sha256(std::string_view password, std::string_view salt,
                                       int iterations);

// Version-1 key: 64 hex digits. Accepts any salt and password.
std::string deriveUnattendedKey(std::string_view salt, std::string_view password);

// Version-2 key: 64 hex digits of pbkdf2Sha256(password, salt, iterations); same errors.
// Takes tens of milliseconds at kUnattendedIterations: keep it off the event loop.
std::string deriveUnattendedKeyV2(std::string_view salt, std::string_view password, int iterations);

// Version-1 proof: 64 hex digits.
std::string computeAuthProof(std::string_view key, std::string_view nonce);

// Version-2 proof: 64 hex digits. Both device IDs are normalized (normalizeDeviceId) first;
// the nonce and session ID are used exactly as given.
std::string computeAuthProofV2(std::string_view clientDeviceId, std::string_view hostDeviceId,
                               std::string_view key, std::string_view nonce,
                               std::string_view sessionId);

// hex(HMAC-SHA-256(key, message)), 64 lower-case digits; the proofs above and the link
// binding (link_binding.h) are made with it.
std::string hmacSha256Hex(std::string_view key, std::string_view message);

// Compares a received proof with the expected one: false when the lengths differ, otherwise
// compares every byte without stopping early, so the time does not reveal where they differ.
bool constantTimeEquals(std::string_view expected, std::string_view proof);

}  // namespace pellora

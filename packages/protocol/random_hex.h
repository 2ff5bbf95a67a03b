#pragma once
// Random values from the operating system's secure generator (OpenSSL's RAND_bytes,
// seeded by getrandom). Thread-safe; used for device secrets, salts, nonces and
// session IDs, so nothing here ever falls back to a weaker source: a generator
// failure throws std::runtime_error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// `count` secure random bytes.
std::vector<std::uint8_t> secureRandomBytes(std::size_t count);

// A uniformly random integer in [0, bound) without modulo bias. bound must be > 0.
std::uint32_t secureRandomBelow(std::uint32_t bound);

// `count` random bytes as 2*count lower-case hexadecimal digits.
std::string generateRandomHex(std::size_t count);

// True when `text` is exactly `length` lower-case hexadecimal digits (what generateRandomHex
// writes); upper case counts as not.
bool isLowerHex(std::string_view text, std::size_t length);

// Lower-case hexadecimal of arbitrary bytes.
std::string toHex(const std::uint8_t* data, std::size_t size);
inline std::string toHex(const std::vector<std::uint8_t>& bytes) {
    return toHex(bytes.data(), bytes.size());
}

}  // namespace pellora

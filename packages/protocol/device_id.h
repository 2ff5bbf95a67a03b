#pragma once
// Device IDs: 9 decimal digits, never starting with 0. Users read them out and
// type them in, so every comparison, store and send goes through normalizeDeviceId.

#include <string>
#include <string_view>

namespace pellora {

// The text with every white-space character removed (ASCII white space and the
// Unicode space separators, in UTF-8). Letters and punctuation are kept and the
// length is not checked: validation is the caller's business.
std::string normalizeDeviceId(std::string_view text);

// normalizeDeviceId(text) shown as "123 456 789" when it is exactly 9 characters
// long; otherwise the normalized text unchanged.
std::string formatDeviceId(std::string_view text);

// True for exactly 9 ASCII digits whose first is not '0' (no normalization).
bool isValidDeviceId(std::string_view id);

// A new random device ID from the secure generator: first digit 1..9, then 8 digits 0..9.
std::string generate9DigitId();

}  // namespace pellora

#pragma once
// Names and platforms that desks register are shown to other desks: the server passes on only
// printable characters, and a bounded number of them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellora {

// `text` without its control characters (C0, DEL, C1), line and paragraph separators and
// invisible format characters (bidirectional controls, zero-width characters, the byte-order
// mark), cut to its first `maxCharacters` code points. nullopt when `text` is not UTF-8.
std::optional<std::string> printableText(std::string_view text, std::size_t maxCharacters);

}  // namespace pellora

// SDP tuning on arbitrary text. What must hold for every input:
//  - tuning is idempotent: tuning the result again with the same bit rates changes nothing;
//  - text without a "m=video " section comes back unchanged;
//  - the result has as many sections as the input, and every section that does not start
//    with "m=video " (session lines, audio, data channels) is byte-for-byte the same.
// The first input byte picks the bit rates, the rest is the SDP.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/sdp_tuning.h"

namespace {

constexpr pellora::SdpBitrates kRates[] = {
    {800, 2000, 3500},
    {1500, 4000, 6000},
    {3000, 8000, 15000},
    {0, 0, 0},
    {2147483647, -1, -2147483647 - 1},
};

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Sections as whole texts, split the simple way: at the line separator the text uses, with a
// new section at every line that begins with "m=".
std::vector<std::string> sections(std::string_view sdp) {
    const std::string_view separator = sdp.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= sdp.size()) {
        std::size_t end = sdp.find(separator, start);
        if (end == std::string_view::npos) end = sdp.size();
        const std::string_view line = sdp.substr(start, end - start);
        if (out.empty() || (line.starts_with("m=") && !out.back().empty())) out.emplace_back();
        out.back().append(line);
        out.back().append(separator);
        start = end + separator.size();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const pellora::SdpBitrates& rates = kRates[data[0] % std::size(kRates)];
    const std::string_view sdp(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string once = pellora::enhanceSdpForRemoteDesktop(sdp, rates);
    const std::string twice = pellora::enhanceSdpForRemoteDesktop(once, rates);
    require(twice == once, "tuning a tuned SDP changed it");

    if (sdp.find("m=video ") == std::string_view::npos) {
        require(once == sdp, "text without a video section changed");
    }
    if (once == sdp) return 0;

    const std::vector<std::string> before = sections(sdp);
    const std::vector<std::string> after = sections(once);
    require(before.size() == after.size(), "the number of sections changed");
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!before[i].starts_with("m=video ")) {
            require(before[i] == after[i], "a section that is not video changed");
        }
    }
    return 0;
}

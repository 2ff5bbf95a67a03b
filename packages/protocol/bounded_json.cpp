#include "protocol/bounded_json.h"

#include <vector>

namespace pellora {

using nlohmann::ordered_json;

// Parses text without exceptions. The callback refuses the document once it nests too
// deep (dump, copy and comparison of the result recurse) or an object grows too many
// members (ordered_json looks keys up linearly, so a huge object costs quadratic time).
// Refused keys are never inserted, which keeps the rest of the scan linear.
std::optional<ordered_json> parseBoundedJson(std::string_view text, int maxDepth,
                                             std::size_t maxMembers) {
    bool refused = false;
    std::vector<std::size_t> members;  // one counter per open container
    auto guard = [&](int, ordered_json::parse_event_t event, ordered_json&) {
        if (refused) return false;
        switch (event) {
            case ordered_json::parse_event_t::object_start:
            case ordered_json::parse_event_t::array_start:
                if (members.size() >= static_cast<std::size_t>(maxDepth)) {
                    refused = true;
                    return false;
                }
                members.push_back(0);
                return true;
            case ordered_json::parse_event_t::object_end:
            case ordered_json::parse_event_t::array_end:
                members.pop_back();
                return true;
            case ordered_json::parse_event_t::key:
                if (++members.back() > maxMembers) {
                    refused = true;
                    return false;
                }
                return true;
            case ordered_json::parse_event_t::value:
                return true;
        }
        return true;
    };
    try {
        ordered_json value = ordered_json::parse(text.begin(), text.end(), guard, false);
        if (refused || value.is_discarded()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        // Only allocation failure can get here: parse errors are reported as discarded.
        return std::nullopt;
    }
}

}  // namespace pellora

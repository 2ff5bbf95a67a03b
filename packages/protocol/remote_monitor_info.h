#pragma once
// RemoteMonitorInfo: one of the host's displays as listed in the "ml" control message.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pellora {

struct RemoteMonitorInfo {
    int index = 0;   // position in the host's display list, from 0
    std::string id;  // the host's own identifier of the display
    std::string name = "Display";

    // {"index","id","name"} in this order.
    nlohmann::ordered_json toJson() const;

    // Reads a JSON object: "index" as any JSON number truncated towards zero, "id" and
    // "name" as strings; absent or null members take the defaults above. nullopt when
    // `value` is not an object, a member has another JSON type, or "index" does not fit
    // in an int. Never throws.
    static std::optional<RemoteMonitorInfo> fromJson(const nlohmann::ordered_json& value);

    bool operator==(const RemoteMonitorInfo&) const = default;
};

}  // namespace pellora

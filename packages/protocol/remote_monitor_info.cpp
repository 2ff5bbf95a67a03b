#include "protocol/remote_monitor_info.h"

#include <cmath>
#include <limits>

namespace pellora {
namespace {

using nlohmann::ordered_json;

// A JSON number truncated towards zero, when it fits in an int.
std::optional<int> truncatedInt(const ordered_json& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.is_number_float()      ? std::trunc(value.get<double>())
                     : value.is_number_unsigned() ? static_cast<double>(value.get<std::uint64_t>())
                                                  : static_cast<double>(value.get<std::int64_t>());
    if (!(d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    return static_cast<int>(d);
}

}  // namespace

ordered_json RemoteMonitorInfo::toJson() const {
    ordered_json object = ordered_json::object();
    object["index"] = index;
    object["id"] = id;
    object["name"] = name;
    return object;
}

std::optional<RemoteMonitorInfo> RemoteMonitorInfo::fromJson(const ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    RemoteMonitorInfo info;
    if (const auto it = value.find("index"); it != value.end() && !it->is_null()) {
        const auto index = truncatedInt(*it);
        if (!index) return std::nullopt;
        info.index = *index;
    }
    if (const auto it = value.find("id"); it != value.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        info.id = it->get<std::string>();
    }
    if (const auto it = value.find("name"); it != value.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        info.name = it->get<std::string>();
    }
    return info;
}

}  // namespace pellora

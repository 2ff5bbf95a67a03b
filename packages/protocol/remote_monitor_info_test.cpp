#include "protocol/remote_monitor_info.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using nlohmann::ordered_json;

TEST(RemoteMonitorInfo, FromJson) {
    struct Case {
        const char* json;
        std::optional<RemoteMonitorInfo> expected;
    };
    const Case cases[] = {
        {R"({"index":1.9})", RemoteMonitorInfo{1, "", "Display"}},
        {R"({"index":-1.9})", RemoteMonitorInfo{-1, "", "Display"}},
        {R"({"index":2,"id":"DP-1","name":"Dell U2720Q"})",
         RemoteMonitorInfo{2, "DP-1", "Dell U2720Q"}},
        {R"({"index":null,"id":null,"name":null})", RemoteMonitorInfo{}},
        {R"({})", RemoteMonitorInfo{0, "", "Display"}},
        {R"({"name":""})", RemoteMonitorInfo{0, "", ""}},
        {R"({"index":"1"})", std::nullopt},
        {R"({"index":true})", std::nullopt},
        {R"({"index":3e9})", std::nullopt},
        {R"({"index":18446744073709551615})", std::nullopt},
        {R"({"id":5})", std::nullopt},
        {R"({"name":["x"]})", std::nullopt},
        {R"([{"index":1}])", std::nullopt},
        {R"("Display")", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteMonitorInfo::fromJson(ordered_json::parse(c.json)), c.expected) << c.json;
    }
}

TEST(RemoteMonitorInfo, ToJsonKeepsMemberOrderAndReadsBack) {
    const RemoteMonitorInfo info{3, "HDMI-1", "Living room"};
    EXPECT_EQ(info.toJson().dump(), R"({"index":3,"id":"HDMI-1","name":"Living room"})");
    EXPECT_EQ(RemoteMonitorInfo::fromJson(info.toJson()), info);
}

}  // namespace
}  // namespace pellora

#include "protocol/ice_servers.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using nlohmann::ordered_json;

IceServer entry(std::vector<std::string> urls, std::optional<std::string> user = std::nullopt,
                std::optional<std::string> pass = std::nullopt) {
    IceServer server;
    server.urls = std::move(urls);
    server.username = std::move(user);
    server.credential = std::move(pass);
    return server;
}

TEST(ParseIceServers, ReadsEntries) {
    struct Case {
        const char* name;
        const char* json;
        std::vector<IceServer> expected;
    };
    const Case cases[] = {
        {"mixed list keeps only the usable STUN entry",
         R"([{"urls":"stun:a:3478"},
             {"url":["turn:b:3478",5]},
             {"urls":["http://c"]}])",
         {entry({"stun:a:3478"})}},
        {"TURN with credentials keeps URLs in order",
         R"([{"urls":["turns:t:5349","stun:s:3478"],"username":"u","credential":"p"}])",
         {entry({"turns:t:5349", "stun:s:3478"}, "u", "p")}},
        {"not an array", R"({"urls":"stun:a"})", {}},
        {"null", "null", {}},
        {"non-object elements are skipped",
         R"([1,"stun:a",null,[],{"urls":"stun:b"}])",
         {entry({"stun:b"})}},
        {"url used when urls is null", R"([{"urls":null,"url":"stun:a"}])", {entry({"stun:a"})}},
        {"url not used when urls is present but unusable", R"([{"urls":5,"url":"stun:a"}])", {}},
        {"schemes are case-sensitive and need the colon",
         R"([{"urls":["STUN:a","stun","stunx:a","turnz:a","stuns:b"]}])",
         {entry({"stuns:b"})}},
        {"non-string URLs in the array are skipped",
         R"([{"urls":[null,true,{},"stun:a"]}])",
         {entry({"stun:a"})}},
        {"STUN-only entry drops credentials",
         R"([{"urls":"stun:a","username":"u","credential":"p"}])",
         {entry({"stun:a"})}},
        {"TURN with empty credential dropped",
         R"([{"urls":"turn:a","username":"u","credential":""}])",
         {}},
        {"TURN with numeric username dropped",
         R"([{"urls":"turn:a","username":1,"credential":"p"}])",
         {}},
        {"TURN without username dropped", R"([{"urls":"turn:a","credential":"p"}])", {}},
        {"one bad TURN entry does not affect the next",
         R"([{"urls":"turn:a"},{"urls":"turn:b","username":"u","credential":"p"}])",
         {entry({"turn:b"}, "u", "p")}},
        {"a mix of STUN and TURN URLs needs credentials", R"([{"urls":["stun:a","turn:b"]}])", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseIceServers(ordered_json::parse(c.json)), c.expected) << c.name;
    }
}

TEST(ParseIceServers, SerialisesToTheFormItReads) {
    const auto parsed = parseIceServers(ordered_json::parse(
        R"([{"url":"stun:a"},{"urls":["turn:b","turns:c"],"credential":"p","username":"u"}])"));
    const ordered_json json = iceServersToJson(parsed);
    EXPECT_EQ(
        json.dump(),
        R"([{"urls":["stun:a"]},{"urls":["turn:b","turns:c"],"username":"u","credential":"p"}])");
    EXPECT_EQ(parseIceServers(json), parsed);
}

TEST(MergeIceServers, CombinesSettingsAndServerList) {
    const IceServer serverStun = entry({"stun:server"});
    const IceServer serverTurns = entry({"turns:server:5349"}, "su", "sp");
    struct Case {
        const char* name;
        std::vector<IceServer> serverList;
        LocalIceSettings settings;
        const char* expected;
    };
    const Case cases[] = {
        {"server TURN overrides configured TURN",
         {serverStun, serverTurns},
         {"stun:mine", "turn:mine", "me", "pw"},
         R"([{"urls":"stun:mine"},{"urls":["stun:server"]},)"
         R"({"urls":["turns:server:5349"],"username":"su","credential":"sp"}])"},
        {"no server list, TURN without user",
         {},
         {"stun:mine", "turn:mine", "", "pw"},
         R"([{"urls":"stun:mine"},{"urls":"turn:mine","credential":"pw"}])"},
        {"server STUN only, configured TURN appended",
         {serverStun},
         {"stun:mine", "turn:mine", "me", "pw"},
         R"([{"urls":"stun:mine"},{"urls":["stun:server"]},)"
         R"({"urls":"turn:mine","username":"me","credential":"pw"}])"},
        {"empty settings pass the server list through",
         {serverStun},
         {"", "", "me", "pw"},
         R"([{"urls":["stun:server"]}])"},
        {"nothing at all", {}, {}, "[]"},
        {"TURN without credentials at all",
         {},
         {"", "turn:mine", "", ""},
         R"([{"urls":"turn:mine"}])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iceServersToJson(mergeIceServers(c.serverList, c.settings)).dump(), c.expected)
            << c.name;
    }
}

TEST(MergeIceServers, TurnDetectionLooksAtEveryUrlOfEveryEntry) {
    // A hand-made entry (not from parseIceServers) with a TURN URL second still counts.
    const std::vector<IceServer> list = {entry({"stun:a", "turn:b"})};
    const auto merged = mergeIceServers(list, {"", "turn:mine", "", ""});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0], list[0]);
    EXPECT_FALSE(entry({"turnx:a", "stun:turn:b"}).namesTurnServer());
}

}  // namespace
}  // namespace pellora

// ICE server lists from the signaling server: parsing any JSON value gives only usable
// entries, the parsed list survives being written and parsed again, and merging with
// arbitrary settings keeps the documented order and TURN rule.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/ice_servers.h"

namespace {

using nlohmann::ordered_json;
using pellora::IceServer;

// Aborts instead of returning a status, since libFuzzer saves an input as a finding when the
// process crashes. Unlike assert, it also stays active in builds that define NDEBUG.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool hasIceScheme(const std::string& url) {
    for (const char* scheme : {"stun:", "stuns:", "turn:", "turns:"}) {
        // rfind with position 0 can match only at the start, so this is a case-sensitive prefix
        // test. The colon is part of each scheme, so "stuns:h" does not match "stun:" and needs
        // its own entry.
        if (url.rfind(scheme, 0) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    pellora::LocalIceSettings settings;
    // The settings take their bytes before the JSON text takes the rest. Reordering these calls or
    // changing a length makes saved corpus inputs mean something else.
    settings.stunUrl = input.ConsumeRandomLengthString(16);
    settings.turnUrl = input.ConsumeRandomLengthString(16);
    settings.turnUser = input.ConsumeRandomLengthString(8);
    settings.turnPass = input.ConsumeRandomLengthString(8);
    const std::string text = input.ConsumeRemainingBytesAsString();

    // With exceptions turned off, malformed text yields a discarded value, which ends the run
    // quietly instead of counting as a crash.
    const ordered_json value = ordered_json::parse(text, nullptr, false);
    if (value.is_discarded()) return 0;

    const std::vector<IceServer> servers = pellora::parseIceServers(value);
    for (const auto& server : servers) {
        check(!server.urls.empty(), "entry has URLs");
        check(!server.urlsAsString, "parsed entries use the array form");
        for (const auto& url : server.urls) check(hasIceScheme(url), "URL has an ICE scheme");
        const bool turn = server.namesTurnServer();
        check(turn == server.username.has_value() && turn == server.credential.has_value(),
              "credentials exactly on TURN entries");
        // Dereferencing is sound here because the check above has already aborted if a TURN entry
        // lacks either optional.
        check(!turn || (!server.username->empty() && !server.credential->empty()),
              "TURN credentials are non-empty");
    }
    // size() of a JSON object counts its members, so without the is_array test an object with
    // three members would be allowed three entries instead of none.
    check(servers.size() <= (value.is_array() ? value.size() : 0), "at most one entry each");
    check(pellora::parseIceServers(pellora::iceServersToJson(servers)) == servers,
          "written list parses back equal");

    const std::vector<IceServer> merged = pellora::mergeIceServers(servers, settings);
    // Index of the next merged entry to be accounted for. Each block tests the size before reading
    // at it.
    std::size_t at = 0;
    if (!settings.stunUrl.empty()) {
        check(merged.size() > at && merged[at].urls == std::vector{settings.stunUrl} &&
                  !merged[at].username && !merged[at].credential,
              "configured STUN first");
        check(merged[at].toJson()["urls"].is_string(), "configured entry writes one URL");
        ++at;
    }
    bool serverTurn = false;
    for (const auto& server : servers) {
        check(merged.size() > at && merged[at] == server, "server entries follow in order");
        serverTurn = serverTurn || server.namesTurnServer();
        ++at;
    }
    // The configured TURN server is expected only when no parsed entry names one. With a STUN URL
    // set and two STUN entries, at is 3 here and the merged size must be 4. Unlike parsed entries,
    // this one may carry a user without a password, or the reverse.
    if (!serverTurn && !settings.turnUrl.empty()) {
        check(merged.size() == at + 1, "configured TURN appended last");
        const IceServer& turn = merged[at];
        check(turn.urls == std::vector{settings.turnUrl}, "configured TURN URL");
        check(turn.username.has_value() == !settings.turnUser.empty(), "username when set");
        check(turn.credential.has_value() == !settings.turnPass.empty(), "credential when set");
    } else {
        check(merged.size() == at, "nothing else appended");
    }
    return 0;
}

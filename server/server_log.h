#pragma once
// The server's log: one line per event on stderr, thread-safe. Callers never pass secrets,
// SDP, candidates or message bodies; device IDs, counts and error codes are fine.

#include <string_view>

namespace pellora {

enum class LogLevel { debug, info, error };

void setServerLogLevel(LogLevel minimum);
bool serverLogEnabled(LogLevel level);
void serverLog(LogLevel level, std::string_view text);

}  // namespace pellora

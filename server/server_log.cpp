/*
 * Writes timestamped lines to stderr, filtered by a process-wide minimum level. The level is
 * atomic, so dropped messages cost no lock, while a mutex serialises the writing.
 */
#include "server_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace pellora {
namespace {
std::atomic<LogLevel> g_minimum{LogLevel::info};
std::mutex g_mutex;
}  // namespace

void setServerLogLevel(LogLevel minimum) {
    g_minimum = minimum;
}

bool serverLogEnabled(LogLevel level) {
    // Relies on the enum order debug, info, error: a minimum of info drops debug only.
    return level >= g_minimum.load();
}

void serverLog(LogLevel level, std::string_view text) {
    if (!serverLogEnabled(level)) return;
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    // gmtime_r fills a local struct, so threads do not share a buffer, and UTC justifies the 'Z'.
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    const char* tag = level == LogLevel::error  ? "error"
                      : level == LogLevel::info ? "info"
                                                : "debug";
    std::lock_guard lock(g_mutex);
    // A string_view need not end in NUL, so the precision bounds what is printed.
    std::fprintf(stderr, "%s pellora-signal %s: %.*s\n", stamp, tag, static_cast<int>(text.size()),
                 text.data());
}

}  // namespace pellora

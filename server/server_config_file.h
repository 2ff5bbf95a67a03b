#pragma once
// The configuration file of pellora-signal, read once at start-up on the main thread.
//
// One "name = value" a line, the name being a command-line flag without its dashes
// ("listen = 0.0.0.0:8787"). Blank lines and lines whose first non-blank character is '#'
// are skipped; spaces around the name and the value are dropped. Which names exist and what
// their values mean is for the options parser (server_options.cpp) to say; this file only
// splits the lines.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

struct ConfigSetting {
    std::string name;
    std::optional<std::string> value;  // empty: the line had no '=' or nothing after it
    int line = 0;                      // 1-based
};

// Splits a configuration text into its settings, in file order. False with `error` (naming
// `fileName` and the line) when a line has no name.
bool parseConfigText(std::string_view text, const std::string& fileName,
                     std::vector<ConfigSetting>& settings, std::string& error);

// Reads and splits the file at `path`. False with `error` when it cannot be read or a line
// has no name.
bool readConfigFile(const std::string& path, std::vector<ConfigSetting>& settings,
                    std::string& error);

}  // namespace pellora

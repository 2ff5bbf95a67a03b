/*
 * Splits "name = value" text into settings without judging names or values. readConfigFile loads
 * the whole file and hands it to parseConfigText, which appends to the caller's list and stops at
 * the first line without a name.
 */
#include "server_config_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pellora {
namespace {

std::string_view trim(std::string_view text) {
    // Including '\r' makes files with CRLF line ends work.
    const auto blank = " \t\r";
    const auto first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

}  // namespace

bool parseConfigText(std::string_view text, const std::string& fileName,
                     std::vector<ConfigSetting>& settings, std::string& error) {
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const auto end = text.find('\n');
        // On a last line without '\n', `end` is npos and substr takes the rest.
        const std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // '#' counts only at the start of a line; later on it belongs to the value.
        if (line.empty() || line.front() == '#') continue;

        ConfigSetting setting;
        setting.line = lineNumber;
        // Only the first '=' separates, so "a = b=c" gives the value "b=c". Without '=', the whole
        // line is the name.
        const auto eq = line.find('=');
        setting.name = std::string(trim(line.substr(0, eq)));
        if (setting.name.empty()) {
            error = fileName + ":" + std::to_string(lineNumber) + ": a setting without a name";
            return false;
        }
        if (eq != std::string_view::npos) {
            // "name =" leaves the value unset, the same as "name" alone.
            if (auto value = trim(line.substr(eq + 1)); !value.empty()) {
                setting.value = std::string(value);
            }
        }
        settings.push_back(std::move(setting));
    }
    return true;
}

bool readConfigFile(const std::string& path, std::vector<ConfigSetting>& settings,
                    std::string& error) {
    const auto cannotRead = [&](const std::string& why) {
        error = "cannot read the configuration file " + path + ": " + why;
        return false;
    };
    // A directory opens as a stream but reads as nothing.
    std::error_code ec;
    // The error_code overload does not throw; a missing path yields false and is reported by the
    // open below.
    if (std::filesystem::is_directory(path, ec)) return cannotRead("it is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) return cannotRead(std::strerror(errno));
    std::stringstream content;
    content << in.rdbuf();
    return parseConfigText(content.str(), path, settings, error);
}

}  // namespace pellora

#include "host_bridge/platform/wayland/display_configuration_wayland.h"

namespace pellora {

std::vector<DisplayInfo> WaylandDisplayConfiguration::displays() {
    // Outputs that came or went since the last look are in the list by now.
    _connection->roundtrip();
    std::vector<DisplayInfo> displays;
    for (const auto& output : _connection->outputs()) {
        if (output->logical.isEmpty()) continue;  // not described yet, or disabled
        displays.push_back({output->globalName, output->name, output->logical});
    }
    return displays;
}

std::optional<DisplayMode> WaylandDisplayConfiguration::currentMode(std::uint32_t displayId) {
    for (const auto& output : _connection->outputs()) {
        if (output->globalName != displayId || output->modeWidth <= 0) continue;
        DisplayMode mode;
        mode.id = 1;  // the only mode this backend knows of an output
        mode.width = output->logical.width();
        mode.height = output->logical.height();
        mode.pixelWidth = output->modeWidth;
        mode.pixelHeight = output->modeHeight;
        mode.refresh = output->refreshMilliHz / 1000.0;
        return mode;
    }
    return std::nullopt;
}

}  // namespace pellora

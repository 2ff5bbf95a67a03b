#pragma once
// DisplayConfiguration of a Wayland session: the compositor's outputs, in the order the
// compositor announced them (Wayland names no primary output), with their places on the
// desktop in logical pixels and their current modes.
//
// Wayland gives an ordinary client no way to change an output's mode, so modes() is nothing
// and setMode() refuses: the client's request to adapt the resolution is answered as not done.
//
// Main thread only.

#include <memory>

#include "host_bridge/display_configuration.h"
#include "host_bridge/platform/wayland/wayland_connection.h"

namespace pellora {

class WaylandDisplayConfiguration : public DisplayConfiguration {
  public:
    // setMode()'s status: the desktop does not let this program change modes.
    static constexpr int kModeChangeUnsupported = 1;

    explicit WaylandDisplayConfiguration(std::shared_ptr<WaylandConnection> connection)
        : _connection(std::move(connection)) {}

    std::vector<DisplayInfo> displays() override;
    std::optional<DisplayMode> currentMode(std::uint32_t displayId) override;
    std::optional<std::vector<DisplayMode>> modes(std::uint32_t) override { return std::nullopt; }
    int setMode(std::uint32_t, const DisplayMode&) override { return kModeChangeUnsupported; }

  private:
    std::shared_ptr<WaylandConnection> _connection;
};

}  // namespace pellora

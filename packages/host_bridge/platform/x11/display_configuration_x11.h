#pragma once
// DisplayConfiguration over XRandR. Displays are the RandR monitors (primary first, then in
// the server's order), identified by their first output; a mode change sets the output's CRTC
// to the new mode in place, first growing the screen when the new layout does not fit it.
// Main thread only; the connection must stay open while this object exists.

#include <memory>

#include "host_bridge/display_configuration.h"
#include "host_bridge/platform/x11/x11_connection.h"

namespace pellora {

class X11DisplayConfiguration : public DisplayConfiguration {
  public:
    explicit X11DisplayConfiguration(std::shared_ptr<X11Connection> connection);

    std::vector<DisplayInfo> displays() override;
    std::optional<DisplayMode> currentMode(std::uint32_t displayId) override;
    std::optional<std::vector<DisplayMode>> modes(std::uint32_t displayId) override;
    int setMode(std::uint32_t displayId, const DisplayMode& mode) override;

  private:
    std::shared_ptr<X11Connection> _x;
};

}  // namespace pellora

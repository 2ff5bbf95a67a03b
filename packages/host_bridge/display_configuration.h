#pragma once
// DisplayConfiguration: the desktop's displays and their modes.
//
// Contract: displays() lists the active displays with the primary first (the "main display");
// ids stay valid while the display stays connected. Modes are identified by `id` within one
// run of the display server. setMode() returns 0 on success and a non-zero platform status
// otherwise. Main thread only.

#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace pellora {

struct DisplayInfo {
    std::uint32_t id = 0;
    QString name;  // output name ("HDMI-1"), used to find the display again in a later run
    QRect bounds;  // in global desktop pixels
};

struct DisplayMode {
    std::uint64_t id = 0;
    int width = 0;
    int height = 0;
    int pixelWidth = 0;  // backing-store size; equals width on X
    int pixelHeight = 0;
    double refresh = 0.0;  // Hz, 0 when unknown
    bool usableForDesktop = true;
};

class DisplayConfiguration {
  public:
    virtual ~DisplayConfiguration() = default;

    virtual std::vector<DisplayInfo> displays() = 0;
    virtual std::optional<DisplayMode> currentMode(std::uint32_t displayId) = 0;
    // Every mode of the display in the system's order, or nothing when unreadable.
    virtual std::optional<std::vector<DisplayMode>> modes(std::uint32_t displayId) = 0;
    virtual int setMode(std::uint32_t displayId, const DisplayMode& mode) = 0;
};

}  // namespace pellora

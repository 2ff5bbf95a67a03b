#pragma once
// Where the host's screen shows on a client's screen, found by the calibration colour that
// the ScenePainter paints over the whole host screen: a client may scale the picture to its
// window (with margins and its own controls around it) or show it 1:1.
//
// Thread: any; each call opens a connection of its own to the display.

#include <QRect>
#include <QString>
#include <optional>

namespace pellora::bench {

// True when `display`'s screen shows the calibration colour across a good part of a row at a
// quarter, half or three quarters of its height (the host's first picture has arrived there).
bool showsCalibration(const QString& display, int width, int height);

// The bounding box of the calibration colour on `display`'s screen, once two grabs a moment
// apart agree; nothing when it does not show or does not settle within a few seconds.
std::optional<QRect> findShownPicture(const QString& display, int width, int height);

}  // namespace pellora::bench

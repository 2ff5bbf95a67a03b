#pragma once
// What an X display shows, for comparing the host's screen with the client's picture of it.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>

typedef struct _XDisplay Display;

namespace pellora::e2e {

// The pixels of `rect` on the root window of `display`; a null image when it cannot be read.
QImage grabScreen(const QString& display, const QRect& rect);

// The mean colour of `rect` in `image`.
QColor meanColour(const QImage& image, const QRect& rect);

// Largest difference of the red, green and blue channels.
int colourDistance(const QColor& a, const QColor& b);

// Gives `window` on `display` a background of four coloured quarters (red and green on top,
// blue and yellow below), so that it shows something a test can recognise in a
// compressed picture of it. Each `turn` moves every colour one quarter on, clockwise: a
// different picture with the same colours.
bool paintQuarters(const QString& display, unsigned long window, int turn = 0);

// Where the pointer is on `display`'s screen; nothing when the display cannot be opened.
std::optional<QPoint> pointerPosition(const QString& display);
// The same through an open connection (for a caller that asks many times a second).
std::optional<QPoint> pointerPosition(Display* display);

}  // namespace pellora::e2e

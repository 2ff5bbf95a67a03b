/*
 * Reads an X display's pixels and pointer, paints a four-coloured picture on a window, and
 * averages and compares colours. The functions that take a display name open their own connection
 * and close it on return, so no state is shared between calls. A display that cannot be opened
 * gives an empty result or false.
 */
#include "x_screen.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pellora::e2e {
namespace {

// unique_ptr skips its deleter for a null pointer, so a failed XOpenDisplay does not reach
// XCloseDisplay.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

DisplayHandle open(const QString& name) {
    return DisplayHandle(XOpenDisplay(name.toLocal8Bit().constData()));
}

}  // namespace

QImage grabScreen(const QString& displayName, const QRect& rect) {
    DisplayHandle display = open(displayName);
    if (!display || rect.isEmpty()) return {};
    // `rect` must lie within the root window: X answers BadMatch otherwise, and Xlib's default
    // error handler ends the process.
    XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), rect.x(), rect.y(),
                              static_cast<unsigned>(rect.width()),
                              static_cast<unsigned>(rect.height()), AllPlanes, ZPixmap);
    if (!image) return {};
    QImage result(rect.size(), QImage::Format_RGB32);
    for (int y = 0; y < rect.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < rect.width(); ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // The shifts fit a display with 8 bits a channel and red on top: 0xDC2828 gives 220,
            // 40, 40.
            line[x] = qRgb(static_cast<int>((pixel & image->red_mask) >> 16),
                           static_cast<int>((pixel & image->green_mask) >> 8),
                           static_cast<int>(pixel & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return result;
}

// The part of `rect` outside the image is left out; if nothing remains, the colour is an invalid
// QColor.
QColor meanColour(const QImage& image, const QRect& rect) {
    const QRect area = rect.intersected(image.rect());
    if (area.isEmpty()) return {};
    long long red = 0;
    long long green = 0;
    long long blue = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence `<=`.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            red += qRed(pixel);
            green += qGreen(pixel);
            blue += qBlue(pixel);
        }
    }
    const long long count = static_cast<long long>(area.width()) * area.height();
    return QColor(static_cast<int>(red / count), static_cast<int>(green / count),
                  static_cast<int>(blue / count));
}

// The worst channel counts, not the sum: (220, 40, 40) and (210, 45, 40) are 10 apart.
int colourDistance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

bool paintQuarters(const QString& displayName, unsigned long window, int turn) {
    DisplayHandle display = open(displayName);
    if (!display) return false;
    Display* d = display.get();
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (!XGetGeometry(d, window, &root, &x, &y, &width, &height, &border, &depth)) return false;
    const Pixmap pixmap = XCreatePixmap(d, window, width, height, depth);
    const GC gc = XCreateGC(d, pixmap, 0, nullptr);
    // Top left red, top right green, bottom left blue, bottom right yellow.
    const unsigned long colours[] = {0xDC2828, 0x28C83C, 0x283CDC, 0xE6D228};
    // Rounded down, while the rectangles are rounded up, so an odd size leaves no gap: 5 pixels
    // give starts at 0 and 2, each 3 wide, and the later one covers the shared column.
    const unsigned halfWidth = width / 2;
    const unsigned halfHeight = height / 2;
    const int left[] = {0, static_cast<int>(halfWidth), 0, static_cast<int>(halfWidth)};
    const int top[] = {0, 0, static_cast<int>(halfHeight), static_cast<int>(halfHeight)};
    // Quarter indices in clockwise order (top left, top right, bottom right, bottom left); the
    // order is its own inverse, so it also gives each quarter's place in that order.
    const int clockwise[] = {0, 1, 3, 2};
    // Brings a negative turn into 0 to 3 as well: -1 becomes 3.
    const int shift = ((turn % 4) + 4) % 4;
    for (int quarter = 0; quarter < 4; ++quarter) {
        // Looks back `shift` places in clockwise order: with turn 1 the top right quarter (place
        // 1) takes the colour from place 0, red.
        const int from = clockwise[(clockwise[quarter] + 4 - shift) % 4];
        XSetForeground(d, gc, colours[from]);
        XFillRectangle(d, pixmap, gc, left[quarter], top[quarter], width - halfWidth,
                       height - halfHeight);
    }
    // A new background does not show until the window is cleared. The server keeps the pixmap
    // while the window uses it, so it can be freed below.
    XSetWindowBackgroundPixmap(d, window, pixmap);
    XClearWindow(d, window);
    XFreeGC(d, gc);
    XFreePixmap(d, pixmap);
    // Waits until the server has handled the requests, so a grab made after this call finds the
    // picture drawn.
    XSync(d, False);
    return true;
}

std::optional<QPoint> pointerPosition(const QString& displayName) {
    DisplayHandle display = open(displayName);
    if (!display) return std::nullopt;
    return pointerPosition(display.get());
}

// Also gives nothing when the pointer is on another screen of the same display.
std::optional<QPoint> pointerPosition(Display* display) {
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX,
                       &windowY, &mask)) {
        return std::nullopt;
    }
    return QPoint(x, y);
}

}  // namespace pellora::e2e

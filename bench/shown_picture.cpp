#include "shown_picture.h"

#include <QImage>

#include "scene_painter.h"
#include "services/testing/wait_until.h"
#include "x_screen.h"

namespace pellora::bench {
namespace {

// Lossy coding and colour conversion move the colour a little, never to anything else on
// these screens.
bool isCalibration(QRgb pixel) {
    return qRed(pixel) >= kCalibrationRed - 80 && qBlue(pixel) >= kCalibrationBlue - 80 &&
           qGreen(pixel) <= kCalibrationGreen + 90;
}

constexpr int kCalibrationRun = 64;

std::optional<QRect> boundingBox(const QImage& screen) {
    int left = screen.width();
    int top = screen.height();
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < screen.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            if (!isCalibration(line[x])) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return std::nullopt;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

bool showsCalibration(const QString& display, int width, int height) {
    // Three rows rather than the middle alone, as a client's window need not be centred, and
    // a run of the colour rather than any pixel of it, as a pointer or a control may lie over it.
    for (const int y : {height / 4, height / 2, 3 * height / 4}) {
        const QImage row = e2e::grabScreen(display, QRect(0, y, width, 1));
        if (row.isNull()) return false;
        int run = 0;
        for (int x = 0; x < row.width(); ++x) {
            run = isCalibration(row.pixel(x, 0)) ? run + 1 : 0;
            if (run >= kCalibrationRun) return true;
        }
    }
    return false;
}

std::optional<QRect> findShownPicture(const QString& display, int width, int height) {
    std::optional<QRect> previous;
    std::optional<QRect> settled;
    test_support::waitUntil(
        [&] {
            const auto found = boundingBox(e2e::grabScreen(display, QRect(0, 0, width, height)));
            if (found && found == previous) settled = found;
            previous = found;
            if (!settled) test_support::spinFor(std::chrono::milliseconds(300));
            return settled.has_value();
        },
        std::chrono::seconds(8));
    return settled;
}

}  // namespace pellora::bench

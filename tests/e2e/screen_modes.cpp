/*
 * The constructor opens one X connection, defines a mode for each requested size and offers it on
 * the first output; it does not switch to any of them. The same connection then serves
 * currentSize() and stays open until the destructor, since the modes last only as long as it does.
 */
#include "screen_modes.h"

#include <QByteArray>

// X headers last: their macros clash with Qt's.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace pellora::e2e {

ScreenModes::ScreenModes(const QString& display, const QList<QSize>& sizes)
    : _display(XOpenDisplay(display.toLocal8Bit().constData())) {
    if (_display == nullptr) return;
    const Window root = DefaultRootWindow(_display);
    XRRScreenResources* resources = XRRGetScreenResources(_display, root);
    if (resources == nullptr) return;
    for (const QSize& size : sizes) {
        QByteArray name = QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toLatin1();
        XRRModeInfo info{};
        info.width = static_cast<unsigned>(size.width());
        info.height = static_cast<unsigned>(size.height());
        info.name = name.data();
        info.nameLength = static_cast<unsigned>(name.size());
        info.hTotal = info.width;
        info.vTotal = info.height;
        // With no blanking in the totals, this gives 60 Hz: 1024 x 600 needs 36,864,000 pixels a
        // second.
        info.dotClock = 60ul * info.width * info.height;
        XRRAddOutputMode(_display, resources->outputs[0], XRRCreateMode(_display, root, &info));
    }
    XRRFreeScreenResources(resources);
    // Waits until the server has handled the requests, so the modes exist once the constructor
    // returns.
    XSync(_display, False);
}

ScreenModes::~ScreenModes() {
    if (_display != nullptr) XCloseDisplay(_display);
}

QSize ScreenModes::currentSize() const {
    if (_display == nullptr) return {};
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(_display, DefaultRootWindow(_display), True, &count);
    QSize size;
    if (monitors != nullptr && count > 0) size = QSize(monitors[0].width, monitors[0].height);
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    return size;
}

}  // namespace pellora::e2e

/*
 * Turns the application becoming active and a watched window becoming visible into calls of one
 * callback. Both can fire for a single return.
 */
#include "features/shell/lifecycle_listener.h"

#include <QGuiApplication>

namespace pellora {

LifecycleListener::LifecycleListener(std::function<void()> onResumed, QObject* parent)
    : QObject(parent), _onResumed(std::move(onResumed)) {
    // The application is looked up only here, so one created later goes unnoticed.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive) _report();
                });
    }
}

void LifecycleListener::watchWindow(QWindow* window) {
    if (!window) return;
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible) _report();
    });
}

void LifecycleListener::_report() {
    if (_onResumed) _onResumed();
}

}  // namespace pellora

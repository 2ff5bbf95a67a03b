#pragma once
// LifecycleListener calls one callback whenever the application comes back to the
// foreground (its state becomes active) or a watched window is shown again; the shell points
// it at the session manager's revival after sleep or background. Nothing else (hiding,
// pausing) is reported.
//
// Thread: the Qt main thread only. Needs a QGuiApplication for the application state; without
// one only the watched windows report.

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <functional>

namespace pellora {

class LifecycleListener : public QObject {
    Q_OBJECT
  public:
    explicit LifecycleListener(std::function<void()> onResumed, QObject* parent = nullptr);

    // Reports each time `window` becomes visible. The window may go away first.
    void watchWindow(QWindow* window);

  private:
    void _report();

    std::function<void()> _onResumed;
};

}  // namespace pellora

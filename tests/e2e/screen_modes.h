#pragma once
// Display modes for a host's Xvfb screen, which offers only its own size.

#include <QList>
#include <QSize>
#include <QString>

typedef struct _XDisplay Display;

namespace pellora::e2e {

// Adds the modes `sizes` to the first output of the screen on `display` and keeps them while
// it lives: RandR frees a mode when the connection that made it closes.
class ScreenModes {
  public:
    ScreenModes(const QString& display, const QList<QSize>& sizes);
    ~ScreenModes();
    ScreenModes(const ScreenModes&) = delete;
    ScreenModes& operator=(const ScreenModes&) = delete;

    // The first monitor's size as RandR reports it now; empty when it cannot be read.
    QSize currentSize() const;

  private:
    Display* _display = nullptr;
};

}  // namespace pellora::e2e

#pragma once
// The QML file pickers become Qt Widgets' own file dialog on a desktop without a platform
// dialog. When that dialog closes while its file-name completer still shows suggestions, the
// completer's pop-up stays on screen (nothing takes it away without a window manager) and
// swallows the next click anywhere. FileDialogPopupCloser closes the completer pop-ups of
// every file dialog that hides.
//
// Thread: the Qt main thread; install it on the QApplication once.

#include <QObject>

namespace pellora {

class FileDialogPopupCloser : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace pellora

#include "file_dialog_popups.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QFileDialog>

namespace pellora {

bool FileDialogPopupCloser::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide) {
        if (auto* dialog = qobject_cast<QFileDialog*>(watched)) {
            for (QCompleter* completer : dialog->findChildren<QCompleter*>()) {
                if (QAbstractItemView* popup = completer->popup(); popup && popup->isVisible()) {
                    popup->hide();
                }
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace pellora

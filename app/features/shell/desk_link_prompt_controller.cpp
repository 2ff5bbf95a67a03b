/*
 * Keeps at most one desk ID waiting for the user's answer, where an empty ID means no question.
 * Asking sets it, accepting or cancelling clears it, and each change is signalled.
 */
#include "features/shell/desk_link_prompt_controller.h"

#include <utility>

#include "protocol/device_id.h"

namespace pellora {

DeskLinkPromptController::DeskLinkPromptController(
    std::function<void(const QString& deskId)> connect, QObject* parent)
    : QObject(parent), _connect(std::move(connect)) {}

void DeskLinkPromptController::ask(const QString& deskId) {
    if (deskId.isEmpty() || deskId == _deskId) return;
    _deskId = deskId;
    Q_EMIT changed();
}

void DeskLinkPromptController::accept() {
    if (!isOpen()) return;
    // Emptied before the callback runs, so a callback that calls back into this object finds the
    // question closed.
    const QString deskId = std::exchange(_deskId, QString());
    Q_EMIT changed();
    _connect(deskId);
}

void DeskLinkPromptController::cancel() {
    if (!isOpen()) return;
    _deskId.clear();
    Q_EMIT changed();
}

QString DeskLinkPromptController::title() const {
    if (!isOpen()) return {};
    return QStringLiteral("Connect to desk ") +
           QString::fromStdString(formatDeviceId(_deskId.toStdString())) + QLatin1Char('?');
}

}  // namespace pellora

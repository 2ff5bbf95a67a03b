/*
 * Turns the service's list of pending offers into a single question at a time. _check runs on each
 * service change and from zero-delay timers; it reconciles _shown and _answered with the current
 * list and then picks the first offer that has no answer yet. accept and decline record the id,
 * close the question and start the reply as a detached task, then schedule _check so that the
 * following offer opens from the event loop and not inside the call.
 */
#include "features/shell/file_offer_prompt_controller.h"

#include <QTimer>
#include <algorithm>

#include "core/detached_task.h"
#include "services/file_transfer_service.h"

namespace pellora {

QString formatBytes(qint64 bytes) {
    static const char* const kUnits[] = {"KB", "MB", "GB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // The limit of 3 matches the three entries of kUnits: 2 TiB stops at unit 3 with a value of
    // 2048.0 and reads kUnits[2], "GB".
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) return QString::number(bytes) + QStringLiteral(" B");
    return QString::number(value, 'f', 1) + QLatin1Char(' ') +
           QString::fromLatin1(kUnits[unit - 1]);
}

FileOfferPromptController::FileOfferPromptController(FileTransferService& service, QObject* parent)
    : QObject(parent), _service(service) {
    connect(&_service, &FileTransferService::changed, this, &FileOfferPromptController::_check);
    // Offers that arrived before the view existed are asked about once it does.
    QTimer::singleShot(0, this, &FileOfferPromptController::_check);
}

QString FileOfferPromptController::text() const {
    if (!_shown) return {};
    return QStringLiteral("The remote side wants to send you \"") + _shown->name +
           QStringLiteral("\" (") + formatBytes(_shown->size) + QStringLiteral("). Accept it?");
}

void FileOfferPromptController::_check() {
    const QList<FileOffer> pending = _service.pendingOffers();
    if (_shown) {
        const QString id = _shown->id;
        const bool stillPending = std::any_of(pending.begin(), pending.end(),
                                              [&](const FileOffer& o) { return o.id == id; });
        if (!stillPending) _close();  // withdrawn: no answer is sent
    }
    // An answered offer may stay listed until the service has taken the answer.
    QSet<QString> stillAnswering;
    for (const FileOffer& offer : pending) {
        if (_answered.contains(offer.id)) stillAnswering.insert(offer.id);
    }
    // Ids that are no longer listed drop out here, so the set cannot outgrow the pending list.
    _answered = stillAnswering;
    if (_shown) return;
    for (const FileOffer& offer : pending) {
        if (_answered.contains(offer.id)) continue;
        _shown = offer;
        Q_EMIT changed();
        return;
    }
}

void FileOfferPromptController::_close() {
    if (!_shown) return;
    _shown.reset();
    Q_EMIT changed();
}

void FileOfferPromptController::accept() {
    if (!_shown) return;
    const QString id = _shown->id;
    // Recorded before _close() emits changed and before the service is called, so a _check set off
    // by either skips this offer while it is still listed. The id was copied because _close()
    // resets _shown.
    _answered.insert(id);
    _close();
    startDetached(_service.acceptOffer(id), QStringLiteral("accept file"));
    // The next pending offer, if any, is asked about after this answer went out.
    QTimer::singleShot(0, this, &FileOfferPromptController::_check);
}

void FileOfferPromptController::decline() {
    if (!_shown) return;
    const QString id = _shown->id;
    _answered.insert(id);
    _close();
    startDetached(_service.rejectOffer(id), QStringLiteral("decline file"));
    QTimer::singleShot(0, this, &FileOfferPromptController::_check);
}

}  // namespace pellora

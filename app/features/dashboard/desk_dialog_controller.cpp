/*
 * Takes one dialog at a time from opening through saving to closing, with _open, _saving and
 * _openSerial as the shared state. openNew and openEdit both end in _openWith; save starts
 * saveDesk, which checks the ID, merges the fields into a stored or new desk and waits for the
 * settings to write it. Opening, cancelling and a completed save each raise the serial, so a save
 * that resumes after its wait can tell whether its own dialog is still the current one.
 */
#include "features/dashboard/desk_dialog_controller.h"

#include <QDateTime>
#include <QPointer>
#include <exception>

#include "core/app_settings.h"
#include "core/detached_task.h"
#include "features/dashboard/dashboard_texts.h"
#include "protocol/device_id.h"
#include "services/signaling_service.h"

namespace pellora {

namespace {

QString normalized(const QString& text) {
    return QString::fromStdString(normalizeDeviceId(text.toStdString()));
}

QString formatted(const QString& id) {
    return QString::fromStdString(formatDeviceId(id.toStdString()));
}

}  // namespace

DeskDialogController::DeskDialogController(AppSettings& settings, SignalingService& signaling,
                                           QObject* parent)
    : QObject(parent), _settings(settings), _signaling(signaling) {}

bool DeskDialogController::isAcceptableDeskId(const QString& normalizedId) {
    if (normalizedId.size() < 6 || normalizedId.size() > 12) return false;
    for (const QChar c : normalizedId) {
        // Compared as a range because QChar::isDigit would also accept the digits of other
        // scripts.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

void DeskDialogController::openNew() {
    _openWith(std::nullopt);
}

void DeskDialogController::openEdit(const QString& deviceId) {
    // An unknown ID changes nothing, so a dialog that is already open stays as it is.
    if (auto desk = _settings.findSavedDesk(deviceId)) _openWith(std::move(desk));
}

void DeskDialogController::_openWith(std::optional<SavedDesk> desk) {
    ++_openSerial;
    _existing = std::move(desk);
    _idError.clear();
    _saving = false;
    _open = true;
    Q_EMIT changed();
}

void DeskDialogController::cancel() {
    if (!_open) return;
    // Detaches a save that is still waiting: its write goes on, but it no longer touches the
    // dialog or reports a failure.
    ++_openSerial;
    _open = false;
    _saving = false;
    _idError.clear();
    Q_EMIT changed();
}

QString DeskDialogController::title() const {
    return editing() ? dashboard_text::kEditDeskTitle : dashboard_text::kSaveDeskTitle;
}

QString DeskDialogController::initialId() const {
    return _existing ? _existing->formattedId() : QString();
}

QString DeskDialogController::initialAlias() const {
    return _existing ? _existing->alias : QString();
}

bool DeskDialogController::hasSavedPassword() const {
    return _existing && _existing->savedPassword.has_value();
}

QString DeskDialogController::passwordLabel() const {
    return hasSavedPassword() ? dashboard_text::kNewPasswordLabel : dashboard_text::kPasswordLabel;
}

void DeskDialogController::save(const QString& idText, const QString& name, const QString& password,
                                bool forgetPassword) {
    // The lambda captures nothing and takes everything as parameters, which are copied into the
    // coroutine's frame; captures would die with the temporary lambda at the first suspension.
    startDetached(
        [](DeskDialogController* self, QString id, QString alias, QString pass,
           bool forget) -> QCoro::Task<> {
            co_await self->saveDesk(id, alias, pass, forget);
        }(this, idText, name, password, forgetPassword),
        QStringLiteral("save desk"));
}

QCoro::Task<bool> DeskDialogController::saveDesk(QString idText, QString name, QString password,
                                                 bool forgetPassword) {
    if (!_open || _saving) co_return false;
    const QString id = normalized(idText);
    if (!isAcceptableDeskId(id)) {
        _idError = dashboard_text::kInvalidDeskId;
        Q_EMIT changed();
        co_return false;
    }
    _idError.clear();
    const QString alias = name.trimmed();

    // A desk stored under the typed ID comes first, so entering a known ID as "new" updates that
    // entry. _existing serves when the edited desk has left the settings meanwhile.
    std::optional<SavedDesk> base = _settings.findSavedDesk(id);
    if (!base) base = _existing;
    SavedDesk desk;
    if (!base) {
        desk.deviceId = id;
        desk.alias = alias.isEmpty() ? formatted(id) : alias;
        if (!password.isEmpty()) desk.savedPassword = password;
    } else {
        SavedDesk::Changes changes;
        // Blank fields stay unset in the changes, which keeps the stored value.
        if (!alias.isEmpty()) changes.alias = alias;
        if (!password.isEmpty()) changes.savedPassword = password;
        changes.clearPassword = forgetPassword;
        desk = base->copyWith(changes);
    }

    const quint64 serial = _openSerial;
    _saving = true;
    Q_EMIT changed();
    QPointer<DeskDialogController> self(this);
    std::optional<QString> failure;
    try {
        co_await _settings.upsertSavedDesk(desk);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // self is tested first because _openSerial belongs to an object that may have been destroyed
    // during the wait. Opened at serial 1, cancelled (2) and reopened (3), a save begun at 1 stops
    // here and only returns whether the desk was stored.
    if (!self || serial != _openSerial) co_return !failure;
    _saving = false;
    if (failure) {
        Q_EMIT changed();
        Q_EMIT snackRequested(dashboard_text::kCouldNotSaveDesk + *failure, QStringLiteral("error"),
                              5);
        co_return false;
    }
    _signaling.queryPresence();
    ++_openSerial;
    _open = false;
    Q_EMIT changed();
    co_return true;
}

}  // namespace pellora

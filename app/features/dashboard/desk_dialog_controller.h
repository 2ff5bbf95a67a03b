#pragma once
// DeskDialogController: the state and rules of the dialog that adds a desk to the address
// book or edits one ("Save Remote Desk" / "Edit Desk"). The view shows the fields and calls
// save(); the controller validates the ID, builds the desk, stores it and closes, or keeps
// the dialog open with the error.
//
// Thread and lifetime: the Qt main thread only; the settings and the signaling service must
// outlive the controller.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

#include "core/saved_desk.h"

namespace pellora {

class AppSettings;
class SignalingService;

class DeskDialogController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(bool editing READ editing NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString initialId READ initialId NOTIFY changed)
    Q_PROPERTY(QString initialAlias READ initialAlias NOTIFY changed)
    Q_PROPERTY(bool hasSavedPassword READ hasSavedPassword NOTIFY changed)
    Q_PROPERTY(QString passwordLabel READ passwordLabel NOTIFY changed)
    Q_PROPERTY(QString idError READ idError NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)

  public:
    DeskDialogController(AppSettings& settings, SignalingService& signaling,
                         QObject* parent = nullptr);

    // Opens the dialog for a new desk (empty fields).
    Q_INVOKABLE void openNew();
    // Opens the dialog for the saved desk with that ID (any spacing); nothing when there is
    // no such desk.
    Q_INVOKABLE void openEdit(const QString& deviceId);
    // Closes without storing anything.
    Q_INVOKABLE void cancel();
    // The Save button: starts saveDesk without waiting for it.
    Q_INVOKABLE void save(const QString& idText, const QString& name, const QString& password,
                          bool forgetPassword);

    // Validates the ID (6 to 12 decimal digits once white space is removed; else idError is
    // "Enter a valid numeric Pellora ID" and the dialog stays open), stores the desk, asks
    // for presence and closes. A storage failure is reported as the snack "Could not save
    // desk: <error>" and keeps the dialog open. True when the desk was stored.
    QCoro::Task<bool> saveDesk(QString idText, QString name, QString password, bool forgetPassword);

    bool isOpen() const { return _open; }
    bool editing() const { return _existing.has_value(); }
    QString title() const;
    // The existing desk's formatted ID ("" for a new desk); the ID field is read-only then.
    QString initialId() const;
    QString initialAlias() const;
    bool hasSavedPassword() const;
    QString passwordLabel() const;
    const QString& idError() const { return _idError; }
    bool saving() const { return _saving; }

    // True for 6 to 12 ASCII digits.
    static bool isAcceptableDeskId(const QString& normalizedId);

  Q_SIGNALS:
    void changed();
    // Short feedback for the dashboard's snack bar; `tone` is "error", "warning" or "info".
    void snackRequested(const QString& text, const QString& tone, int seconds);

  private:
    void _openWith(std::optional<SavedDesk> desk);

    AppSettings& _settings;
    SignalingService& _signaling;
    bool _open = false;
    bool _saving = false;
    std::optional<SavedDesk> _existing;
    QString _idError;
    // Counts openings, so that a save that finishes after the dialog was closed and opened
    // again leaves the new dialog alone.
    quint64 _openSerial = 0;
};

}  // namespace pellora

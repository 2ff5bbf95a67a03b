#pragma once
// FileOfferPromptController puts every file the peer offers before the user, one at a time,
// whatever screen is shown: it watches the FileTransferService and asks about the oldest
// pending offer ("Incoming file"). The answer goes back to the service; an offer that
// disappears while asked about (the sender cancelled it or gave up waiting) closes its
// question by itself, without an answer. The view shows a modal dialog while `open` is true.
//
// Thread and lifetime: the Qt main thread only; the service must outlive the controller.

#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

#include "services/file_transfer_types.h"

namespace pellora {

class FileTransferService;

// "<n> B" below 1024; else the size in KB, MB or GB (1024-based, GB at most) with one
// decimal place: 1536 gives "1.5 KB".
QString formatBytes(qint64 bytes);

class FileOfferPromptController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QString offerId READ offerId NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)

  public:
    explicit FileOfferPromptController(FileTransferService& service, QObject* parent = nullptr);
    // The service it watches (the session screen shows its transfers).
    FileTransferService& service() const { return _service; }

    // "Accept" / "Decline": close the question, then answer the offer it was about.
    Q_INVOKABLE void accept();
    Q_INVOKABLE void decline();

    bool isOpen() const { return _shown.has_value(); }
    QString offerId() const { return _shown ? _shown->id : QString(); }
    // "The remote side wants to send you "<name>" (<size>). Accept it?"
    QString text() const;

  Q_SIGNALS:
    void changed();

  private:
    void _check();
    void _close();

    FileTransferService& _service;
    std::optional<FileOffer> _shown;
    // Offers answered but perhaps not yet taken off the pending list.
    QSet<QString> _answered;
};

}  // namespace pellora

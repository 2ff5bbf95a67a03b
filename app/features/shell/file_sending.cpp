/*
 * Streams a list of files through the session manager strictly in sequence, as the coroutine
 * awaits each transfer before it opens the following file. Open errors, failed transfers and
 * exceptions all end up in one optional error per file, reported at the bottom of the loop, so a
 * bad file does not end the run.
 */
#include "features/shell/file_sending.h"

#include <QFile>
#include <exception>
#include <optional>
#include <utility>

#include "services/file_transfer_types.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {

QString fileSendFailureText(const QString& name, const QString& error) {
    return QStringLiteral("Failed to send \"") + name + QStringLiteral("\": ") + error;
}

QCoro::Task<> sendFilesInOrder(WebRtcSessionManager& manager, QList<QUrl> urls,
                               std::shared_ptr<bool> alive,
                               std::function<void(QString)> onFailure) {
    for (const QUrl& url : std::as_const(urls)) {
        if (alive && !*alive) co_return;
        const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
        // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole path as the name.
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        std::optional<QString> error;
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly)) {
            error = file->errorString();
        } else {
            // Read before the file is moved into sendFileStream, after which the pointer is empty.
            const qint64 size = file->size();
            try {
                // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
                auto task = manager.sendFileStream(name, size, std::move(file));
                const FileTransferItem item = co_await std::move(task);
                if (item.status == TransferStatus::failed) {
                    error = item.reason.isEmpty() ? QStringLiteral("Transfer failed") : item.reason;
                }
            } catch (const std::exception& failure) {
                error = QString::fromUtf8(failure.what());
            } catch (...) {
                error = QStringLiteral("Unknown error");
            }
        }
        // Checked again because the caller may have gone away during the co_await, and onFailure
        // may refer to things that went with it.
        if (alive && !*alive) co_return;
        if (error && onFailure) onFailure(fileSendFailureText(name, *error));
    }
}

}  // namespace pellora

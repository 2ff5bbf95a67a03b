#pragma once
// Sending local files to the session's peer, one after another: the loop behind every
// screen's "Send Files".

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace pellora {

class WebRtcSessionManager;

// "Failed to send \"NAME\": ERROR".
QString fileSendFailureText(const QString& name, const QString& error);

// Sends the files at `urls` to the peer through `manager`, in the given order and one at a
// time, each opened and streamed from disk (a local-file URL is read as its path, any other
// URL as the path it spells). A file that cannot be opened, whose transfer ends as failed or
// whose sending throws is reported through `onFailure` (may be empty) with
// fileSendFailureText, and the next file is sent; a transfer the peer declines or either side
// cancels is not a failure. Once `*alive` is false (the caller went away) no further file is
// started and `onFailure` is not called again (a null `alive`: the caller stays). Throws
// only what `onFailure` throws.
//
// The main thread only; `manager` must outlive the task.
QCoro::Task<> sendFilesInOrder(WebRtcSessionManager& manager, QList<QUrl> urls,
                               std::shared_ptr<bool> alive, std::function<void(QString)> onFailure);

}  // namespace pellora

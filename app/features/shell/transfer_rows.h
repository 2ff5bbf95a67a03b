#pragma once
// The rows a screen shows for the file transfers of the session, whichever side it is on:
// the client's transfer panel and the host's session bar show the same progress and end
// states (where a received file was saved, why one failed).
//
// Pure function of the transfer service's list; the main thread.

#include <QVariantList>

namespace pellora {

class FileTransferService;

// One map per transfer, in the service's order (the newest first): "id", "name", "sending" (bool),
// "active" (bool), "progress" (0..1), "statusText" (the saved path, else the reason it ended, else
// the status in capitals).
QVariantList transferRows(const FileTransferService& transfers);

}  // namespace pellora

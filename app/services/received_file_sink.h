#pragma once
// ReceiveSink: where the bytes of one accepted incoming file go until the file is verified.
// The bytes are written to a private temporary file; only commit() makes the file appear in
// the received-files folder (received_file_store.h), so no half-written or unverified file is
// ever visible there. abort() and the destructor of an uncommitted sink delete the temporary
// file.
//
// Thread: the Qt main thread. The file transfer service calls a sink for one message at a
// time, so calls never overlap; the sink must outlive a commit() or abort() it started (the
// service keeps it in the coroutine that awaits them).

#include <QByteArrayView>
#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "services/received_file_store.h"

namespace pellora {

class ReceiveSink {
  public:
    virtual ~ReceiveSink() = default;

    // Appends `bytes`. nullopt when they were written, else the error text of the file system
    // (for example "No space left on device"); nothing should be added after an error.
    virtual std::optional<QString> add(QByteArrayView bytes) = 0;
    // Closes the file and moves it into the received-files folder under a free name: the final
    // path, or the error text (the temporary file is then still there for abort()).
    virtual QCoro::Task<StoredFile> commit() = 0;
    // Closes and deletes the temporary file. Never fails; harmless after commit() or twice.
    virtual QCoro::Task<> abort() = 0;
};

struct ReceiveSinkOpening {
    std::unique_ptr<ReceiveSink> sink;  // set on success
    QString error;                      // why the temporary file could not be created
};

// Creates the temporary file "pellora_rx_<micros>_<random hex>.part" in
// `locations.partialFilesFolder()` (made with owner-only permissions when missing; the file
// owner-only, never an existing file, locked while the sink has it) for a file to be saved as
// `name` (sanitized again when it is saved). A sink that ends removes the partial folder when
// nothing else is in it.
QCoro::Task<ReceiveSinkOpening> openReceiveSink(QString name, ReceivedFileLocations locations);

}  // namespace pellora

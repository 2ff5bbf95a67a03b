#pragma once
// Where received files end up: the folder "Pellora" inside the user's downloads folder (the
// documents folder when there is no downloads folder), and the step that moves a verified
// temporary file there under a name that is free.
//
// A received file never replaces anything: when the sanitized name is taken, the file gets
// "<milliseconds since the epoch>_<name>"; when that is taken as well, the next millisecond
// values are tried. The move itself refuses to replace (rename without replace, or an
// exclusive create when it has to copy), so a file that appears meanwhile is not overwritten
// either.

#include <QString>
#include <functional>

namespace pellora {

// The folders received files use. Each function returns a directory path, or "" when the
// platform has none; an unset function means the platform's answer (QStandardPaths' downloads
// and documents locations, QDir::tempPath()). Tests point them at a scratch directory.
struct ReceivedFileLocations {
    std::function<QString()> downloadsDir;
    std::function<QString()> documentsDir;
    std::function<QString()> tempDir;

    // The answers with the defaults applied. Main thread.
    QString downloads() const;
    QString documents() const;
    QString temp() const;
    // "<downloads or, when that is "", documents>/Pellora", not created; "" when there is
    // neither.
    QString receivedFilesFolder() const;
};

// Name of the folder inside the downloads folder.
inline constexpr char16_t kReceivedFilesFolderName[] = u"Pellora";

struct StoredFile {
    QString path;   // the final path, when stored
    QString error;  // why not, otherwise
    bool ok() const { return error.isEmpty(); }
};

// Moves the file at `tempPath` into `folder` (created with its missing parents) under a free
// name derived from `name` (sanitized again here), with the permissions of a new file under the
// process umask. Renames when it can, else copies and then deletes the temporary file (a
// failure of that deletion is ignored); a failed copy leaves nothing at the target. Blocking:
// meant for a worker thread, and safe on any thread.
StoredFile storeReceivedFile(const QString& tempPath, const QString& name, const QString& folder);

}  // namespace pellora

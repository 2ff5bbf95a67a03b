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
#include <optional>

namespace pellora {

// The folders received files use. Each function returns a directory path, or "" when the
// platform has none; an unset function means the platform's answer (QStandardPaths' downloads
// and documents locations). Tests point them at a scratch directory.
struct ReceivedFileLocations {
    std::function<QString()> downloadsDir;
    std::function<QString()> documentsDir;

    // The answers with the defaults applied. Main thread.
    QString downloads() const;
    QString documents() const;
    // "<downloads or, when that is "", documents>/Pellora", not created; "" when there is
    // neither.
    QString receivedFilesFolder() const;
    // "<received-files folder>/.partial", not created: the hidden folder where a file is written
    // until it is verified. It lies beside the target so that saving a file is a rename on one
    // file system (never a copy out of a memory-backed temporary folder), and a full disk shows
    // while the file is written. "" when there is no received-files folder.
    QString partialFilesFolder() const;
    // Bytes an unprivileged writer may still use on the file system of the received-files
    // folder, measured at the folder or, before it exists, at its nearest existing parent;
    // nullopt when that cannot be read.
    std::optional<qint64> availableBytes() const;
};

// Name of the folder inside the downloads folder, and of the hidden folder inside that one.
inline constexpr char16_t kReceivedFilesFolderName[] = u"Pellora";
inline constexpr char16_t kPartialFilesFolderName[] = u".partial";

// Deletes the ".part" files in `partialFolder` that no program is writing any more (a run that
// crashed or was killed leaves them), then the folder itself when that leaves it empty. Every
// open receive sink holds an exclusive lock on its file, so the file of a transfer still
// running in another instance of the program stays. Returns how many files were deleted.
// Blocking; safe on any thread.
int removeLeftoverPartialFiles(const QString& partialFolder);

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

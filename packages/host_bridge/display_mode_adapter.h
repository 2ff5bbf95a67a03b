#pragma once
// DisplayModeAdapter: switches a display to the mode closest to a client's size and puts the
// original mode back later, also after a crash.
//
// The mode a display had before this run first changed it is remembered once per display, in
// memory and in the restore file (a JSON array, one object per display: "displayId",
// "outputName", "ioModeId", "width", "height", "pixelWidth", "pixelHeight", "refresh"). The
// file mirrors the memory: rewritten (atomically) when an entry is added, deleted when the
// memory is emptied. At start, restorePersistedDisplayModes() puts back what an earlier run
// left behind and deletes the file.
//
// Main thread only. The configuration and the cache must outlive this object.

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "host_bridge/display_cache.h"
#include "host_bridge/display_configuration.h"

namespace pellora {

class DisplayModeAdapter {
  public:
    static constexpr int kMinWidth = 640;
    static constexpr int kMinHeight = 480;

    // `restoreFilePath` empty: no file is read or written.
    DisplayModeAdapter(DisplayConfiguration& configuration, DisplayCache& displays,
                       QString restoreFilePath);

    // XDG data dir + "/Pellora/display_restore.json", or "" when there is no data dir.
    static QString defaultRestoreFilePath();

    // The mode with the lowest score for the target (aspect difference weighted 0.6 plus the
    // relative width and height differences, minus 0.04 for high-resolution modes), among the
    // modes usable for the desktop of at least 640 x 480; the first of equal scores wins.
    static std::optional<DisplayMode> chooseClosestMode(const std::vector<DisplayMode>& modes,
                                                        int targetWidth, int targetHeight);

    // True when the display (entry `displayIndex`, else the primary) now runs the closest
    // mode, also when it already did. False for a target below 640 x 480, an unreadable
    // display or mode list, no qualifying mode, or a refused switch.
    bool setDisplayResolution(qint64 displayIndex, qint64 targetWidth, qint64 targetHeight);

    // Puts every remembered display back, forgets them and deletes the file. Nothing
    // remembered: nothing happens (the file is not touched).
    void restoreDisplayResolution();

    // Undoes what the restore file records from an earlier run, then deletes the file.
    void restorePersistedDisplayModes();

    bool hasSavedModes() const { return !_saved.empty(); }

  private:
    struct SavedMode {
        QString outputName;
        DisplayMode mode;
    };

    void _persist();
    std::optional<DisplayInfo> _findDisplay(std::uint32_t id, const QString& name);

    DisplayConfiguration& _configuration;
    DisplayCache& _displays;
    QString _restoreFilePath;
    std::map<std::uint32_t, SavedMode> _saved;
};

}  // namespace pellora

#pragma once
// The program's file picker ("Send Files") driven as a user would, with xdotool on the
// desk's display.

#include <QString>

namespace pellora::e2e {

class DeskProcess;

// Clicks `button` of `desk` until its file picker shows: a click can miss a button that moves
// while the window's layout settles (a transfer row appearing above it).
bool openPicker(DeskProcess& desk, const QString& button);

// Picks `path` in the file picker that `desk` has open: the path typed into its name field.
// With no window manager the picker gets the input focus from the test.
bool pickFile(DeskProcess& desk, const QString& path);

}  // namespace pellora::e2e

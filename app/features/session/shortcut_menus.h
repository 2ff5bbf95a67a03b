#pragma once
// The entries of the keys menu and the clipboard menu for a host platform, as data the QML
// menus are built from. Each selectable entry carries the command that ShortcutCommands
// performs; the hints show the chord it sends in the host's own notation.
//
// Pure functions; the QVariant forms are for QML (lists of maps with the keys "divider"
// (bool), "label", "hint", "command", and "checked" for the sticky items).

#include <QString>
#include <QVariantList>
#include <vector>

#include "features/session/host_os.h"
#include "features/session/remote_key.h"

namespace pellora {

struct MenuEntry {
    bool divider = false;
    QString label;
    QString hint;
    QString command;
    bool checked = false;  // sticky items: armed
    bool operator==(const MenuEntry&) const = default;
};

// "⌘" on macOS hosts, else "Ctrl+": put before a letter in the hints.
QString primaryModLabel(HostOs platform);
// "Ctrl", "Alt", "Shift", and for meta "Win/Cmd" ("Super" on Linux hosts).
QString modifierLabel(RemoteModifier modifier, HostOs platform);
// The keys menu's badge: the armed modifiers' labels joined by "+" ("Ctrl+Shift"); empty
// when none is armed.
QString stickyBadge(RemoteModifiers armed, HostOs platform);

// The document shortcuts atop the keys menu: "Find", "Save". Copy, paste and the other edit
// commands are the clipboard menu's: every command is in one menu only.
std::vector<MenuEntry> keysMenuChips(HostOs platform);
// The shortcut rows of the keys menu (between the document shortcuts and the function keys).
std::vector<MenuEntry> keysMenuShortcuts(HostOs platform);
// "F1" … "F12" with "fn:1" … "fn:12".
std::vector<MenuEntry> functionKeyEntries();
// "Sticky Ctrl" … with "sticky:ctrl" …, checked while armed, in the order ctrl, alt, shift,
// meta.
std::vector<MenuEntry> stickyEntries(RemoteModifiers armed, HostOs platform);
// The whole keys menu: document shortcuts, divider, shortcuts, divider, function keys, divider,
// sticky items, divider, "Send text…".
std::vector<MenuEntry> keysMenu(RemoteModifiers armed, HostOs platform);
// The clipboard menu (clipboard, divider, edit commands).
std::vector<MenuEntry> clipboardMenu(HostOs platform);

QVariantList menuToVariantList(const std::vector<MenuEntry>& entries);

}  // namespace pellora

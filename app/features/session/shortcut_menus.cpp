#include "features/session/shortcut_menus.h"

#include <QStringList>
#include <QVariantMap>

#include "features/session/session_screen_texts.h"

namespace pellora {
namespace {

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

MenuEntry item(const char* label, const char* hint, const char* command) {
    return {false, s(label), s(hint), s(command), false};
}

MenuEntry item(const QString& label, const QString& hint, const char* command) {
    return {false, label, hint, s(command), false};
}

MenuEntry divider() {
    return {true, {}, {}, {}, false};
}

// Picks the text of the host's family; Linux hosts use the PC text unless given their own.
const char* pick(HostOs platform, const char* pc, const char* mac) {
    return platform == HostOs::macos ? mac : pc;
}

}  // namespace

QString primaryModLabel(HostOs platform) {
    return platform == HostOs::macos ? s("⌘") : s("Ctrl+");
}

QString modifierLabel(RemoteModifier modifier, HostOs platform) {
    switch (modifier) {
        case RemoteModifier::ctrl:
            return s("Ctrl");
        case RemoteModifier::alt:
            return s("Alt");
        case RemoteModifier::shift:
            return s("Shift");
        case RemoteModifier::meta:
            return platform == HostOs::linuxDesktop ? s("Super") : s("Win/Cmd");
    }
    return {};
}

QString stickyBadge(RemoteModifiers armed, HostOs platform) {
    QStringList labels;
    armed.forEach([&](RemoteModifier m) { labels.append(modifierLabel(m, platform)); });
    return labels.join(u'+');
}

std::vector<MenuEntry> keysMenuChips(HostOs platform) {
    const QString p = primaryModLabel(platform);
    return {item(s("Find"), p + s("F"), "find"), item(s("Save"), p + s("S"), "save")};
}

std::vector<MenuEntry> keysMenuShortcuts(HostOs platform) {
    if (platform == HostOs::linuxDesktop) {
        // What a GNOME or KDE user reaches for; Super stands where Windows has Win.
        return {
            item("Terminal", "Ctrl+Alt+T", "terminal"), item("Log Out", "Ctrl+Alt+Del", "cad"),
            item("Lock Screen", "Super+L", "lock"),     item("Switch App", "Alt+Tab", "alttab"),
            item("Activities", "Super", "win"),         item("Show Desktop", "Super+D", "desktop"),
            item("Run Command", "Alt+F2", "run"),       item("Files", "Super+E", "explorer"),
            item("Screenshot", "PrtSc", "snip"),        item("Close Window", "Alt+F4", "close_win"),
            item("Refresh", "F5", "refresh"),           item("Escape", "Esc", "esc"),
        };
    }
    const HostOs p = platform;
    std::vector<MenuEntry> rows = {
        item(pick(p, "Task Manager", "Force Quit"), pick(p, "Ctrl+⇧+Esc", "⌥⌘Esc"), "taskmgr"),
        item("Security Options", "Ctrl+Alt+Del", "cad"),
        item("Lock Screen", pick(p, "Win+L", "⌃⌘Q"), "lock"),
        item("Switch App", pick(p, "Alt+Tab", "⌘Tab"), "alttab"),
        item(pick(p, "Task View", "Mission Control"), pick(p, "Win+Tab", "⌃↑"), "taskview"),
        item("Show Desktop", pick(p, "Win+D", "F11"), "desktop"),
        item(pick(p, "Run Dialog", "Spotlight Search"), pick(p, "Win+R", "⌘Space"), "run"),
    };
    if (p != HostOs::macos) rows.push_back(item("File Explorer", "Win+E", "explorer"));
    rows.push_back(item("Screenshot / Snip", pick(p, "Win+⇧+S", "⇧⌘4"), "snip"));
    rows.push_back(item("Close Window", pick(p, "Alt+F4", "⌘Q"), "close_win"));
    rows.push_back(
        item(s("Refresh"), p == HostOs::macos ? primaryModLabel(p) + s("R") : s("F5"), "refresh"));
    rows.push_back(item("Start / Super Key", "Win/Cmd", "win"));
    rows.push_back(item("Print Screen", "PrtSc", "prtsc"));
    rows.push_back(item("Escape", "Esc", "esc"));
    return rows;
}

std::vector<MenuEntry> functionKeyEntries() {
    std::vector<MenuEntry> keys;
    for (int n = 1; n <= 12; ++n) {
        const QString number = QString::number(n);
        keys.push_back({false, s("F") + number, {}, s("fn:") + number, false});
    }
    return keys;
}

std::vector<MenuEntry> stickyEntries(RemoteModifiers armed, HostOs platform) {
    std::vector<MenuEntry> entries;
    for (RemoteModifier m : kRemoteModifierOrder) {
        const std::string_view name = modifierName(m);
        entries.push_back({false,
                           session_screen_text::kStickyPrefix + modifierLabel(m, platform),
                           {},
                           s("sticky:") + QString::fromLatin1(name.data(), qsizetype(name.size())),
                           armed.has(m)});
    }
    return entries;
}

std::vector<MenuEntry> keysMenu(RemoteModifiers armed, HostOs platform) {
    std::vector<MenuEntry> menu = keysMenuChips(platform);
    const auto append = [&menu](const std::vector<MenuEntry>& part) {
        menu.push_back(divider());
        menu.insert(menu.end(), part.begin(), part.end());
    };
    append(keysMenuShortcuts(platform));
    append(functionKeyEntries());
    append(stickyEntries(armed, platform));
    append({item(session_screen_text::kSendTextEntry, QString(), "text")});
    return menu;
}

std::vector<MenuEntry> clipboardMenu(HostOs platform) {
    const QString p = primaryModLabel(platform);
    QString redoHint = s("Ctrl+Y");
    if (platform == HostOs::macos) redoHint = s("⇧⌘Z");
    if (platform == HostOs::linuxDesktop) redoHint = s("Ctrl+⇧+Z");
    return {
        item(s("Copy"), p + s("C"), "copy"),
        item(s("Cut"), p + s("X"), "cut"),
        item(s("Paste"), p + s("V"), "paste"),
        item(s("Sync & Paste Local Clipboard"), s("Sync+") + p + s("V"), "paste_local"),
        item(s("Push Local Clipboard Only"), s("Sync"), "sync_clip"),
        divider(),
        item(s("Select All"), p + s("A"), "select_all"),
        item(s("Undo"), p + s("Z"), "undo"),
        item(s("Redo"), redoHint, "redo"),
    };
}

QVariantList menuToVariantList(const std::vector<MenuEntry>& entries) {
    QVariantList list;
    for (const MenuEntry& e : entries) {
        list.append(QVariantMap{{s("divider"), e.divider},
                                {s("label"), e.label},
                                {s("hint"), e.hint},
                                {s("command"), e.command},
                                {s("checked"), e.checked}});
    }
    return list;
}

}  // namespace pellora

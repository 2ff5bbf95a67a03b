#include "features/session/shortcut_menus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QVariantMap>
#include <algorithm>
#include <set>

#include "features/session/shortcut_commands.h"

namespace pellora {
namespace {

using ::testing::ElementsAre;

constexpr HostOs kPlatforms[] = {HostOs::pc, HostOs::macos, HostOs::linuxDesktop};

std::vector<std::string> column(const std::vector<MenuEntry>& entries, QString MenuEntry::*field) {
    std::vector<std::string> out;
    for (const MenuEntry& e : entries) out.push_back(e.divider ? "--" : (e.*field).toStdString());
    return out;
}

TEST(ShortcutMenus, EverySelectableEntryIsACommandOfItsPlatform) {
    for (HostOs p : kPlatforms) {
        std::vector<MenuEntry> all = keysMenu({}, p);
        const auto clip = clipboardMenu(p);
        all.insert(all.end(), clip.begin(), clip.end());
        for (const MenuEntry& e : all) {
            if (e.divider) continue;
            EXPECT_TRUE(resolveShortcutCommand(e.command, p))
                << e.command.toStdString() << " on " << static_cast<int>(p);
        }
    }
}

TEST(ShortcutMenus, PcKeysMenu) {
    const auto rows = keysMenuShortcuts(HostOs::pc);
    EXPECT_THAT(
        column(rows, &MenuEntry::label),
        ElementsAre("Task Manager", "Security Options", "Lock Screen", "Switch App", "Task View",
                    "Show Desktop", "Run Dialog", "File Explorer", "Screenshot / Snip",
                    "Close Window", "Refresh", "Start / Super Key", "Print Screen", "Escape"));
    EXPECT_THAT(
        column(rows, &MenuEntry::hint),
        ElementsAre("Ctrl+⇧+Esc", "Ctrl+Alt+Del", "Win+L", "Alt+Tab", "Win+Tab", "Win+D", "Win+R",
                    "Win+E", "Win+⇧+S", "Alt+F4", "F5", "Win/Cmd", "PrtSc", "Esc"));
}

TEST(ShortcutMenus, MacKeysMenuHasNoFileExplorer) {
    const auto rows = keysMenuShortcuts(HostOs::macos);
    EXPECT_THAT(
        column(rows, &MenuEntry::label),
        ElementsAre("Force Quit", "Security Options", "Lock Screen", "Switch App",
                    "Mission Control", "Show Desktop", "Spotlight Search", "Screenshot / Snip",
                    "Close Window", "Refresh", "Start / Super Key", "Print Screen", "Escape"));
    EXPECT_THAT(column(rows, &MenuEntry::hint),
                ElementsAre("⌥⌘Esc", "Ctrl+Alt+Del", "⌃⌘Q", "⌘Tab", "⌃↑", "F11", "⌘Space", "⇧⌘4",
                            "⌘Q", "⌘R", "Win/Cmd", "PrtSc", "Esc"));
}

TEST(ShortcutMenus, LinuxKeysMenuSpeaksTheDesktopsLanguage) {
    const auto rows = keysMenuShortcuts(HostOs::linuxDesktop);
    EXPECT_THAT(column(rows, &MenuEntry::label),
                ElementsAre("Terminal", "Log Out", "Lock Screen", "Switch App", "Activities",
                            "Show Desktop", "Run Command", "Files", "Screenshot", "Close Window",
                            "Refresh", "Escape"));
    EXPECT_THAT(column(rows, &MenuEntry::hint),
                ElementsAre("Ctrl+Alt+T", "Ctrl+Alt+Del", "Super+L", "Alt+Tab", "Super", "Super+D",
                            "Alt+F2", "Super+E", "PrtSc", "Alt+F4", "F5", "Esc"));
    EXPECT_THAT(column(rows, &MenuEntry::command),
                ElementsAre("terminal", "cad", "lock", "alttab", "win", "desktop", "run",
                            "explorer", "snip", "close_win", "refresh", "esc"));
}

TEST(ShortcutMenus, ClipboardMenuHintsFollowThePrimaryModifier) {
    EXPECT_THAT(column(clipboardMenu(HostOs::pc), &MenuEntry::hint),
                ElementsAre("Ctrl+C", "Ctrl+X", "Ctrl+V", "Sync+Ctrl+V", "Sync", "--", "Ctrl+A",
                            "Ctrl+Z", "Ctrl+Y"));
    EXPECT_THAT(column(clipboardMenu(HostOs::macos), &MenuEntry::hint),
                ElementsAre("⌘C", "⌘X", "⌘V", "Sync+⌘V", "Sync", "--", "⌘A", "⌘Z", "⇧⌘Z"));
    EXPECT_THAT(column(clipboardMenu(HostOs::linuxDesktop), &MenuEntry::hint),
                ElementsAre("Ctrl+C", "Ctrl+X", "Ctrl+V", "Sync+Ctrl+V", "Sync", "--", "Ctrl+A",
                            "Ctrl+Z", "Ctrl+⇧+Z"));
    EXPECT_THAT(column(clipboardMenu(HostOs::pc), &MenuEntry::command),
                ElementsAre("copy", "cut", "paste", "paste_local", "sync_clip", "--", "select_all",
                            "undo", "redo"));
}

// Each command has one place: the clipboard menu holds the edit commands, the keys menu the
// rest (Find and Save among its document shortcuts).
TEST(ShortcutMenus, NoCommandIsInBothMenus) {
    for (const HostOs platform : {HostOs::pc, HostOs::macos, HostOs::linuxDesktop}) {
        std::set<QString> clipboard;
        for (const MenuEntry& e : clipboardMenu(platform)) {
            if (!e.divider) clipboard.insert(e.command);
        }
        for (const MenuEntry& e : keysMenu({}, platform)) {
            if (!e.divider) EXPECT_FALSE(clipboard.count(e.command)) << e.command.toStdString();
        }
    }
    EXPECT_THAT(column(keysMenuChips(HostOs::macos), &MenuEntry::hint), ElementsAre("⌘F", "⌘S"));
}

TEST(ShortcutMenus, KeysMenuLayoutStickyItemsAndBadge) {
    const RemoteModifiers armed{RemoteModifier::shift, RemoteModifier::ctrl};
    const auto menu = keysMenu(armed, HostOs::pc);
    EXPECT_THAT(column(std::vector<MenuEntry>(menu.begin(), menu.begin() + 3), &MenuEntry::command),
                ElementsAre("find", "save", "--"));
    EXPECT_EQ(menu.back().label, QStringLiteral("Send text…"));
    EXPECT_EQ(menu.back().command, QStringLiteral("text"));
    EXPECT_EQ(std::count_if(menu.begin(), menu.end(), [](const MenuEntry& e) { return e.divider; }),
              4);

    const auto sticky = stickyEntries(armed, HostOs::pc);
    EXPECT_THAT(column(sticky, &MenuEntry::label),
                ElementsAre("Sticky Ctrl", "Sticky Alt", "Sticky Shift", "Sticky Win/Cmd"));
    EXPECT_THAT(column(sticky, &MenuEntry::command),
                ElementsAre("sticky:ctrl", "sticky:alt", "sticky:shift", "sticky:meta"));
    std::vector<bool> checked;
    for (const auto& e : sticky) checked.push_back(e.checked);
    EXPECT_THAT(checked, ElementsAre(true, false, true, false));

    EXPECT_EQ(stickyBadge(armed, HostOs::pc), QStringLiteral("Ctrl+Shift"));
    EXPECT_EQ(stickyBadge({}, HostOs::pc), QString());
    EXPECT_EQ(stickyBadge({RemoteModifier::meta, RemoteModifier::alt}, HostOs::linuxDesktop),
              QStringLiteral("Alt+Super"));
    EXPECT_EQ(stickyEntries({}, HostOs::linuxDesktop).back().label, QStringLiteral("Sticky Super"));

    EXPECT_THAT(column(functionKeyEntries(), &MenuEntry::command),
                ElementsAre("fn:1", "fn:2", "fn:3", "fn:4", "fn:5", "fn:6", "fn:7", "fn:8", "fn:9",
                            "fn:10", "fn:11", "fn:12"));
}

TEST(ShortcutMenus, VariantFormForQml) {
    const QVariantList list = menuToVariantList(clipboardMenu(HostOs::pc));
    ASSERT_EQ(list.size(), 9);
    const QVariantMap first = list.front().toMap();
    EXPECT_EQ(first.value(QStringLiteral("label")).toString(), QStringLiteral("Copy"));
    EXPECT_EQ(first.value(QStringLiteral("hint")).toString(), QStringLiteral("Ctrl+C"));
    EXPECT_EQ(first.value(QStringLiteral("command")).toString(), QStringLiteral("copy"));
    EXPECT_FALSE(first.value(QStringLiteral("divider")).toBool());
    EXPECT_TRUE(list.at(5).toMap().value(QStringLiteral("divider")).toBool());
}

}  // namespace
}  // namespace pellora

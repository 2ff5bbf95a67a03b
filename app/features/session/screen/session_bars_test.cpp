// Which bars the session screen shows in each state, and the bars menu.
#include "features/session/screen/session_bars.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(SessionBarsTest, VisibilityFollowsConnectionTopBarAndLink) {
    const QString restoring = QStringLiteral("Restoring connection...");
    const QString attempt = QStringLiteral("Reconnecting (attempt 2 of 6)...");
    struct Case {
        const char* name;
        SessionBarsInput input;
        SessionBars expected;
    };
    const Case cases[] = {
        // Not connected: the toolbar shows whatever the setting says; nothing else does.
        {"connecting, top bar hidden",
         {.connected = false, .linkUp = false, .showTopBar = false, .statusText = attempt},
         {.toolbarVisible = true,
          .barControlsVisible = false,
          .unhidePillVisible = false,
          .unhidePillText = QStringLiteral("Show Bar"),
          .reconnectBannerVisible = false,
          .reconnectText = attempt}},
        {"connected, link up",
         {.connected = true, .linkUp = true, .showTopBar = true, .statusText = {}},
         {.toolbarVisible = true,
          .barControlsVisible = true,
          .unhidePillVisible = false,
          .unhidePillText = QStringLiteral("Show Bar"),
          .reconnectBannerVisible = false,
          .reconnectText = restoring}},
        {"connected, top bar hidden",
         {.connected = true, .linkUp = true, .showTopBar = false, .statusText = {}},
         {.toolbarVisible = false,
          .barControlsVisible = true,
          .unhidePillVisible = true,
          .unhidePillText = QStringLiteral("Show Bar"),
          .reconnectBannerVisible = false,
          .reconnectText = restoring}},
        {"connected, link down with a status",
         {.connected = true, .linkUp = false, .showTopBar = true, .statusText = attempt},
         {.toolbarVisible = true,
          .barControlsVisible = true,
          .unhidePillVisible = false,
          .unhidePillText = QStringLiteral("Show Bar"),
          .reconnectBannerVisible = true,
          .reconnectText = attempt}},
        {"connected, link down, no status, top bar hidden",
         {.connected = true, .linkUp = false, .showTopBar = false, .statusText = {}},
         {.toolbarVisible = false,
          .barControlsVisible = true,
          .unhidePillVisible = true,
          .unhidePillText = QStringLiteral("Show Bar"),
          .reconnectBannerVisible = true,
          .reconnectText = restoring}},
    };
    for (const Case& c : cases) {
        const SessionBars bars = sessionBars(c.input);
        EXPECT_EQ(bars.toolbarVisible, c.expected.toolbarVisible) << c.name;
        EXPECT_EQ(bars.barControlsVisible, c.expected.barControlsVisible) << c.name;
        EXPECT_EQ(bars.unhidePillVisible, c.expected.unhidePillVisible) << c.name;
        EXPECT_EQ(bars.unhidePillText, c.expected.unhidePillText) << c.name;
        EXPECT_EQ(bars.reconnectBannerVisible, c.expected.reconnectBannerVisible) << c.name;
        EXPECT_EQ(bars.reconnectText, c.expected.reconnectText) << c.name;
    }
}

TEST(SessionBarsTest, BarsMenuChecksTheUpperBarAndEndsWithHide) {
    for (const bool shown : {true, false}) {
        const std::vector<MenuEntry> menu = barsMenu(shown);
        ASSERT_EQ(menu.size(), 3u);
        EXPECT_EQ(menu[0].label, QStringLiteral("Upper Bar"));
        EXPECT_EQ(menu[0].command, QStringLiteral("top"));
        EXPECT_EQ(menu[0].checked, shown);
        EXPECT_TRUE(menu[1].divider);
        EXPECT_EQ(menu[2].label, QStringLiteral("Hide Upper Bar"));
        EXPECT_EQ(menu[2].command, QStringLiteral("hide_both"));
        EXPECT_FALSE(menu[2].checked);
    }
}

TEST(SessionBarsTest, BarsCommandsSetTheTopBar) {
    struct Case {
        const char* command;
        bool shown;
        std::optional<bool> after;
    };
    const Case cases[] = {
        {"top", true, false},        {"top", false, true},           {"hide_both", true, false},
        {"hide_both", false, false}, {"scroll", true, std::nullopt}, {"", false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(topBarAfterBarsCommand(QString::fromLatin1(c.command), c.shown), c.after)
            << c.command << " " << c.shown;
    }
}

}  // namespace
}  // namespace pellora

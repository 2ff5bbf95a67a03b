// Which bars the session screen shows in each state, and the bars menu.
#include "features/session/screen/session_bars.h"

#include <gtest/gtest.h>

#include <QStringList>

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

TEST(SessionBarsTest, TouchLayoutBarsPillsAndWheel) {
    struct Case {
        const char* name;
        SessionBarsInput input;
        bool bottomBar, bottomPill, hideTopButton, wheel;
        QString pill;
    };
    const QString bar = QStringLiteral("Show Bar");
    const QString bars = QStringLiteral("Show Bars");
    const Case cases[] = {
        {"desktop layout: no bottom bar, the Hide Upper Bar button",
         {.connected = true,
          .linkUp = true,
          .showTopBar = true,
          .statusText = {},
          .touchLayout = false},
         false,
         false,
         true,
         false,
         bar},
        {"touch layout: the bottom bar, no Hide Upper Bar button",
         {.connected = true,
          .linkUp = true,
          .showTopBar = true,
          .statusText = {},
          .touchLayout = true},
         true,
         false,
         false,
         false,
         bar},
        {"touch layout, bottom bar hidden: the Lower Bar pill",
         {.connected = true,
          .linkUp = true,
          .showTopBar = true,
          .statusText = {},
          .touchLayout = true,
          .showBottomBar = false},
         false,
         true,
         false,
         false,
         bars},
        {"touch layout, both hidden: one pill says Show Bars",
         {.connected = true,
          .linkUp = true,
          .showTopBar = false,
          .statusText = {},
          .touchLayout = true,
          .showBottomBar = false},
         false,
         false,
         false,
         false,
         bars},
        {"wheel on",
         {.connected = true,
          .linkUp = true,
          .showTopBar = true,
          .statusText = {},
          .scrollWheelOn = true},
         false,
         false,
         true,
         true,
         bar},
        {"wheel on but the transfer panel is open",
         {.connected = true,
          .linkUp = true,
          .showTopBar = true,
          .statusText = {},
          .scrollWheelOn = true,
          .transferPanelOpen = true},
         false,
         false,
         true,
         false,
         bar},
        {"not connected: nothing of it",
         {.connected = false,
          .linkUp = false,
          .showTopBar = true,
          .statusText = {},
          .touchLayout = true,
          .showBottomBar = false,
          .scrollWheelOn = true},
         false,
         false,
         false,
         false,
         bars},
    };
    for (const Case& c : cases) {
        const SessionBars b = sessionBars(c.input);
        EXPECT_EQ(b.bottomBarVisible, c.bottomBar) << c.name;
        EXPECT_EQ(b.bottomPillVisible, c.bottomPill) << c.name;
        EXPECT_EQ(b.hideTopBarButtonVisible, c.hideTopButton) << c.name;
        EXPECT_EQ(b.scrollWheelVisible, c.wheel) << c.name;
        EXPECT_EQ(b.unhidePillText, c.pill) << c.name;
    }
}

TEST(SessionBarsTest, BarsMenuPerLayout) {
    auto labels = [](const std::vector<MenuEntry>& menu) {
        QStringList out;
        for (const MenuEntry& e : menu)
            out << (e.divider ? QStringLiteral("-")
                              : e.label + (e.checked ? QStringLiteral(" [x]") : QString()) +
                                    QStringLiteral(" =") + e.command);
        return out.join(QLatin1Char('|'));
    };
    EXPECT_EQ(labels(barsMenu({.showTopBar = true, .statusText = {}})),
              QStringLiteral("Upper Bar [x] =top|Scroll Bar =scroll|1:1 Pixels =pixels|-|"
                             "Hide Upper Bar =hide_both"));
    EXPECT_EQ(labels(barsMenu({.showTopBar = true,
                               .statusText = {},
                               .touchLayout = true,
                               .showBottomBar = false,
                               .scrollWheelOn = true,
                               .scrollWheelMoved = true,
                               .pixelExact = true})),
              QStringLiteral("Upper Bar [x] =top|Lower Bar =bottom|Scroll Bar [x] =scroll|"
                             "Reset Scroll Bar Position =reset_scroll_pos|1:1 Pixels [x] =pixels|"
                             "-|Hide Upper & Lower Bars =hide_both"));
    EXPECT_FALSE(scrollWheelMoved(1.0, 0.5));
    EXPECT_FALSE(scrollWheelMoved(0.99, 0.515));
    EXPECT_TRUE(scrollWheelMoved(0.97, 0.5));
    EXPECT_TRUE(scrollWheelMoved(1.0, 0.1));
}

TEST(SessionBarsTest, ToolbarItemsThatFitLeaveRoomForTheOverflowButton) {
    struct Case {
        std::vector<double> widths;
        double available;
        int fit;
    };
    const Case cases[] = {
        {{100, 40, 40}, 180, 3},  // all fit: no overflow button needed
        {{100, 40, 40}, 179, 2},  // 100 + 40 + 36 ≤ 179
        {{100, 40, 40}, 175, 1}, {{100, 40, 40}, 100, 0}, {{}, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toolbarItemsThatFit(c.widths, c.available, 36), c.fit) << c.available;
}

}  // namespace
}  // namespace pellora

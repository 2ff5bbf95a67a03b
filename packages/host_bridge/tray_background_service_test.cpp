// Background mode, the tray menu and the XDG autostart entry (offscreen platform: the tray
// item exists as an object even where no tray host shows it).
#include "host_bridge/tray_background_service.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QWindow>

namespace pellora {
namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

QString readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

TEST(LoginItemTest, WritesAndRemovesTheAutostartEntry) {
    QTemporaryDir dir;
    const QString path = dir.path() + s("/autostart/pellora.desktop");
    LoginItem item(path, s("/opt/Pellora/bin/pellora"));
    EXPECT_TRUE(item.setInstalled(false, true));  // nothing there: still true
    EXPECT_FALSE(item.isInstalled());
    ASSERT_TRUE(item.setInstalled(true, true));
    EXPECT_TRUE(item.isInstalled());
    EXPECT_TRUE(readAll(path).contains(s("\nExec=\"/opt/Pellora/bin/pellora\" --minimized\n")));
    ASSERT_TRUE(item.setInstalled(true, false));
    EXPECT_TRUE(readAll(path).contains(s("\nExec=\"/opt/Pellora/bin/pellora\"\n")));
    EXPECT_TRUE(item.setInstalled(false, true));
    EXPECT_FALSE(QFile::exists(path));
}

TEST(LoginItemTest, ExecLineQuotesWhatTheFormatWantsAndRefusesLineBreaks) {
    EXPECT_EQ(LoginItem::execLine(s("/a b/$x`\"%/p\\q"), false),
              s("\"/a b/\\\\$x\\\\`\\\\\"%%/p\\\\\\\\q\""));
    EXPECT_EQ(LoginItem::execLine(s("/tmp/x\nExec=evil"), true), QString());
    EXPECT_EQ(LoginItem::execLine(QString(), true), QString());
}

TEST(LoginItemTest, ExecLineCarriesTheConfigDirQuotedLikeTheExecutable) {
    EXPECT_EQ(LoginItem::execLine(s("/usr/bin/pellora"), true, s("/home/u/desk $2 \"b\"")),
              s("\"/usr/bin/pellora\" --config-dir \"/home/u/desk \\\\$2 \\\\\"b\\\\\"\" "
                "--minimized"));
    EXPECT_EQ(LoginItem::execLine(s("/usr/bin/pellora"), false, s("/tmp/a\nExec=evil")), QString());
}

// A second installation (--config-dir) starts itself at login, from an entry of its own.
TEST(LoginItemTest, EachInstallationHasItsOwnEntry) {
    QTemporaryDir dir;
    const QString standardPath = LoginItem::defaultEntryPath();
    EXPECT_TRUE(standardPath.endsWith(s("/autostart/pellora.desktop")))
        << standardPath.toStdString();
    const QString deskB = dir.path() + s("/desk b");
    const QString pathB = LoginItem::defaultEntryPath(deskB);
    const QString pathC = LoginItem::defaultEntryPath(dir.path() + s("/desk c"));
    EXPECT_NE(pathB, standardPath);
    EXPECT_NE(pathB, pathC);
    EXPECT_EQ(QFileInfo(pathB).absolutePath(), QFileInfo(standardPath).absolutePath());
    EXPECT_TRUE(QFileInfo(pathB).fileName().startsWith(s("pellora-")));

    LoginItem standard({}, s("/usr/bin/pellora"));
    LoginItem second({}, s("/usr/bin/pellora"), deskB);
    EXPECT_EQ(second.entryPath(), pathB);
    ASSERT_TRUE(standard.setInstalled(true, true));
    ASSERT_TRUE(second.setInstalled(true, true));
    EXPECT_TRUE(readAll(standardPath).contains(s("\nExec=\"/usr/bin/pellora\" --minimized\n")));
    EXPECT_TRUE(readAll(pathB).contains(s("\nExec=\"/usr/bin/pellora\" --config-dir \"") + deskB +
                                        s("\" --minimized\n")))
        << readAll(pathB).toStdString();
    // Turning one off leaves the other.
    ASSERT_TRUE(second.setInstalled(false, true));
    EXPECT_FALSE(second.isInstalled());
    EXPECT_TRUE(standard.isInstalled());
    ASSERT_TRUE(standard.setInstalled(false, true));
}

class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window = std::make_unique<QWindow>();
        window->show();
        tray = std::make_unique<TrayBackgroundService>(
            LoginItem(dir.path() + s("/autostart/pellora.desktop"), s("/usr/bin/pellora")),
            [this] { return trayAvailable; });
        tray->stateChangedFromTray = [this] { ++stateChanges; };
        tray->windowShown = [this] { ++shown; };
        tray->attach();
    }
    void TearDown() override {
        tray.reset();
        window.reset();
    }
    bool closeWindow() {
        QCloseEvent event;
        QCoreApplication::sendEvent(window.get(), &event);
        return event.isAccepted();
    }

    QTemporaryDir dir;
    bool trayAvailable = true;  // the desktop shows tray items
    std::unique_ptr<QWindow> window;
    std::unique_ptr<TrayBackgroundService> tray;
    int stateChanges = 0;
    int shown = 0;
};

TEST_F(TrayTest, MenuHasTheItemsInOrderWithTheirMarks) {
    ASSERT_NE(tray->trayIcon(), nullptr);
    EXPECT_EQ(tray->mainWindow(), window.get());
    QStringList texts;
    for (QAction* a : tray->menu()->actions()) texts << (a->isSeparator() ? s("-") : a->text());
    EXPECT_EQ(texts,
              (QStringList{s("Open Pellora"), s("Minimize to Tray"), s("-"), s("Run in Background"),
                           s("Start at Login (Minimized)"), s("-"), s("Quit Pellora")}));
    EXPECT_TRUE(tray->action(TrayBackgroundService::kRunInBackgroundText)->isChecked());
    EXPECT_FALSE(tray->action(TrayBackgroundService::kStartAtLoginText)->isChecked());
    EXPECT_EQ(tray->trayIcon()->toolTip(), s("Pellora — Remote Desktop"));
}

TEST_F(TrayTest, MenuTogglesFlipTheMarksAndReportTheState) {
    tray->action(TrayBackgroundService::kRunInBackgroundText)->trigger();
    EXPECT_FALSE(tray->runInBackground());
    EXPECT_FALSE(tray->action(TrayBackgroundService::kRunInBackgroundText)->isChecked());
    tray->action(TrayBackgroundService::kStartAtLoginText)->trigger();
    EXPECT_TRUE(tray->isLaunchAtStartup());
    EXPECT_TRUE(readAll(dir.path() + s("/autostart/pellora.desktop")).contains(s("--minimized")));
    EXPECT_TRUE(tray->action(TrayBackgroundService::kStartAtLoginText)->isChecked());
    EXPECT_EQ(stateChanges, 2);
}

TEST_F(TrayTest, ConfigureKeepsTheTrayOnlyWhereTheWindowNeedsIt) {
    tray->configure(false, s("Pellora — 123 456 789"));
    EXPECT_EQ(tray->trayIcon(), nullptr);  // window visible, background off
    EXPECT_EQ(tray->tooltip(), s("Pellora — 123 456 789"));
    EXPECT_TRUE(tray->hideToTray());
    EXPECT_FALSE(window->isVisible());
    ASSERT_NE(tray->trayIcon(), nullptr);
    tray->configure(false, QString());
    ASSERT_NE(tray->trayIcon(), nullptr);  // window hidden: still reachable
    EXPECT_EQ(tray->trayIcon()->toolTip(), s("Pellora — 123 456 789"));
    tray->showWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(shown, 1);
    tray->showWindow();  // already visible: still reported
    EXPECT_EQ(shown, 2);
}

// Hidden without a tray, the window could only be found again by killing the program: it is
// minimised instead, by "Hide" and by closing it in background mode alike.
TEST_F(TrayTest, WithoutATrayTheWindowIsMinimisedNotHidden) {
    trayAvailable = false;
    tray->configure(false, QString());
    EXPECT_FALSE(tray->hideToTray());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowStates() & Qt::WindowMinimized);
    EXPECT_EQ(tray->trayIcon(), nullptr);
    tray->showWindow();
    EXPECT_FALSE(window->windowStates() & Qt::WindowMinimized);

    tray->configure(true, QString());
    EXPECT_FALSE(closeWindow());       // refused: the program keeps running ...
    EXPECT_TRUE(window->isVisible());  // ... with its window still there
    EXPECT_TRUE(window->windowStates() & Qt::WindowMinimized);
}

TEST_F(TrayTest, CloseHidesInBackgroundModeAndQuitsOtherwise) {
    EXPECT_FALSE(closeWindow());
    EXPECT_FALSE(window->isVisible());
    window->show();
    tray->shutdown();  // termination: a close is allowed
    EXPECT_TRUE(closeWindow());
}

}  // namespace
}  // namespace pellora

// The connection code of a session the host's user approved, on the real windows: the host's
// session bar and the client's session screen show the same six digits. With
// PELLORA_SCREENSHOT_DIR set, each step saves the window as a PNG there.

#include <gtest/gtest.h>

#include <QQuickWindow>
#include <memory>

#include "core/app_settings.h"
#include "core/testing/run_task.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/shell/app_services.h"
#include "features/shell/shell_controller.h"
#include "features/shell/testing/qml_window_test.h"
#include "services/signaling_service.h"
#include "services/testing/wait_until.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::runTask;
using test_support::waitUntil;

class LinkCodeScreensTest : public test_support::QmlWindowTest {};

QString spaced(const QString& code) {
    return code.left(3) + QLatin1Char(' ') + code.mid(3);
}

TEST_F(LinkCodeScreensTest, HostBarAndClientScreenShowTheSameCode) {
    auto host = start(QStringLiteral("host"));
    auto client = start(QStringLiteral("client"));
    ASSERT_TRUE(
        waitUntil([&] { return client->signaling().state() == SignalingState::connected; }));

    auto hostShell = std::make_unique<ShellController>();
    QQuickWindow* window = load(*hostShell);
    ASSERT_NE(window, nullptr) << problems.join(QLatin1Char('\n')).toStdString();
    window->resize(1120, 780);
    hostShell->attachServices(*host);
    ASSERT_TRUE(waitUntil([&] { return hostShell->dashboard()->attached(); }));

    runTask(client->sessionManager().connectToDesk(QStringLiteral("Office"),
                                                   host->settings().deviceId()));
    ASSERT_TRUE(waitUntil([&] { return hostShell->dashboard()->requestDialogOpen(); }));
    // The request comes before either side has made its half of the link: no code yet.
    render(window, QStringLiteral("31-approval-before-the-link"));
    hostShell->dashboard()->acceptRequest();
    ASSERT_TRUE(waitUntil(
        [&] {
            return host->sessionManager().phase() == SessionPhase::connected &&
                   client->sessionManager().phase() == SessionPhase::connected;
        },
        20s));
    const QString code = host->sessionManager().linkCode();
    ASSERT_EQ(code.size(), 6);
    ASSERT_EQ(client->sessionManager().linkCode(), code);

    render(window, QStringLiteral("32-host-bar-code"));
    QObject* hostLabel = find("hostLinkCode");
    ASSERT_NE(hostLabel, nullptr);
    EXPECT_TRUE(hostLabel->property("visible").toBool());
    EXPECT_TRUE(hostLabel->property("text").toString().contains(spaced(code)));
    window->resize(420, 780);
    render(window, QStringLiteral("32-host-bar-code-compact"));

    // The client's own window: its session screen.
    engine.reset();
    auto clientShell = std::make_unique<ShellController>();
    window = load(*clientShell);
    ASSERT_NE(window, nullptr) << problems.join(QLatin1Char('\n')).toStdString();
    window->resize(1120, 780);
    clientShell->attachServices(*client);
    QObject* banner = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        banner = find("linkCodeBanner");
        return banner && banner->property("visible").toBool();
    }));
    render(window, QStringLiteral("33-client-session-code"));
    QObject* clientLabel = nullptr;
    for (QObject* child : banner->findChildren<QObject*>()) {
        if (child->property("text").toString().contains(spaced(code))) clientLabel = child;
    }
    EXPECT_NE(clientLabel, nullptr) << "the client's banner does not show " << code.toStdString();

    runTask(client->sessionManager().endSession());
    ASSERT_TRUE(waitUntil([&] { return host->sessionManager().phase() == SessionPhase::idle; }));
    engine.reset();  // the views go before the controllers and services they show
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace pellora

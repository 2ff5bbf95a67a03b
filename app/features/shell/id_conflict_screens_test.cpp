// The dashboard of a desk whose registered ID the signaling server calls another device's:
// the This Desk card says so as plain text and keeps the ID, the status chip reads "ID in use
// elsewhere", and the desk keeps trying. Against the real pellora-signal, which lost its
// records when it came back and let another device claim the ID first.
// With PELLORA_SCREENSHOT_DIR set, each step also saves the window as a PNG there.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>
#include <QWebSocket>
#include <memory>

#include "core/app_settings.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/shell/app_services.h"
#include "features/shell/shell_controller.h"
#include "features/shell/testing/qml_window_test.h"
#include "services/signaling_service.h"
#include "services/testing/wait_until.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::waitUntil;

class IdConflictScreensTest : public test_support::QmlWindowTest {};

TEST_F(IdConflictScreensTest, ThisDeskShowsTheConflictAndKeepsItsId) {
    auto app = start(QStringLiteral("app"));
    ShellController shell;
    QQuickWindow* window = open(shell, *app);
    ASSERT_NE(window, nullptr) << problems.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(waitUntil([&] { return shell.dashboard()->attached(); }));
    ASSERT_TRUE(waitUntil(
        [&] { return app->signaling().state() == SignalingService::State::connected; }, 10s));
    EXPECT_TRUE(app->settings().idRegistered());
    QObject* conflict = find("idConflictText");
    ASSERT_NE(conflict, nullptr);
    EXPECT_FALSE(conflict->property("visible").toBool());
    render(window, QStringLiteral("25-dashboard-registered"));

    // The server comes back without its records, and another device claims the ID first.
    const quint16 port = _server->port();
    _server->kill();
    const QString forgetfulDir = _dir.filePath(QStringLiteral("forgetful"));
    ASSERT_TRUE(QDir().mkpath(forgetfulDir));
    test_support::SignalServerProcess forgetful(QStringLiteral(PELLORA_SIGNAL_BINARY),
                                                forgetfulDir);
    ASSERT_TRUE(forgetful.start(port)) << forgetful.log().toStdString();
    QWebSocket thief;
    thief.open(forgetful.url());
    ASSERT_TRUE(waitUntil([&] { return thief.state() == QAbstractSocket::ConnectedState; }));
    QString thiefAnswer;
    QObject::connect(&thief, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { thiefAnswer = text; });
    const QString id = app->settings().deviceId();
    thief.sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("register")},
                                  {QStringLiteral("deviceId"), id},
                                  {QStringLiteral("secret"), QString(64, QLatin1Char('f'))}})
            .toJson(QJsonDocument::Compact)));
    ASSERT_TRUE(waitUntil([&] { return thiefAnswer.contains(QStringLiteral("registered")); }));

    // The desk's next attempt (after its back-off) meets the conflict.
    ASSERT_TRUE(waitUntil([&] { return conflict->property("visible").toBool(); }, 20s));
    EXPECT_EQ(conflict->property("text").toString(),
              idConflictText(app->settings().formattedDeviceId()));
    EXPECT_EQ(shell.dashboard()->statusChipText(), QStringLiteral("ID in use elsewhere"));
    EXPECT_EQ(app->settings().deviceId(), id);
    EXPECT_FALSE(app->signaling().hasNotice());
    render(window, QStringLiteral("26-dashboard-id-conflict"));
    window->resize(400, 760);
    render(window, QStringLiteral("27-dashboard-id-conflict-compact"));
    thief.close();
    engine.reset();
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace pellora

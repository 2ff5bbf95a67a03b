// Launching the program while it runs, as the desktop and a user's scripts do: a second launch
// with --connect makes the running program connect; a pellora:// link, given at start or to a
// second launch, asks first and connects only on Connect.

#include <gtest/gtest.h>

#include "e2e_fixture.h"
#include "protocol/device_id.h"
#include "services/testing/wait_until.h"

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;
using test_support::spinFor;
using test_support::waitUntil;

QString phaseOf(DeskProcess& desk) {
    return desk.state(QStringLiteral("session")).value(QStringLiteral("phase")).toString();
}

class LaunchHandoverTest : public E2eTest {
  protected:
    // The question about the host's desk is shown and nothing has been asked of the host.
    void expectQuestionAboutHost() {
        ASSERT_TRUE(_client->waitForState(QStringLiteral("deskLinkPrompt"), QStringLiteral("open"),
                                          QStringLiteral("true")));
        EXPECT_EQ(_client->state(QStringLiteral("deskLinkPrompt"))
                      .value(QStringLiteral("deskId"))
                      .toString(),
                  _hostId);
        // As shown: the ID's groups joined by no-break spaces, so it never wraps inside.
        const QString title = QStringLiteral("Connect to desk ") +
                              QString::fromStdString(formatDeviceId(_hostId.toStdString()))
                                  .replace(QLatin1Char(' '), QChar(0x00A0)) +
                              QLatin1Char('?');
        EXPECT_FALSE(_client->waitForItem(title).isEmpty()) << title.toStdString();
        expectNothingAsked();
    }
    // A while later, neither desk is in a session.
    void expectNothingAsked() {
        spinFor(1500ms);
        EXPECT_EQ(phaseOf(*_client), QStringLiteral("idle"));
        EXPECT_EQ(phaseOf(*_host), QStringLiteral("idle"));
    }
};

TEST_F(LaunchHandoverTest, ASecondLaunchWithConnectMakesTheRunningProgramConnect) {
    const QString url = _server->url().toString();
    startHost(url);
    if (HasFatalFailure()) return;
    // Started to the tray: the second launch brings the window up as it connects.
    startClient(url, {QStringLiteral("--tray")});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_client->waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                                      QStringLiteral("connected")));
    EXPECT_FALSE(
        _client->request(QStringLiteral("window")).value(QStringLiteral("visible")).toBool());
    const qint64 first = _client->processId();

    EXPECT_EQ(_client->launchAgain(
                  url, {QStringLiteral("--connect"), _hostId, QStringLiteral("--password-stdin")},
                  kHostPassword.toUtf8() + '\n'),
              0);
    EXPECT_TRUE(
        _client->log().contains(QStringLiteral("already running for this installation; "
                                               "it connects to desk ")));
    waitForSession();
    if (HasFatalFailure()) return;
    EXPECT_EQ(_client->processId(), first);
    EXPECT_TRUE(waitUntil([&] {
        return _client->request(QStringLiteral("window")).value(QStringLiteral("visible")).toBool();
    }));
    // The password went only to the running program.
    EXPECT_FALSE(_client->log().contains(kHostPassword));
}

TEST_F(LaunchHandoverTest, ALinkAsksFirstAndOnlyConnectConnects) {
    const QString url = _server->url().toString();
    startHost(url);
    if (HasFatalFailure()) return;

    // A link given at start: the question, and Cancel connects nothing.
    startClient(url, {QStringLiteral("pellora://") + _hostId});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_client->waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                                      QStringLiteral("connected")));
    expectQuestionAboutHost();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_client->clickItem(QStringLiteral("deskLinkCancelButton")));
    ASSERT_TRUE(_client->waitForState(QStringLiteral("deskLinkPrompt"), QStringLiteral("open"),
                                      QStringLiteral("false")));
    expectNothingAsked();

    // A link handed over by a second launch, spelt as a browser may pass it.
    const QString spaced = QString::fromStdString(formatDeviceId(_hostId.toStdString()));
    EXPECT_EQ(_client->launchAgain(url, {QStringLiteral("pellora://") + spaced + QLatin1Char('/')}),
              0);
    EXPECT_TRUE(_client->log().contains(
        QStringLiteral("already running for this installation; it asks whether to connect to "
                       "desk ") +
        spaced));
    expectQuestionAboutHost();
    if (HasFatalFailure()) return;

    // Connect: the host asks for its password, as for an ID typed on the dashboard.
    ASSERT_TRUE(_client->clickItem(QStringLiteral("deskLinkConnectButton")));
    ASSERT_TRUE(_client->clickItem(QStringLiteral("Unattended Password")));
    ASSERT_TRUE(_client->xdotool({QStringLiteral("type"), kHostPassword}));
    ASSERT_TRUE(_client->clickItem(QStringLiteral("Connect")));
    waitForSession();
}

}  // namespace
}  // namespace pellora::e2e

// The program on a desktop as a first-time user meets it: hiding the window where the desktop
// has no tray (Xvfb has none), starting it a second time, and the ICE servers a desk on a
// private signaling server uses.

#include <gtest/gtest.h>

#include "e2e_fixture.h"
#include "services/testing/wait_until.h"

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;
using test_support::waitUntil;

bool windowIs(DeskProcess& desk, const QString& key, bool value) {
    return waitUntil([&] {
        const QJsonObject window = desk.request(QStringLiteral("window"));
        return !window.contains(QStringLiteral("error")) && window.value(key).toBool() == value;
    });
}

TEST_F(E2eTest, WithoutATrayHideMinimisesAndASecondLaunchShowsTheFirst) {
    const QString url = _server->url().toString();
    startClient(url);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(_client->waitForState(QStringLiteral("signaling"), QStringLiteral("state"),
                                      QStringLiteral("connected")));

    // Hidden with nothing to bring it back, the program would vanish: it is minimised, and
    // says so.
    ASSERT_TRUE(_client->clickItem(QStringLiteral("hideWindowButton")));
    EXPECT_TRUE(windowIs(*_client, QStringLiteral("minimized"), true));
    EXPECT_TRUE(windowIs(*_client, QStringLiteral("visible"), true));
    EXPECT_FALSE(_client
                     ->waitForItem(QStringLiteral(
                         "This desktop has no system tray, so Pellora was minimized instead. It "
                         "stays online; start Pellora again to bring its window back."))
                     .isEmpty());

    // Starting it again shows the running program instead of registering the same ID twice.
    const qint64 first = _client->processId();
    EXPECT_EQ(_client->launchAgain(url), 0) << _client->log().toStdString();
    EXPECT_TRUE(windowIs(*_client, QStringLiteral("minimized"), false));
    EXPECT_TRUE(windowIs(*_client, QStringLiteral("visible"), true));
    EXPECT_EQ(_client->processId(), first);
    EXPECT_TRUE(_client->log().contains(QStringLiteral("already running for this installation")));
    EXPECT_EQ(_client->state(QStringLiteral("signaling")).value(QStringLiteral("state")).toString(),
              QStringLiteral("connected"));
}

// The test's network namespace has no name server, so a lookup of the built-in public STUN
// host shows in the desk's log as a failed resolution.
TEST_F(E2eTest, ADeskWhoseServerHandsOutIceServersDoesNotLookUpTheBuiltInOnes) {
    auto iceServer = startServer(QStringLiteral("ice-server"),
                                 {QStringLiteral("--stun"), QStringLiteral("stun:127.0.0.1:3478")});
    ASSERT_TRUE(iceServer);
    connectClientToHost(iceServer->url().toString());
    if (HasFatalFailure()) return;
    for (DeskProcess* desk : {_host.get(), _client.get()}) {
        SCOPED_TRACE(desk->name().toStdString());
        const QString log = desk->log();
        EXPECT_FALSE(log.contains(QStringLiteral("stun.l.google.com"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("signal.pellora.app"))) << log.toStdString();
    }
}

}  // namespace
}  // namespace pellora::e2e
